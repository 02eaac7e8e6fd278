#pragma once
// Executable images read by their headers: what kind of image a file is (from its first bytes),
// its machine code, the sections of an ELF image and the load commands of a Mach-O image. Every
// read is bounded and made at an offset through a `Source`, so a large or hostile file is never
// read whole and never sizes a buffer from a count it claims:
//
//   qnl_binfmt::MemorySource src(bytes);                 // or an adapter over an open file
//   auto head = qnl_binfmt::read_head(src);              // at most 4096 bytes
//   auto m = qnl_binfmt::header_machine(*head);          // {Elf, 62} for an x86-64 ELF file
//   auto v = qnl_binfmt::image_version(src);             // "build-<hex>", "GCC: ...", "11.0" or none
//
// Malformed input gives an error text (or no version), never a crash; the texts of
// `header_machine` are the ones callers show.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qnl_binfmt {

// Where an image's bytes come from.
class Source {
 public:
  virtual ~Source() = default;
  // The image's size in bytes.
  virtual std::uint64_t size() const = 0;
  // Up to `out.size()` bytes at `offset`: the count read (short only at the end), or an error text.
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// Bytes held by the caller (who keeps them alive).
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// The bytes [offset, offset + size) of another source (one architecture of a universal image).
class WindowSource final : public Source {
 public:
  WindowSource(Source& inner, std::uint64_t offset, std::uint64_t size) : inner_(inner), offset_(offset), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  Source& inner_;
  std::uint64_t offset_;
  std::uint64_t size_;
};

// Reads up to `n` bytes at `offset` (fewer at the end of the source).
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(Source& src, std::uint64_t offset, std::size_t n);

// ---------------------------------------------------------------- first bytes
inline constexpr std::size_t kHeadBytes = 4096;

// The first bytes of a source, at most kHeadBytes.
std::expected<std::vector<std::uint8_t>, std::string> read_head(Source& src);

// What the first 16 bytes say, in this order of tests: ELF magic; "!<arch>\n"; a bare COFF object
// (first two bytes little-endian 0x014C, 0x8664 or 0xAA64); "MZ"; "VZ" (a TE image); CA FE BA BE
// (a universal Mach-O, and also a Java class file); a Mach-O magic. Fewer than 16 bytes: Unknown.
enum class Kind : std::uint8_t { Elf, Archive, Coff, Pe, Te, MachOUniversal, MachO, Unknown };
Kind classify(std::span<const std::uint8_t> head);

enum class Format : std::uint8_t { Elf, Pe, MachO };
struct Machine {
  Format format = Format::Elf;
  std::uint32_t code = 0;  // ELF e_machine, COFF machine, or Mach-O cputype
  friend bool operator==(const Machine&, const Machine&) = default;
};

// The format and machine code from the first bytes of a file (at most kHeadBytes are looked at):
// ELF e_machine at 18 in the byte order of byte 5; Mach-O cputype at 4 in the magic's order; the
// cputype of the first entry of a universal image (big-endian at 8); the COFF machine after the
// PE signature. Failures: "File too small to identify binary format" (below 16 bytes), "Not a
// recognized binary format", "ELF header too small" (below 20 bytes), "Failed to parse PE DOS
// header: <why>", "PE header too small to read COFF machine type".
std::expected<Machine, std::string> header_machine(std::span<const std::uint8_t> head);

// ---------------------------------------------------------------- ELF
struct ElfSection {
  std::string name;
  std::uint32_t type = 0;     // SHT_*; SHT_NOBITS (8) has no bytes in the file
  std::uint64_t offset = 0;
  std::uint64_t size = 0;     // 0 for SHT_NOBITS
};
struct ElfImage {
  bool is64 = true;
  bool little_endian = true;
  std::uint16_t machine = 0;
  std::vector<ElfSection> sections;  // in header order
};
// The ELF header and section table; names resolved through the section-name table (an image
// without one has empty names). Fails on a truncated or inconsistent header or table.
std::expected<ElfImage, std::string> read_elf(Source& src);

// "build-" and the GNU build id in lower-case hexadecimal (the first sound NT_GNU_BUILD_ID note of
// a ".note.gnu.build-id" section), else the first NUL-separated piece of ".comment" that is at
// least four bytes long once trimmed, else nothing.
std::optional<std::string> elf_version(Source& src, const ElfImage& image);

// ---------------------------------------------------------------- Mach-O
struct LoadCommand {
  std::uint32_t cmd = 0;
  std::uint32_t size = 0;
  std::array<std::uint8_t, 16> head{};  // the command's first bytes (cmd and cmdsize included)
  std::size_t head_len = 0;
};
struct MachOImage {
  bool is64 = true;
  bool little_endian = true;
  std::uint32_t cputype = 0;
  std::vector<LoadCommand> commands;  // in file order; a malformed command ends the list
};
// One architecture's image (a thin Mach-O file).
std::expected<MachOImage, std::string> read_macho(Source& src);
// The image of the first architecture of a universal file; nothing when that architecture cannot
// be read or is no Mach-O image (an archive, for example).
std::optional<MachOImage> read_universal_first(Source& src);

// The version of the load commands: LC_BUILD_VERSION's minos, else the last LC_VERSION_MIN_*'s
// version (as major.minor, with .patch when not 0), else LC_SOURCE_VERSION (a.b.c.d.e without
// trailing zero parts), else nothing.
std::optional<std::string> macho_version(const MachOImage& image);

// ---------------------------------------------------------------- version text
// The version an image carries: ELF and Mach-O (thin or universal) as above; any other image,
// PE included, or one that does not parse: nothing. Read errors count as "does not parse".
std::optional<std::string> image_version(Source& src);

}  // namespace qnl_binfmt
