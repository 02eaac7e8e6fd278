#pragma once
// The bytes the YARA layer scans: the code and data sections of an ELF or PE executable, cut out
// of a file by seeking or out of bytes already in memory.
//
//   auto s = co_await extract_sections_for_yara("/usr/bin/ls");   // .text .data .rodata ... or none
//   auto b = slice_sections_for_yara(bytes, has_deadline, kYaraByteCap, input);
//
// Sections are taken by exact name, in section-table order (a name listed twice is taken twice):
// ELF ".text", ".data", ".rodata", ".dynstr", ".gnu.version_r"; PE ".text", ".rdata", ".data",
// ".rsrc". From a file at most 4 MiB of a section and 10 MiB in all are read, after headers read
// within fixed bounds (see qnl_binfmt/sections.hpp); nothing outside the file, the table or the
// buffer is ever read. Log target `qnl_exec_signals::elf_sections`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "qnl_exec_signals/exec_input.hpp"

namespace qnl_exec_signals {

inline constexpr std::uint64_t kSectionReadCap = 4 * 1024 * 1024;
inline constexpr std::uint64_t kSectionTotalCap = 10 * 1024 * 1024;

// The wanted sections of an ELF or PE image held in memory, whole, concatenated; nothing for
// another format, an image that does not parse, or one without a wanted section (of non-zero size
// lying inside the bytes).
std::optional<std::vector<std::uint8_t>> scan_binary_sections(std::span<const std::uint8_t> bytes);

// The wanted sections of an ELF (little-endian) or PE file, read by seeking, within the caps;
// nothing when the file cannot be opened, is of another format, has a header that fails its
// checks, or yields no section. Blocking; `extract_sections_for_yara` runs it on the blocking pool.
std::optional<std::vector<std::uint8_t>> extract_sections_from_file(const std::filesystem::path& path);
Task<std::optional<SharedBytes>> extract_sections_for_yara(const std::filesystem::path& path);

// The bytes to scan out of in-memory bytes: with a deadline first cut to `byte_cap`, then the
// wanted sections when there are any, else the bytes themselves. Never fails.
SharedBytes slice_sections_for_yara(SharedBytes bytes, bool has_deadline, std::uint64_t byte_cap,
                                    const ExecInput& input);

}  // namespace qnl_exec_signals
