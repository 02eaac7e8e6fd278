#include <algorithm>
#include <cstring>

#include "bytes.hpp"
#include "qnl_binfmt/image.hpp"

namespace qnl_binfmt {

using detail::u16;
using detail::u32;

namespace {

bool starts(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> magic) {
  if (b.size() < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), b.begin());
}

// The DOS header's new-header offset and the PE signature there, inside the bytes read.
std::expected<std::uint32_t, std::string> pe_header_offset(std::span<const std::uint8_t> b) {
  if (b.size() < 0x40) return std::unexpected("the DOS header is truncated (" + std::to_string(b.size()) + " bytes)");
  if (!starts(b, {'M', 'Z'})) return std::unexpected("missing the MZ signature");
  std::uint32_t lfanew = u32(b, 0x3C, true);
  if (static_cast<std::uint64_t>(lfanew) + 4 > b.size())
    return std::unexpected("the PE header offset " + std::to_string(lfanew) + " lies past the " +
                           std::to_string(b.size()) + " bytes read");
  if (!starts(b.subspan(lfanew), {'P', 'E', 0, 0})) return std::unexpected("missing the PE signature");
  return lfanew;
}

}  // namespace

Kind classify(std::span<const std::uint8_t> b) {
  if (b.size() < 16) return Kind::Unknown;
  if (starts(b, {0x7F, 'E', 'L', 'F'})) return Kind::Elf;
  if (starts(b, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return Kind::Archive;
  std::uint16_t first = u16(b, 0, true);
  if (first == 0x014C || first == 0x8664 || first == 0xAA64) return Kind::Coff;
  if (starts(b, {'M', 'Z'})) return Kind::Pe;
  if (starts(b, {'V', 'Z'})) return Kind::Te;
  if (starts(b, {0xCA, 0xFE, 0xBA, 0xBE})) return Kind::MachOUniversal;
  if (starts(b, {0xFE, 0xED, 0xFA, 0xCE}) || starts(b, {0xFE, 0xED, 0xFA, 0xCF}) ||
      starts(b, {0xCE, 0xFA, 0xED, 0xFE}) || starts(b, {0xCF, 0xFA, 0xED, 0xFE}))
    return Kind::MachO;
  return Kind::Unknown;
}

std::expected<Machine, std::string> header_machine(std::span<const std::uint8_t> head) {
  auto b = head.first(std::min(head.size(), kHeadBytes));
  if (b.size() < 16) return std::unexpected("File too small to identify binary format");
  switch (classify(b)) {
    case Kind::Elf:
      if (b.size() < 20) return std::unexpected("ELF header too small");
      return Machine{Format::Elf, u16(b, 18, b[5] == 1)};
    case Kind::MachO:
      return Machine{Format::MachO, u32(b, 4, b[0] == 0xCE || b[0] == 0xCF)};
    case Kind::MachOUniversal:
      return Machine{Format::MachO, u32(b, 8, false)};
    case Kind::Pe: {
      auto at = pe_header_offset(b);
      if (!at) return std::unexpected("Failed to parse PE DOS header: " + at.error());
      if (static_cast<std::uint64_t>(*at) + 6 > b.size())
        return std::unexpected("PE header too small to read COFF machine type");
      return Machine{Format::Pe, u16(b, *at + 4, true)};
    }
    default: return std::unexpected("Not a recognized binary format");
  }
}

}  // namespace qnl_binfmt
