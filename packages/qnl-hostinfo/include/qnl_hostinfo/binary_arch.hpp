#pragma once
// The processor architecture of an executable from the machine code in its header, and the
// bitness that follows from it:
//
//   coff_machine_architecture(0x8664)    // x86_64
//   coff_machine_architecture(0x1C4)     // other "pe-01c4"
//   elf_machine_architecture(8)          // other "elf-8"
//   binary_class_of(elf_machine_architecture(3))   // bit32
//
// The bitness is the architecture's alone (an unknown one counts as 64-bit); the file's own class
// fields are not consulted.

#include <cstdint>

#include "qnl_posture_evidence/vocabulary.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// ELF e_machine: 62 x86_64, 183 aarch64, 3 x86, 40 arm, 243 riscv64, 21 powerpc64, else "elf-<decimal>".
pe::CpuArchitecture elf_machine_architecture(std::uint16_t machine);
// COFF machine of a PE file: 0x8664, 0xAA64, 0x14C, 0x1C0, else "pe-<4 lower-case hex digits>".
pe::CpuArchitecture coff_machine_architecture(std::uint16_t machine);
// Mach-O cputype: 0x1000007, 0x100000C, 7, 12, else "macho-<8 lower-case hex digits>".
pe::CpuArchitecture macho_cputype_architecture(std::uint32_t cputype);
// x86, arm and wasm32 are 32-bit; every other architecture 64-bit.
pe::BinaryClass binary_class_of(const pe::CpuArchitecture& a);

}  // namespace qnl_hostinfo
