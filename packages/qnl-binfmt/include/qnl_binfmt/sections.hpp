#pragma once
// Section tables of ELF and PE images, read with fixed bounds, for callers that take sections by
// name (the scanners cut an executable down to its code and data this way):
//
//   qnl_binfmt::MemorySource src(bytes);
//   auto table = qnl_binfmt::read_elf_section_table(src);   // little-endian ELF only
//   for (const auto& e : table->entries)
//     if (auto name = qnl_binfmt::section_name(table->names, e.name)) ...;
//   auto pe = qnl_binfmt::read_pe_sections(src);             // "MZ", e_lfanew, "PE\0\0", table
//
// Nothing here sizes a buffer from a count in the file beyond the bounds below, and no entry is
// read outside the table it comes from.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qnl_binfmt/image.hpp"

namespace qnl_binfmt {

// ---------------------------------------------------------------- ELF
// One entry of a raw ELF section header table: its name's offset in the name table, its file
// offset and its size in the file.
struct SectionHeaderEntry {
  std::uint32_t name = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const SectionHeaderEntry&, const SectionHeaderEntry&) = default;
};

// Entry `index` of a little-endian section header table of entries of `entry_size` bytes; class
// 2 (64-bit) reads the fields at 0, 24 and 32, class 1 (32-bit) at 0, 16 and 20. Nothing when the
// entry does not lie wholly inside `table` (overflow counts as outside), when the entry is too
// small to hold its fields (40 or 24 bytes), or for any other class.
std::optional<SectionHeaderEntry> read_section_header_entry(std::span<const std::uint8_t> table,
                                                            std::uint16_t entry_size, std::uint8_t elf_class,
                                                            std::size_t index);

// Bounds of the table reader.
inline constexpr std::uint64_t kMaxSectionTableBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxSectionNameTableBytes = 1024 * 1024;

struct ElfSectionTable {
  std::vector<SectionHeaderEntry> entries;  // in table order
  std::vector<std::uint8_t> names;          // the section-name string table, whole
};

// The section table and name table of a little-endian ELF file (class 1 or 2; the source must
// hold a 64-byte header). Nothing when: the encoding is not little-endian; e_shoff, e_shnum or
// e_shentsize is 0; e_shstrndx is not below e_shnum; the table is larger than 4 MiB; an entry
// cannot hold its fields; the name table is empty or larger than 1 MiB; or a read comes up short.
std::optional<ElfSectionTable> read_elf_section_table(Source& src);

// The name at `offset` of a name table: the bytes up to the first zero byte (or the end). Nothing
// when the offset lies past the end of the table or the name is not valid UTF-8.
std::optional<std::string> section_name(std::span<const std::uint8_t> names, std::uint32_t offset);

// ---------------------------------------------------------------- PE
struct PeSection {
  std::string name;  // the 8-byte short name as UTF-8 (empty when it is not), NULs trimmed at both ends
  std::uint32_t raw_size = 0;    // SizeOfRawData
  std::uint32_t raw_offset = 0;  // PointerToRawData
  friend bool operator==(const PeSection&, const PeSection&) = default;
};

inline constexpr std::uint32_t kMinPeHeaderOffset = 64;
inline constexpr std::uint32_t kMaxPeHeaderOffset = 1024 * 1024;
inline constexpr std::uint16_t kMaxPeSections = 256;

// The section table of a PE image: "MZ", e_lfanew at 0x3C between 64 and 1 MiB, "PE\0\0" there,
// the COFF header with 1 to 256 sections, the table right after the optional header. Fails with
// a text saying which of these does not hold.
std::expected<std::vector<PeSection>, std::string> read_pe_sections(Source& src);

}  // namespace qnl_binfmt
