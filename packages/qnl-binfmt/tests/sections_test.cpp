#include <gtest/gtest.h>

#include "qnl_binfmt/sections.hpp"
#include "qnl_binfmt_testing/images.hpp"

namespace {

using namespace qnl_binfmt;
using namespace qnl_binfmt_testing;

TEST(SectionHeaderEntry, ReadsOnlyWholeEntriesInsideTheTable) {
  // Two 64-bit entries of 64 bytes and one 32-bit entry of 40 bytes.
  Bytes t64(128, 0);
  put(t64, 64 + 0, 7, 4, true);
  put(t64, 64 + 24, 0x1122334455667788ull, 8, true);
  put(t64, 64 + 32, 0x99, 8, true);
  Bytes t32(40, 0);
  put(t32, 0, 3, 4, true);
  put(t32, 16, 0xFFFFFFFF, 4, true);
  put(t32, 20, 12, 4, true);
  EXPECT_EQ(read_section_header_entry(t64, 64, 2, 1), (SectionHeaderEntry{7, 0x1122334455667788ull, 0x99}));
  EXPECT_EQ(read_section_header_entry(t64, 64, 2, 2), std::nullopt);  // one past the end
  EXPECT_EQ(read_section_header_entry(t32, 40, 1, 0), (SectionHeaderEntry{3, 0xFFFFFFFF, 12}));  // widened
  EXPECT_EQ(read_section_header_entry(t64, 64, 3, 0), std::nullopt);  // no such class
  EXPECT_EQ(read_section_header_entry(t64, 24, 2, 0), std::nullopt);  // too small for 64-bit fields
  EXPECT_EQ(read_section_header_entry(t32, 20, 1, 0), std::nullopt);  // sh_size would lie past the entry
  EXPECT_EQ(read_section_header_entry(t64, 64, 2, SIZE_MAX / 2), std::nullopt);  // start overflows
}

Bytes sample_elf(bool is64 = true) {
  return elf_image({.is64 = is64, .sections = {{".text", bytes_of("code")}, {".bss", {}, 8}, {".rodata", bytes_of("ro")}}});
}

std::vector<std::string> names_of(const ElfSectionTable& t) {
  std::vector<std::string> out;
  for (const auto& e : t.entries) out.push_back(section_name(t.names, e.name).value_or("?"));
  return out;
}

TEST(ElfSectionTable, ReadsLittleEndianTablesWithinBounds) {
  for (bool is64 : {true, false}) {
    Bytes img = sample_elf(is64);
    MemorySource src(img);
    auto t = read_elf_section_table(src);
    ASSERT_TRUE(t) << is64;
    EXPECT_EQ(names_of(*t), (std::vector<std::string>{"", ".text", ".bss", ".rodata", ".shstrtab"}));
    EXPECT_EQ(t->entries[1].size, 4u);
  }
  const std::size_t shoff = 0x28, shentsize = 0x3A, shnum = 0x3C, shstrndx = 0x3E;
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  } refused[] = {
      {"big-endian", [](Bytes& b) { b[5] = 2; }},
      {"class 3", [](Bytes& b) { b[4] = 3; }},
      {"no section table offset", [&](Bytes& b) { put(b, shoff, 0, 8, true); }},
      {"no entries", [&](Bytes& b) { put(b, shnum, 0, 2, true); }},
      {"entry size 0", [&](Bytes& b) { put(b, shentsize, 0, 2, true); }},
      {"entry size 24 in a 64-bit file", [&](Bytes& b) { put(b, shentsize, 24, 2, true); }},
      {"name table index equal to the count", [&](Bytes& b) { put(b, shstrndx, b[shnum], 2, true); }},
      {"table over 4 MiB", [&](Bytes& b) { put(b, shnum, 0xFFFF, 2, true), put(b, shentsize, 0x41, 2, true); }},
      {"table past the end of the file", [&](Bytes& b) { put(b, shoff, b.size() - 8, 8, true); }},
      {"file shorter than 64 bytes", [](Bytes& b) { b.resize(60); }},
  };
  for (const auto& c : refused) {
    Bytes img = sample_elf();
    c.change(img);
    MemorySource src(img);
    EXPECT_FALSE(read_elf_section_table(src)) << c.what;
  }
}

TEST(ElfSectionTable, NamesOutsideTheTableOrNotUtf8AreNone) {
  Bytes names = bytes_of(std::string(".text\0\xFF\xFE\0.tail", 14));
  EXPECT_EQ(section_name(names, 0), ".text");
  EXPECT_EQ(section_name(names, 6), std::nullopt);
  EXPECT_EQ(section_name(names, 9), ".tail");  // no terminating zero: up to the end
  EXPECT_EQ(section_name(names, 14), std::nullopt);
}

TEST(PeSections, ReadsTheTableWithinBounds) {
  Bytes img = pe_with_sections({{".text", bytes_of("code")}, {std::string(".rd\xFF", 4), bytes_of("x")}, {".bss", {}}});
  MemorySource src(img);
  auto t = read_pe_sections(src);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->size(), 3u);
  EXPECT_EQ((*t)[0].name, ".text");
  EXPECT_EQ((*t)[0].raw_size, 4u);
  EXPECT_EQ((*t)[1].name, "");  // not UTF-8
  EXPECT_EQ((*t)[2], (PeSection{".bss", 0, 0}));

  auto with_lfanew = [](std::uint32_t v) {
    Bytes b = pe_with_sections({{".text", bytes_of("c")}});
    put(b, 0x3C, v, 4, true);
    return b;
  };
  auto with_count = [](std::uint32_t v) {
    Bytes b = pe_with_sections({{".text", bytes_of("c")}});
    put(b, 0x80 + 6, v, 2, true);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  } refused[] = {
      {"e_lfanew 63", with_lfanew(63), "malformed PE image: the PE header offset 63 is out of range"},
      {"e_lfanew 1 MiB + 1", with_lfanew(1048577), "malformed PE image: the PE header offset 1048577 is out of range"},
      {"no sections", with_count(0), "malformed PE image: 0 sections"},
      {"257 sections", with_count(257), "malformed PE image: 257 sections"},
      {"table cut short", with_count(200), "malformed PE image: the section table is truncated"},
      {"MZ and one byte", Bytes{'M', 'Z', 0}, "malformed PE image: the DOS header is truncated"},
  };
  for (const auto& c : refused) {
    MemorySource s(c.bytes);
    auto r = read_pe_sections(s);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
