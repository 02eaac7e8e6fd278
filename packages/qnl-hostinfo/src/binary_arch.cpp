#include "qnl_hostinfo/binary_arch.hpp"

#include <fmt/format.h>

namespace qnl_hostinfo {

namespace {
using Kind = pe::CpuArchitecture::Kind;
pe::CpuArchitecture arch(Kind k) { return pe::CpuArchitecture{k, {}}; }
pe::CpuArchitecture other(std::string text) { return pe::CpuArchitecture{Kind::Other, std::move(text)}; }
}  // namespace

pe::CpuArchitecture elf_machine_architecture(std::uint16_t machine) {
  switch (machine) {
    case 62: return arch(Kind::X86_64);
    case 183: return arch(Kind::Aarch64);
    case 3: return arch(Kind::X86);
    case 40: return arch(Kind::Arm);
    case 243: return arch(Kind::Riscv64);
    case 21: return arch(Kind::Powerpc64);
    default: return other(fmt::format("elf-{}", machine));
  }
}

pe::CpuArchitecture coff_machine_architecture(std::uint16_t machine) {
  switch (machine) {
    case 0x8664: return arch(Kind::X86_64);
    case 0xAA64: return arch(Kind::Aarch64);
    case 0x14C: return arch(Kind::X86);
    case 0x1C0: return arch(Kind::Arm);
    default: return other(fmt::format("pe-{:04x}", machine));
  }
}

pe::CpuArchitecture macho_cputype_architecture(std::uint32_t cputype) {
  switch (cputype) {
    case 0x1000007: return arch(Kind::X86_64);
    case 0x100000C: return arch(Kind::Aarch64);
    case 7: return arch(Kind::X86);
    case 12: return arch(Kind::Arm);
    default: return other(fmt::format("macho-{:08x}", cputype));
  }
}

pe::BinaryClass binary_class_of(const pe::CpuArchitecture& a) {
  switch (a.kind) {
    case Kind::X86:
    case Kind::Arm:
    case Kind::Wasm32: return pe::BinaryClass::Bit32;
    default: return pe::BinaryClass::Bit64;
  }
}

}  // namespace qnl_hostinfo
