#include "qnl_binfmt/sections.hpp"

#include "bytes.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_binfmt {

using detail::u16;
using detail::u32;
using detail::u64;

namespace {

// Exactly `n` bytes at `offset`, or nothing (a read error or the end of the source first).
std::optional<std::vector<std::uint8_t>> read_exact(Source& src, std::uint64_t offset, std::size_t n) {
  auto got = read_bytes(src, offset, n);
  if (!got || got->size() != n) return std::nullopt;
  return std::move(*got);
}

}  // namespace

std::optional<SectionHeaderEntry> read_section_header_entry(std::span<const std::uint8_t> table,
                                                            std::uint16_t entry_size, std::uint8_t elf_class,
                                                            std::size_t index) {
  if (elf_class != 1 && elf_class != 2) return std::nullopt;
  // The fields end at byte 40 of a 64-bit entry and at byte 24 of a 32-bit one.
  if (entry_size < (elf_class == 2 ? 40 : 24)) return std::nullopt;
  const std::uint64_t start = static_cast<std::uint64_t>(index) * entry_size;
  if (index != 0 && start / index != entry_size) return std::nullopt;
  if (start > table.size() || entry_size > table.size() - start) return std::nullopt;
  auto e = table.subspan(static_cast<std::size_t>(start), entry_size);
  if (elf_class == 2) return SectionHeaderEntry{u32(e, 0, true), u64(e, 24, true), u64(e, 32, true)};
  return SectionHeaderEntry{u32(e, 0, true), u32(e, 16, true), u32(e, 20, true)};
}

std::optional<ElfSectionTable> read_elf_section_table(Source& src) {
  auto header = read_exact(src, 0, 64);
  if (!header) return std::nullopt;
  const auto& h = *header;
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return std::nullopt;
  const std::uint8_t cls = h[4];
  if (h[5] != 1 || (cls != 1 && cls != 2)) return std::nullopt;
  const bool is64 = cls == 2;
  const std::uint64_t shoff = is64 ? u64(h, 0x28, true) : u32(h, 0x20, true);
  const std::uint16_t shentsize = u16(h, is64 ? 0x3A : 0x2E, true);
  const std::uint16_t shnum = u16(h, is64 ? 0x3C : 0x30, true);
  const std::uint16_t shstrndx = u16(h, is64 ? 0x3E : 0x32, true);
  if (shoff == 0 || shnum == 0 || shentsize == 0 || shstrndx >= shnum) return std::nullopt;
  const std::uint64_t table_size = std::uint64_t{shnum} * shentsize;
  if (table_size > kMaxSectionTableBytes) return std::nullopt;
  if (shentsize < (is64 ? 40 : 24)) return std::nullopt;
  auto table = read_exact(src, shoff, static_cast<std::size_t>(table_size));
  if (!table) return std::nullopt;

  ElfSectionTable out;
  for (std::size_t i = 0; i < shnum; ++i)
    if (auto e = read_section_header_entry(*table, shentsize, cls, i)) out.entries.push_back(*e);
  if (shstrndx >= out.entries.size()) return std::nullopt;
  const SectionHeaderEntry& names = out.entries[shstrndx];
  if (names.size == 0 || names.size > kMaxSectionNameTableBytes) return std::nullopt;
  auto strtab = read_exact(src, names.offset, static_cast<std::size_t>(names.size));
  if (!strtab) return std::nullopt;
  out.names = std::move(*strtab);
  return out;
}

std::optional<std::string> section_name(std::span<const std::uint8_t> names, std::uint32_t offset) {
  if (offset >= names.size()) return std::nullopt;
  auto rest = names.subspan(offset);
  std::size_t len = 0;
  while (len < rest.size() && rest[len] != 0) ++len;
  std::string name(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(len));
  if (!qnl_wire::valid_utf8(name)) return std::nullopt;
  return name;
}

std::expected<std::vector<PeSection>, std::string> read_pe_sections(Source& src) {
  auto fail = [](std::string why) { return std::unexpected("malformed PE image: " + std::move(why)); };
  auto dos = read_exact(src, 0, 0x40);
  if (!dos) return fail("the DOS header is truncated");
  if ((*dos)[0] != 'M' || (*dos)[1] != 'Z') return fail("no MZ signature");
  const std::uint32_t lfanew = u32(*dos, 0x3C, true);
  if (lfanew < kMinPeHeaderOffset || lfanew > kMaxPeHeaderOffset)
    return fail("the PE header offset " + std::to_string(lfanew) + " is out of range");
  auto headers = read_exact(src, lfanew, 24);
  if (!headers) return fail("the PE header is truncated");
  const auto& ph = *headers;
  if (ph[0] != 'P' || ph[1] != 'E' || ph[2] != 0 || ph[3] != 0) return fail("missing the PE signature");
  const std::uint16_t count = u16(ph, 4 + 2, true);
  const std::uint16_t optional_size = u16(ph, 4 + 16, true);
  if (count == 0 || count > kMaxPeSections) return fail(std::to_string(count) + " sections");
  const std::uint64_t table_at = std::uint64_t{lfanew} + 24 + optional_size;
  auto table = read_exact(src, table_at, std::size_t{count} * 40);
  if (!table) return fail("the section table is truncated");
  std::vector<PeSection> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t> e(table->data() + i * 40, 40);
    std::string name(e.begin(), e.begin() + 8);
    if (!qnl_wire::valid_utf8(name)) name.clear();
    const auto first = name.find_first_not_of('\0');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('\0') - first + 1);
    out.push_back({std::move(name), u32(e, 16, true), u32(e, 20, true)});
  }
  return out;
}

}  // namespace qnl_binfmt
