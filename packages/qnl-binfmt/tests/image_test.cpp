#include <gtest/gtest.h>

#include "qnl_binfmt/image.hpp"
#include "qnl_binfmt_testing/images.hpp"

namespace {

using namespace qnl_binfmt;
using namespace qnl_binfmt_testing;

std::string machine_text(const Bytes& b) {
  auto m = header_machine(b);
  if (!m) return "error: " + m.error();
  const char* f = m->format == Format::Elf ? "elf" : m->format == Format::Pe ? "pe" : "mach_o";
  return std::string(f) + " " + std::to_string(m->code);
}

Bytes with_prefix(Bytes head, std::size_t total) {
  head.resize(total, 0);
  return head;
}

TEST(HeaderMachine, FirstBytesTable) {
  Bytes elf_magic{0x7F, 'E', 'L', 'F', 2, 1, 1};
  Bytes mips_be = with_prefix({0x7F, 'E', 'L', 'F', 1, 2, 1}, 20);
  mips_be[19] = 8;  // e_machine 8 big-endian at 18
  Bytes java = with_prefix({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52, 0, 0, 0, 64}, 64);  // version 52, then the pool
  Bytes te = with_prefix({'V', 'Z'}, 64);
  Bytes coff = with_prefix({0x64, 0x86}, 64);
  Bytes mz_short = with_prefix({'M', 'Z'}, 32);
  Bytes mz_no_pe = pe_image(0x8664);
  mz_no_pe[0x80] = 'X';
  struct Case {
    const char* what;
    Bytes bytes;
    std::string want;
  } cases[] = {
      {"15 bytes", with_prefix(elf_magic, 15), "error: File too small to identify binary format"},
      {"16-byte ELF", with_prefix(elf_magic, 16), "error: ELF header too small"},
      {"20-byte ELF", [&] { auto b = with_prefix(elf_magic, 20); b[18] = 62; return b; }(), "elf 62"},
      {"big-endian MIPS ELF", mips_be, "elf 8"},
      {"thin Mach-O, little-endian", macho_image({.cputype = 0x01000007}), "mach_o 16777223"},
      {"thin Mach-O, big-endian 32-bit", macho_image({.is64 = false, .little = false, .cputype = 18}), "mach_o 18"},
      {"universal, arm64 first",
       universal_image({{0x0100000C, macho_image({.cputype = 0x0100000C})}, {0x01000007, macho_image({})}}),
       "mach_o 16777228"},
      {"Java class file", java, "mach_o 64"},
      {"PE x86-64", pe_image(0x8664), "pe 34404"},
      {"PE with machine 0x1C4", pe_image(0x1C4), "pe 452"},
      {"PE header past the first 4096 bytes", pe_image(0x8664, 5000, 6000),
       "error: Failed to parse PE DOS header: the PE header offset 5000 lies past the 4096 bytes read"},
      {"PE signature cut at the COFF machine", pe_image(0x8664, 4092, 4200),
       "error: PE header too small to read COFF machine type"},
      {"MZ with a truncated DOS header", mz_short,
       "error: Failed to parse PE DOS header: the DOS header is truncated (32 bytes)"},
      {"MZ without a PE signature", mz_no_pe, "error: Failed to parse PE DOS header: missing the PE signature"},
      {"archive", with_prefix(bytes_of("!<arch>\n"), 64), "error: Not a recognized binary format"},
      {"bare COFF object", coff, "error: Not a recognized binary format"},
      {"TE image", te, "error: Not a recognized binary format"},
      {"text", bytes_of("#!/bin/sh\necho hello world\n"), "error: Not a recognized binary format"},
  };
  for (const auto& c : cases) EXPECT_EQ(machine_text(c.bytes), c.want) << c.what;
}

TEST(ElfVersion, BuildIdCommentAndFallbacks) {
  Bytes id(20);
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0x0A + i);
  auto version_of = [](const ElfSpec& spec) -> std::string {
    auto bytes = elf_image(spec);
    MemorySource src(bytes);
    return image_version(src).value_or("<none>");
  };
  Bytes comment{0};
  auto gcc = bytes_of("GCC: (GNU) 13.2.0");
  comment.insert(comment.end(), gcc.begin(), gcc.end());
  comment.push_back(0);
  EXPECT_EQ(version_of({.sections = {{".comment", comment}, {".note.gnu.build-id", build_id_note(id)}}}),
            "build-0a0b0c0d0e0f101112131415161718191a1b1c1d");
  EXPECT_EQ(version_of({.is64 = false, .little = false, .sections = {{".note.gnu.build-id", build_id_note({0xAB, 0x01}, false)}}}),
            "build-ab01");
  EXPECT_EQ(version_of({.sections = {{".comment", comment}}}), "GCC: (GNU) 13.2.0");
  EXPECT_EQ(version_of({.sections = {{".comment", bytes_of(std::string("abc\0 xy \0", 9))}}}), "<none>");
  // A build-id section too short for a note falls back to the comment.
  EXPECT_EQ(version_of({.sections = {{".note.gnu.build-id", Bytes(8, 0)}, {".comment", comment}}}), "GCC: (GNU) 13.2.0");
  // A note of another type or owner is passed over.
  Bytes other = build_id_note(id);
  other[8] = 1;
  EXPECT_EQ(version_of({.sections = {{".note.gnu.build-id", other}, {".comment", comment}}}), "GCC: (GNU) 13.2.0");
  EXPECT_EQ(version_of({.sections = {{".text", Bytes(32, 0x90)}}}), "<none>");
  auto pe = pe_image(0x8664);
  MemorySource pe_src(pe);
  EXPECT_EQ(image_version(pe_src), std::nullopt);
}

TEST(MachOVersion, CommandPriorityAndForms) {
  auto version_of = [](const Bytes& bytes) {
    MemorySource src(bytes);
    return image_version(src).value_or("<none>");
  };
  EXPECT_EQ(version_of(macho_image({.commands = {{0x24, version_min_payload(0x0A0F00)}, {0x32, build_version_payload(0x0B0000)}}})),
            "11.0");
  EXPECT_EQ(version_of(macho_image({.commands = {{0x24, version_min_payload(0x0A0F01)}}})), "10.15.1");
  EXPECT_EQ(version_of(macho_image({.is64 = false, .little = false,
                                    .commands = {{0x25, version_min_payload(0x0D0400, false)}}})),
            "13.4");
  std::uint64_t src_version = (std::uint64_t{1} << 40) | (2u << 30) | (3u << 20);
  EXPECT_EQ(version_of(macho_image({.commands = {{0x2A, source_version_payload(src_version)}}})), "1.2.3");
  EXPECT_EQ(version_of(macho_image({.commands = {{0x2A, source_version_payload(0)}}})), "0");
  EXPECT_EQ(version_of(macho_image({.commands = {{0x19, Bytes(64, 0)}}})), "<none>");
  // Universal: the first architecture decides, even when a later one carries a version.
  auto versioned = macho_image({.commands = {{0x32, build_version_payload(0x0E0000)}}});
  EXPECT_EQ(version_of(universal_image({{0x0100000C, versioned}})), "14.0");
  EXPECT_EQ(version_of(universal_image({{0x0100000C, with_prefix(bytes_of("!<arch>\n"), 64)}, {0x01000007, versioned}})),
            "<none>");
}

// Every prefix of sound images, and images whose counts and offsets lie: an error or no version,
// never a crash or a read past the bytes.
TEST(HostileImages, TruncatedAndLyingHeaders) {
  Bytes id(20, 0x42);
  Bytes comment = bytes_of("GCC: (GNU) 13.2.0");
  std::vector<Bytes> sound = {
      elf_image({.sections = {{".note.gnu.build-id", build_id_note(id)}, {".comment", comment}}}),
      elf_image({.is64 = false, .little = false, .sections = {{".comment", comment}}}),
      macho_image({.commands = {{0x32, build_version_payload(0x0B0000)}, {0x2A, source_version_payload(7)}}}),
      universal_image({{0x0100000C, macho_image({.commands = {{0x24, version_min_payload(0x0A0F00)}}})}}),
      pe_image(0x8664),
  };
  for (const auto& image : sound) {
    for (std::size_t n = 0; n <= image.size(); ++n) {
      Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
      MemorySource src(cut);
      (void)header_machine(cut);
      (void)image_version(src);
    }
  }
  auto elf = sound[0];
  auto lie = [&](std::size_t at, std::uint64_t v, std::size_t n) {
    Bytes b = elf;
    put(b, at, v, n, true);
    MemorySource src(b);
    return image_version(src);
  };
  EXPECT_EQ(lie(0x28, ~std::uint64_t{0} - 8, 8), std::nullopt);      // section table offset past the end
  EXPECT_EQ(lie(0x3C, 0xFFFF, 2), std::nullopt);                     // 65535 sections
  EXPECT_EQ(lie(0x3A, 8, 2), std::nullopt);                          // entries too short
  {
    auto img = read_elf(*std::make_unique<MemorySource>(elf));
    ASSERT_TRUE(img.has_value());
    // The build id's descsz claims 4 GiB: no build id, the comment answers.
    Bytes b = elf;
    put(b, img->sections[1].offset + 4, 0xFFFFFFFF, 4, true);
    MemorySource src(b);
    EXPECT_EQ(image_version(src), "GCC: (GNU) 13.2.0");
  }
  auto macho = sound[2];
  auto macho_lie = [&](std::size_t at, std::uint32_t v) {
    Bytes b = macho;
    put(b, at, v, 4, true);
    MemorySource src(b);
    return image_version(src);
  };
  EXPECT_EQ(macho_lie(16, 0xFFFFFFFF), "11.0");  // ncmds beyond the commands present
  EXPECT_EQ(macho_lie(20, 0xFFFFFFFF), "11.0");  // sizeofcmds beyond the file
  EXPECT_EQ(macho_lie(32 + 4, 0), std::nullopt);  // a first command of size 0 ends the list
  auto fat = sound[3];
  Bytes b = fat;
  put(b, 16, 0xFFFFFFF0, 4, false);  // first architecture past the end
  MemorySource src(b);
  EXPECT_EQ(image_version(src), std::nullopt);
}

TEST(ElfSections, NamesOffsetsAndSizes) {
  auto bytes = elf_image({.machine = 183, .sections = {{".text", Bytes(10, 1)}, {".bss", Bytes(4, 0), 8}}});
  MemorySource src(bytes);
  auto img = read_elf(src);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->machine, 183);
  ASSERT_EQ(img->sections.size(), 4u);
  EXPECT_EQ(img->sections[1].name, ".text");
  EXPECT_EQ(img->sections[1].size, 10u);
  EXPECT_EQ(img->sections[2].name, ".bss");
  EXPECT_EQ(img->sections[2].size, 0u);  // no bytes in the file
  EXPECT_EQ(img->sections[3].name, ".shstrtab");
}

}  // namespace
