#include <gtest/gtest.h>

#include <sstream>

#include "qnl_binfmt_testing/images.hpp"
#include "qnl_exec_signals/sections.hpp"
#include "support.hpp"

using namespace exec_test;
namespace bt = qnl_binfmt_testing;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

bt::Bytes filled(std::size_t n, std::uint8_t v) { return bt::Bytes(n, v); }
std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::string as_string(const bt::Bytes& b) { return std::string(b.begin(), b.end()); }

// The file offset of the section header entry of section `i` (0 is the null entry) in an image
// written by elf_image (64-bit, little-endian).
std::size_t entry_at(const bt::Bytes& img, std::size_t i) {
  std::size_t shoff = 0;
  for (int k = 0; k < 8; ++k) shoff |= std::size_t{img[0x28 + k]} << (8 * k);
  return shoff + 64 * i;
}

bt::Bytes pe_six() {
  return bt::pe_with_sections({{".text", bt::bytes_of("T")},
                               {".pdata", bt::bytes_of("p")},
                               {".rdata", bt::bytes_of("R")},
                               {".data", bt::bytes_of("D")},
                               {".reloc", bt::bytes_of("r")},
                               {".rsrc", bt::bytes_of("S")}});
}

TEST(ScanBinarySections, TakesTheWantedSectionsInTableOrder) {
  capture_logs();
  bt::Bytes elf = bt::elf_image({.sections = {{".text", bt::bytes_of("CODE")},
                                              {".bss", {}, 8},
                                              {".rodata", bt::bytes_of("RO")},
                                              {".comment", bt::bytes_of("GCC")}}});
  bt::Bytes odd_names = bt::pe_with_sections(
      {{".TEXT", bt::bytes_of("a")}, {".text$mn", bt::bytes_of("b")}, {".data1", bt::bytes_of("c")}});
  bt::Bytes padded = bt::pe_with_sections({{std::string(".text\0\0\0", 8), bt::bytes_of("pad")}});
  bt::Bytes far = elf;
  bt::put(far, entry_at(far, 1) + 0x18, 0xFFFFFFFFFFFFFFF0ull, 8, true);  // .text at 2^64 - 16
  struct Case {
    const char* what;
    bt::Bytes bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"one byte", {'M'}, std::nullopt},
      {"not an executable", bt::bytes_of("#!/bin/sh\necho\n"), std::nullopt},
      {"ELF .text .bss .rodata .comment", elf, "CODERO"},
      {"PE with six sections", pe_six(), "TRDS"},
      {"names compared exactly", odd_names, std::nullopt},
      {"a NUL-padded short name", padded, "pad"},
      {"an offset near 2^64", far, "RO"},
  };
  for (const auto& c : cases) {
    auto got = scan_binary_sections(c.bytes);
    EXPECT_EQ(got ? std::optional(text_of(*got)) : std::nullopt, c.want) << c.what;
  }
  EXPECT_EQ(proxy_utils::LogCapture::lines("section-aware scan").size(), 4u);

  proxy_utils::LogCapture::clear();
  EXPECT_FALSE(scan_binary_sections(bt::Bytes{'M', 'Z', 0}));
  EXPECT_EQ(proxy_utils::LogCapture::lines("DEBUG qnl_exec_signals::elf_sections: PE parse failed — falling back to flat scan error=").size(), 1u);
}

// A buffer cut in the middle of .rdata keeps only what lies wholly before the cut.
TEST(ScanBinarySections, SectionsPastACutAreSkipped) {
  bt::Bytes pe = bt::pe_with_sections({{".text", filled(64, 'T')}, {".rdata", filled(64, 'R')}, {".data", filled(64, 'D')}});
  std::size_t rdata_at = 0;  // .rdata's PointerToRawData
  for (int k = 0; k < 4; ++k) rdata_at |= std::size_t{pe[0x80 + 24 + 0xF0 + 40 + 20 + k]} << (8 * k);
  bt::Bytes cut(pe.begin(), pe.begin() + static_cast<std::ptrdiff_t>(rdata_at + 10));
  auto got = scan_binary_sections(cut);
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), std::string(64, 'T'));
}

// Sizes in the file of the wanted ELF sections as readelf prints them, each cut at 4 MiB and the
// sum at 10 MiB.
std::optional<std::uint64_t> readelf_wanted_total(const std::filesystem::path& p) {
  std::string out;
  if (FILE* f = ::popen(("readelf -SW '" + p.string() + "' 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  if (out.empty()) return std::nullopt;
  std::uint64_t total = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto close = line.find(']');
    if (line.find('[') == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string name, type, addr, off, size;
    if (!(fields >> name >> type >> addr >> off >> size)) continue;
    if (type == "NOBITS") continue;
    if (name != ".text" && name != ".data" && name != ".rodata" && name != ".dynstr" && name != ".gnu.version_r")
      continue;
    std::uint64_t s = std::stoull(size, nullptr, 16);
    total += std::min<std::uint64_t>({s, kSectionReadCap, kSectionTotalCap - std::min(total, kSectionTotalCap)});
  }
  return total;
}

TEST(ExtractSectionsFromFile, MatchesReadelfOnSystemExecutables) {
  int checked = 0;
  for (const char* p : {"/usr/bin/ls", "/usr/bin/cmake", "/usr/bin/readelf"}) {
    if (!std::filesystem::exists(p)) continue;
    auto want = readelf_wanted_total(p);
    if (!want) GTEST_SKIP() << "readelf not available";
    auto got = extract_sections_from_file(p);
    ASSERT_TRUE(got) << p;
    EXPECT_EQ(got->size(), *want) << p;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(ExtractSectionsFromFile, CapsSectionsAndTheTotal) {
  capture_logs();
  TempDir dir;
  auto big = dir.write("big", as_string(bt::elf_image({.sections = {{".text", filled(6 * MiB, 'T')}}})));
  auto got = extract_sections_from_file(big);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 4 * MiB);
  EXPECT_EQ(proxy_utils::LogCapture::lines("ELF section extracted via seek section=.text bytes=4194304").size(), 1u);

  auto three = dir.write("three", as_string(bt::elf_image({.sections = {{".text", filled(4 * MiB, 'a')},
                                                                         {".data", filled(4 * MiB, 'b')},
                                                                         {".rodata", filled(4 * MiB, 'c')},
                                                                         {".dynstr", filled(16, 'd')}}})));
  got = extract_sections_from_file(three);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 10 * MiB);
  EXPECT_EQ((*got)[10 * MiB - 1], 'c');
  EXPECT_EQ(proxy_utils::LogCapture::lines("section=.rodata bytes=2097152").size(), 1u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("section=.dynstr").size(), 0u);
}

TEST(ExtractSectionsFromFile, RefusedHeadersAndFailingSections) {
  capture_logs();
  TempDir dir;
  const bt::Bytes elf =
      bt::elf_image({.sections = {{".text", bt::bytes_of("CODE")}, {".rodata", bt::bytes_of("RO")}, {".data", bt::bytes_of("DA")}}});
  auto changed = [&](auto f) {
    bt::Bytes b = elf;
    f(b);
    return b;
  };
  auto pe_lfanew = [](std::uint32_t v) {
    bt::Bytes b = bt::pe_with_sections({{".text", bt::bytes_of("c")}});
    bt::put(b, 0x3C, v, 4, true);
    return b;
  };
  bt::Bytes past_end = changed([&](bt::Bytes& b) { bt::put(b, entry_at(b, 2) + 0x18, b.size() + 100, 8, true); });
  bt::Bytes pe_zero_pointer = bt::pe_with_sections({{".text", bt::bytes_of("c")}, {".data", bt::bytes_of("d")}});
  bt::put(pe_zero_pointer, 0x80 + 24 + 0xF0 + 40 + 20, 0, 4, true);  // .data's PointerToRawData
  struct Case {
    const char* what;
    bt::Bytes bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"sound ELF", elf, "CODERODA"},
      {"big-endian ELF", changed([](bt::Bytes& b) { b[5] = 2; }), std::nullopt},
      {"e_shoff 0", changed([](bt::Bytes& b) { bt::put(b, 0x28, 0, 8, true); }), std::nullopt},
      {"e_shstrndx equal to e_shnum", changed([](bt::Bytes& b) { bt::put(b, 0x3E, b[0x3C], 2, true); }), std::nullopt},
      {"e_shentsize 24", changed([](bt::Bytes& b) { bt::put(b, 0x3A, 24, 2, true); }), std::nullopt},
      {".rodata past the end of the file", past_end, "CODEDA"},
      {"only .bss and .comment",
       bt::elf_image({.sections = {{".bss", {}, 8}, {".comment", bt::bytes_of("GCC: 12")}}}), std::nullopt},
      {"PE e_lfanew 63", pe_lfanew(63), std::nullopt},
      {"PE e_lfanew 1 MiB + 1", pe_lfanew(1048577), std::nullopt},
      {"PE six sections", pe_six(), "TRDS"},
      {"PE NUL-padded name, another not UTF-8",
       bt::pe_with_sections({{std::string(".text\0\0\0", 8), bt::bytes_of("t")}, {std::string(".dat\xFF", 5), bt::bytes_of("x")}}),
       "t"},
      {"PE PointerToRawData 0", pe_zero_pointer, "c"},
      {"three bytes", bt::bytes_of("\x7F" "EL"), std::nullopt},
      {"a script", bt::bytes_of("#!/bin/sh\nexit 0\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = dir.write("f", as_string(c.bytes));
    auto got = extract_sections_from_file(p);
    EXPECT_EQ(got ? std::optional(text_of(*got)) : std::nullopt, c.want) << c.what;
  }
  EXPECT_EQ(proxy_utils::LogCapture::lines("ELF section read failed — skipping section=.rodata").size(), 1u);
  // Refused headers say nothing.
  EXPECT_EQ(proxy_utils::LogCapture::lines("seek failed").size(), 0u);

  EXPECT_FALSE(extract_sections_from_file(dir.path() / "missing"));
  EXPECT_EQ(proxy_utils::LogCapture::lines("Cannot open binary for seek-based section extraction").size(), 1u);
}

TEST(SliceSectionsForYara, CapsPreExecBytesThenTakesSections) {
  capture_logs();
  auto in = input_for("/opt/x");
  auto plain = std::make_shared<const std::vector<std::uint8_t>>(5'000'000, 'x');
  auto capped = slice_sections_for_yara(plain, true, 4'194'304, in);
  EXPECT_EQ(capped->size(), 4'194'304u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("Monitor mode: YARA byte cap applied path=/opt/x full_bytes=5000000 scan_bytes=4194304").size(), 1u);
  EXPECT_EQ(slice_sections_for_yara(plain, false, 4'194'304, in), plain);  // whole, not copied

  auto pe = std::make_shared<const std::vector<std::uint8_t>>(
      bt::pe_with_sections({{".text", filled(1 * MiB, 't')}, {".reloc", filled(16, 'r')}, {".rsrc", filled(2 * MiB, 's')}}));
  auto sections = slice_sections_for_yara(pe, false, 4'194'304, in);
  EXPECT_EQ(sections->size(), 3 * MiB);
  EXPECT_EQ(proxy_utils::LogCapture::lines("YaraLayer: slice-based section extraction for YARA scan path=/opt/x section_bytes=3145728 total_bytes=" +
                                           std::to_string(pe->size()))
                .size(),
            1u);
}

}  // namespace
