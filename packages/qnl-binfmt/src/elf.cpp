#include <algorithm>

#include "bytes.hpp"
#include "qnl_binfmt/image.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/unicode_space.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qnl_binfmt {

using detail::u16;
using detail::u32;
using detail::u64;

namespace {

constexpr std::uint32_t kShtNobits = 8;
// Bounds of what is read for names and texts; real images stay far below them.
constexpr std::uint64_t kMaxNameTable = 1u << 20;
constexpr std::uint64_t kMaxComment = 1u << 16;
constexpr std::uint32_t kMaxBuildId = 1024;

std::unexpected<std::string> bad(std::string why) { return std::unexpected("malformed ELF image: " + std::move(why)); }

// True when [offset, offset + size) lies inside an image of `total` bytes.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

std::string trimmed(std::string_view s) { return std::string(qnl_wire::trim_unicode_space(s)); }

}  // namespace

std::expected<ElfImage, std::string> read_elf(Source& src) {
  auto header = read_bytes(src, 0, 64);
  if (!header) return std::unexpected(header.error());
  const auto& h = *header;
  if (h.size() < 16 || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return bad("no ELF magic");
  ElfImage img;
  if (h[4] != 1 && h[4] != 2) return bad("unknown class " + std::to_string(h[4]));
  if (h[5] != 1 && h[5] != 2) return bad("unknown data encoding " + std::to_string(h[5]));
  img.is64 = h[4] == 2;
  img.little_endian = h[5] == 1;
  const bool le = img.little_endian;
  if (h.size() < (img.is64 ? 64u : 52u)) return bad("truncated header");
  img.machine = u16(h, 18, le);
  std::uint64_t shoff = img.is64 ? u64(h, 0x28, le) : u32(h, 0x20, le);
  std::uint16_t shentsize = u16(h, img.is64 ? 0x3A : 0x2E, le);
  std::uint16_t shnum = u16(h, img.is64 ? 0x3C : 0x30, le);
  std::uint16_t shstrndx = u16(h, img.is64 ? 0x3E : 0x32, le);
  if (shnum == 0 || shoff == 0) return img;
  const std::uint16_t min_entry = img.is64 ? 64 : 40;
  if (shentsize < min_entry) return bad("section header entries of " + std::to_string(shentsize) + " bytes");
  const std::uint64_t table_size = std::uint64_t{shnum} * shentsize;  // at most 4 MiB
  if (!inside(shoff, table_size, src.size())) return bad("the section table lies past the end of the image");
  auto table = read_bytes(src, shoff, static_cast<std::size_t>(table_size));
  if (!table) return std::unexpected(table.error());
  if (table->size() != table_size) return bad("the section table is truncated");

  std::vector<std::uint32_t> name_offsets;
  for (std::uint16_t i = 0; i < shnum; ++i) {
    std::span<const std::uint8_t> e(table->data() + std::size_t{i} * shentsize, shentsize);
    ElfSection s;
    name_offsets.push_back(u32(e, 0, le));
    s.type = u32(e, 4, le);
    s.offset = img.is64 ? u64(e, 0x18, le) : u32(e, 0x10, le);
    s.size = img.is64 ? u64(e, 0x20, le) : u32(e, 0x14, le);
    if (s.type == kShtNobits) s.size = 0;
    img.sections.push_back(std::move(s));
  }
  if (shstrndx == 0 || shstrndx >= shnum) return img;  // no name table: names stay empty
  const ElfSection& names = img.sections[shstrndx];
  if (!inside(names.offset, names.size, src.size())) return bad("the section name table lies past the end of the image");
  if (names.size > kMaxNameTable) return bad("a section name table of " + std::to_string(names.size) + " bytes");
  auto strtab = read_bytes(src, names.offset, static_cast<std::size_t>(names.size));
  if (!strtab) return std::unexpected(strtab.error());
  for (std::size_t i = 0; i < img.sections.size(); ++i) {
    std::uint32_t at = name_offsets[i];
    if (at >= strtab->size()) return bad("a section name lies outside the name table");
    auto begin = strtab->begin() + at;
    auto end = std::find(begin, strtab->end(), std::uint8_t{0});
    img.sections[i].name.assign(begin, end);
  }
  return img;
}

std::optional<std::string> elf_version(Source& src, const ElfImage& img) {
  const bool le = img.little_endian;
  for (const auto& s : img.sections) {
    if (s.name != ".note.gnu.build-id") continue;
    // A section out of the image, or too short for a note header: no build id at all.
    if (!inside(s.offset, s.size, src.size()) || s.size < 12) break;
    auto note = read_bytes(src, s.offset, 16);
    if (!note || note->size() < 12) break;
    std::uint32_t namesz = u32(*note, 0, le);
    std::uint32_t descsz = u32(*note, 4, le);
    std::uint32_t type = u32(*note, 8, le);
    if (type != 3 || s.size < 16 || namesz < 4 || note->size() < 16) continue;
    if (!((*note)[12] == 'G' && (*note)[13] == 'N' && (*note)[14] == 'U' && (*note)[15] == 0)) continue;
    std::uint64_t desc_at = 12 + align4(namesz);
    if (desc_at + descsz > s.size) continue;
    if (descsz > kMaxBuildId) continue;  // no build id is that long
    auto id = read_bytes(src, s.offset + desc_at, descsz);
    if (!id || id->size() != descsz) continue;
    return "build-" + qnl_wire::hex_encode(*id);
  }
  for (const auto& s : img.sections) {
    if (s.name != ".comment") continue;
    if (!inside(s.offset, s.size, src.size())) return std::nullopt;
    auto bytes = read_bytes(src, s.offset, static_cast<std::size_t>(std::min(s.size, kMaxComment)));
    if (!bytes) return std::nullopt;
    std::string text = qnl_wire::utf8_lossy(*bytes);
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      std::string piece = trimmed(std::string_view(text).substr(start, end - start));
      if (piece.size() >= 4) return piece;
      start = end + 1;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qnl_binfmt
