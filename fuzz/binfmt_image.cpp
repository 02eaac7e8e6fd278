// Executable images: first-bytes classification, ELF sections and build id, Mach-O load commands
// (thin and universal) and the version text, over arbitrary bytes.
#include "qnl_binfmt/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  qnl_binfmt::MemorySource src(bytes);
  (void)qnl_binfmt::header_machine(bytes);
  if (auto elf = qnl_binfmt::read_elf(src)) (void)qnl_binfmt::elf_version(src, *elf);
  if (auto macho = qnl_binfmt::read_macho(src)) (void)qnl_binfmt::macho_version(*macho);
  if (auto fat = qnl_binfmt::read_universal_first(src)) (void)qnl_binfmt::macho_version(*fat);
  (void)qnl_binfmt::image_version(src);
  return 0;
}
