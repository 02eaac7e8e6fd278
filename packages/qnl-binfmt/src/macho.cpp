#include <algorithm>
#include <cstring>

#include "bytes.hpp"
#include "qnl_binfmt/image.hpp"

namespace qnl_binfmt {

using detail::u32;
using detail::u64;

namespace {

constexpr std::uint32_t kLcVersionMinMacosx = 0x24;
constexpr std::uint32_t kLcVersionMinIphoneos = 0x25;
constexpr std::uint32_t kLcSourceVersion = 0x2A;
constexpr std::uint32_t kLcVersionMinTvos = 0x2F;
constexpr std::uint32_t kLcVersionMinWatchos = 0x30;
constexpr std::uint32_t kLcBuildVersion = 0x32;
// Load commands of real images take a few kilobytes.
constexpr std::uint64_t kMaxCommandBytes = 16u << 20;

std::unexpected<std::string> bad(std::string why) { return std::unexpected("malformed Mach-O image: " + std::move(why)); }

std::string dotted(std::uint32_t v) {
  std::string out = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF);
  if ((v & 0xFF) != 0) out += "." + std::to_string(v & 0xFF);
  return out;
}

std::string source_version(std::uint64_t v) {
  std::uint64_t parts[5] = {v >> 40, (v >> 30) & 0x3FF, (v >> 20) & 0x3FF, (v >> 10) & 0x3FF, v & 0x3FF};
  std::size_t n = 5;
  while (n > 1 && parts[n - 1] == 0) --n;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "." : "") + std::to_string(parts[i]);
  return out;
}

}  // namespace

std::expected<MachOImage, std::string> read_macho(Source& src) {
  auto header = read_bytes(src, 0, 32);
  if (!header) return std::unexpected(header.error());
  const auto& h = *header;
  if (h.size() < 4) return bad("truncated header");
  MachOImage img;
  std::uint32_t magic_be = u32(h, 0, false);
  switch (magic_be) {
    case 0xFEEDFACE: img.is64 = false; img.little_endian = false; break;
    case 0xFEEDFACF: img.is64 = true; img.little_endian = false; break;
    case 0xCEFAEDFE: img.is64 = false; img.little_endian = true; break;
    case 0xCFFAEDFE: img.is64 = true; img.little_endian = true; break;
    default: return bad("no Mach-O magic");
  }
  const bool le = img.little_endian;
  const std::size_t header_size = img.is64 ? 32 : 28;
  if (h.size() < header_size) return bad("truncated header");
  img.cputype = u32(h, 4, le);
  std::uint32_t ncmds = u32(h, 16, le);
  std::uint64_t sizeofcmds = u32(h, 20, le);
  std::uint64_t available = src.size() > header_size ? src.size() - header_size : 0;
  sizeofcmds = std::min({sizeofcmds, available, kMaxCommandBytes});
  auto cmds = read_bytes(src, header_size, static_cast<std::size_t>(sizeofcmds));
  if (!cmds) return std::unexpected(cmds.error());
  std::span<const std::uint8_t> area(*cmds);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < ncmds; ++i) {
    if (area.size() - at < 8) break;
    LoadCommand c;
    c.cmd = u32(area, at, le);
    c.size = u32(area, at + 4, le);
    if (c.size < 8 || c.size > area.size() - at) break;  // a malformed command ends the list
    c.head_len = std::min<std::size_t>(c.size, c.head.size());
    std::memcpy(c.head.data(), area.data() + at, c.head_len);
    img.commands.push_back(c);
    at += c.size;
  }
  return img;
}

std::optional<MachOImage> read_universal_first(Source& src) {
  auto header = read_bytes(src, 0, 28);
  if (!header || header->size() < 28 || u32(*header, 0, false) != 0xCAFEBABE) return std::nullopt;
  if (u32(*header, 4, false) == 0) return std::nullopt;
  std::uint64_t offset = u32(*header, 16, false);
  std::uint64_t size = u32(*header, 20, false);
  if (offset > src.size() || size > src.size() - offset) return std::nullopt;
  WindowSource arch(src, offset, size);
  auto image = read_macho(arch);
  if (!image) return std::nullopt;
  return std::move(*image);
}

std::optional<std::string> macho_version(const MachOImage& img) {
  const bool le = img.little_endian;
  std::optional<std::string> min_version, build, source;
  for (const auto& c : img.commands) {
    std::span<const std::uint8_t> b(c.head.data(), c.head_len);
    switch (c.cmd) {
      case kLcVersionMinMacosx:
      case kLcVersionMinIphoneos:
      case kLcVersionMinTvos:
      case kLcVersionMinWatchos:
        if (b.size() >= 12) min_version = dotted(u32(b, 8, le));
        break;
      case kLcBuildVersion:
        if (b.size() >= 16) build = dotted(u32(b, 12, le));
        break;
      case kLcSourceVersion:
        if (b.size() >= 16) source = source_version(u64(b, 8, le));
        break;
      default: break;
    }
  }
  if (build) return build;
  if (min_version) return min_version;
  return source;
}

std::optional<std::string> image_version(Source& src) {
  auto head = read_bytes(src, 0, 16);
  if (!head) return std::nullopt;
  switch (classify(*head)) {
    case Kind::Elf: {
      auto img = read_elf(src);
      if (!img) return std::nullopt;
      return elf_version(src, *img);
    }
    case Kind::MachO: {
      auto img = read_macho(src);
      if (!img) return std::nullopt;
      return macho_version(*img);
    }
    case Kind::MachOUniversal: {
      auto img = read_universal_first(src);
      if (!img) return std::nullopt;
      return macho_version(*img);
    }
    default: return std::nullopt;
  }
}

}  // namespace qnl_binfmt
