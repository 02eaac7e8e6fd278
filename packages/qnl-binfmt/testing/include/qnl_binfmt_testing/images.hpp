#pragma once
// Small executable images written byte by byte for tests: ELF with named sections, thin and
// universal Mach-O with load commands, and PE headers.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

namespace qnl_binfmt_testing {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& b, std::size_t at, std::uint64_t v, std::size_t n, bool little) {
  if (b.size() < at + n) b.resize(at + n);
  for (std::size_t i = 0; i < n; ++i)
    b[at + i] = static_cast<std::uint8_t>(little ? v >> (8 * i) : v >> (8 * (n - 1 - i)));
}
inline void append(Bytes& b, std::uint64_t v, std::size_t n, bool little) { put(b, b.size(), v, n, little); }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct ElfSectionSpec {
  std::string name;
  Bytes data;
  std::uint32_t type = 1;  // SHT_PROGBITS
};
struct ElfSpec {
  bool is64 = true;
  bool little = true;
  std::uint16_t machine = 62;
  std::vector<ElfSectionSpec> sections;
};

// Header, the sections' bytes, the name table, then the section table (a null entry first and
// the name table last).
inline Bytes elf_image(const ElfSpec& s) {
  const bool le = s.little;
  const std::size_t ehsize = s.is64 ? 64 : 52, shentsize = s.is64 ? 64 : 40;
  Bytes b(ehsize, 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = s.is64 ? 2 : 1, b[5] = le ? 1 : 2, b[6] = 1;
  put(b, 16, 2, 2, le);  // ET_EXEC
  put(b, 18, s.machine, 2, le);
  put(b, 20, 1, 4, le);
  struct Placed { std::size_t name, offset, size; std::uint32_t type; };
  std::vector<Placed> placed;
  Bytes strtab{0};
  auto add_name = [&](const std::string& n) {
    std::size_t at = strtab.size();
    strtab.insert(strtab.end(), n.begin(), n.end());
    strtab.push_back(0);
    return at;
  };
  for (const auto& sec : s.sections) {
    placed.push_back({add_name(sec.name), b.size(), sec.data.size(), sec.type});
    b.insert(b.end(), sec.data.begin(), sec.data.end());
  }
  std::size_t shstr_name = add_name(".shstrtab");
  placed.push_back({shstr_name, b.size(), strtab.size(), 3});
  b.insert(b.end(), strtab.begin(), strtab.end());
  while (b.size() % 8) b.push_back(0);
  std::size_t shoff = b.size();
  b.resize(b.size() + shentsize * (placed.size() + 1), 0);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    std::size_t e = shoff + shentsize * (i + 1);
    put(b, e, placed[i].name, 4, le);
    put(b, e + 4, placed[i].type, 4, le);
    put(b, e + (s.is64 ? 0x18 : 0x10), placed[i].offset, s.is64 ? 8 : 4, le);
    put(b, e + (s.is64 ? 0x20 : 0x14), placed[i].size, s.is64 ? 8 : 4, le);
  }
  put(b, s.is64 ? 0x28 : 0x20, shoff, s.is64 ? 8 : 4, le);
  put(b, s.is64 ? 0x34 : 0x28, ehsize, 2, le);
  put(b, s.is64 ? 0x3A : 0x2E, shentsize, 2, le);
  put(b, s.is64 ? 0x3C : 0x30, placed.size() + 1, 2, le);
  put(b, s.is64 ? 0x3E : 0x32, placed.size(), 2, le);
  return b;
}

// A GNU build-id note (type 3, owner "GNU") holding `id`.
inline Bytes build_id_note(const Bytes& id, bool le = true) {
  Bytes n;
  append(n, 4, 4, le);
  append(n, id.size(), 4, le);
  append(n, 3, 4, le);
  n.insert(n.end(), {'G', 'N', 'U', 0});
  n.insert(n.end(), id.begin(), id.end());
  return n;
}

struct LoadCommandSpec {
  std::uint32_t cmd = 0;
  Bytes payload;  // after cmd and cmdsize
};
struct MachOSpec {
  bool is64 = true;
  bool little = true;
  std::uint32_t cputype = 0x01000007;
  std::vector<LoadCommandSpec> commands;
};

inline Bytes macho_image(const MachOSpec& s) {
  const bool le = s.little;
  Bytes b;
  std::uint32_t magic = s.is64 ? 0xFEEDFACF : 0xFEEDFACE;
  append(b, magic, 4, le);
  append(b, s.cputype, 4, le);
  append(b, 3, 4, le);  // cpusubtype
  append(b, 2, 4, le);  // MH_EXECUTE
  append(b, s.commands.size(), 4, le);
  std::size_t sizeofcmds = 0;
  for (const auto& c : s.commands) sizeofcmds += 8 + c.payload.size();
  append(b, sizeofcmds, 4, le);
  append(b, 0, 4, le);
  if (s.is64) append(b, 0, 4, le);
  for (const auto& c : s.commands) {
    append(b, c.cmd, 4, le);
    append(b, 8 + c.payload.size(), 4, le);
    b.insert(b.end(), c.payload.begin(), c.payload.end());
  }
  return b;
}

// The payload of a version command: LC_VERSION_MIN_* (version, sdk), LC_BUILD_VERSION
// (platform, minos, sdk, ntools 0) or LC_SOURCE_VERSION (a 64-bit version).
inline Bytes version_min_payload(std::uint32_t version, bool le = true) {
  Bytes p;
  append(p, version, 4, le);
  append(p, version, 4, le);
  return p;
}
inline Bytes build_version_payload(std::uint32_t minos, bool le = true) {
  Bytes p;
  append(p, 1, 4, le);
  append(p, minos, 4, le);
  append(p, minos, 4, le);
  append(p, 0, 4, le);
  return p;
}
inline Bytes source_version_payload(std::uint64_t v, bool le = true) {
  Bytes p;
  append(p, v, 8, le);
  return p;
}

// A universal image: its header, one entry per architecture, then each image at a 16-byte bound.
inline Bytes universal_image(const std::vector<std::pair<std::uint32_t, Bytes>>& archs) {
  Bytes b;
  append(b, 0xCAFEBABE, 4, false);
  append(b, archs.size(), 4, false);
  std::size_t at = 8 + 20 * archs.size();
  std::vector<std::size_t> offsets;
  for (const auto& [cpu, image] : archs) {
    at = (at + 15) / 16 * 16;
    offsets.push_back(at);
    at += image.size();
  }
  for (std::size_t i = 0; i < archs.size(); ++i) {
    append(b, archs[i].first, 4, false);
    append(b, 0, 4, false);
    append(b, offsets[i], 4, false);
    append(b, archs[i].second.size(), 4, false);
    append(b, 4, 4, false);
  }
  for (std::size_t i = 0; i < archs.size(); ++i) {
    b.resize(offsets[i], 0);
    b.insert(b.end(), archs[i].second.begin(), archs[i].second.end());
  }
  return b;
}

// A PE file: DOS header with e_lfanew, "PE\0\0", the COFF machine, padded to `total` bytes.
inline Bytes pe_image(std::uint16_t machine, std::uint32_t lfanew = 0x80, std::size_t total = 0x200) {
  Bytes b(std::max<std::size_t>(total, lfanew + 24), 0);
  b[0] = 'M', b[1] = 'Z';
  put(b, 0x3C, lfanew, 4, true);
  b[lfanew] = 'P', b[lfanew + 1] = 'E';
  put(b, lfanew + 4, machine, 2, true);
  put(b, lfanew + 20, 0xF0, 2, true);  // SizeOfOptionalHeader
  put(b, lfanew + 24, machine == 0x14C ? 0x10B : 0x20B, 2, true);  // optional-header magic
  return b;
}

// A PE image with a section table: DOS header, "PE\0\0" at `lfanew`, the COFF header, an optional
// header of 0xF0 bytes, one 40-byte entry per section, then each section's bytes. The 8-byte name
// field holds `name` as given (padded with NULs); a section without bytes has PointerToRawData 0.
struct PeSectionSpec {
  std::string name;
  Bytes data;
};
inline Bytes pe_with_sections(const std::vector<PeSectionSpec>& sections, std::uint32_t lfanew = 0x80) {
  Bytes b = pe_image(0x8664, lfanew, lfanew + 24);
  b.resize(lfanew + 24, 0);
  put(b, lfanew + 6, sections.size(), 2, true);
  b.resize(lfanew + 24 + 0xF0, 0);
  const std::size_t table = b.size();
  b.resize(table + 40 * sections.size(), 0);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& s = sections[i];
    const std::size_t e = table + 40 * i;
    for (std::size_t k = 0; k < 8 && k < s.name.size(); ++k) b[e + k] = static_cast<std::uint8_t>(s.name[k]);
    put(b, e + 8, s.data.size(), 4, true);  // VirtualSize
    if (s.data.empty()) continue;
    while (b.size() % 16) b.push_back(0);
    put(b, e + 16, s.data.size(), 4, true);
    put(b, e + 20, b.size(), 4, true);
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return b;
}

}  // namespace qnl_binfmt_testing
