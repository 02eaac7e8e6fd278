// Boot logs: the record stream to its end and a SHA-256 replay over the same bytes, and the
// structure readers and the EFI variable decoder on the raw input.
#include "qnl_tcg/structures.hpp"
#include "qnl_wbcl/efi_variable.hpp"
#include "qnl_wbcl/replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  {
    qnl_wbcl::WbclRecordStream s(qnl_wbcl::memory_source(bytes));
    while (s.next()) {
    }
  }
  {
    qnl_wbcl::WbclRecordStream s(qnl_wbcl::memory_source(bytes));
    (void)qnl_wbcl::replay_pcrs(s, qnl_wbcl::DigestAlgorithm::Sha256);
  }
  qnl_tcg::ByteCursor cur(bytes);
  (void)qnl_tcg::TcgSpecIdRecord::read(cur);
  (void)qnl_wbcl::parse_efi_variable_data(bytes);
  return 0;
}
