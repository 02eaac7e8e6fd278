// Executable images: first-bytes classification, ELF sections and build id, Mach-O load commands
// (thin and universal), the version text and the bounded ELF and PE section tables (with every
// entry's name), over arbitrary bytes.
#include "qnl_binfmt/image.hpp"
#include "qnl_binfmt/sections.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  qnl_binfmt::MemorySource src(bytes);
  (void)qnl_binfmt::header_machine(bytes);
  if (auto elf = qnl_binfmt::read_elf(src)) (void)qnl_binfmt::elf_version(src, *elf);
  if (auto macho = qnl_binfmt::read_macho(src)) (void)qnl_binfmt::macho_version(*macho);
  if (auto fat = qnl_binfmt::read_universal_first(src)) (void)qnl_binfmt::macho_version(*fat);
  (void)qnl_binfmt::image_version(src);
  if (auto table = qnl_binfmt::read_elf_section_table(src))
    for (const auto& e : table->entries) (void)qnl_binfmt::section_name(table->names, e.name);
  (void)qnl_binfmt::read_pe_sections(src);
  return 0;
}
