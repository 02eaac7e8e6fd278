#include "qnl_storage/secret_string.hpp"

#include <cstring>

namespace qnl_storage {

void SecretString::wipe() noexcept {
  // The whole capacity, not only the length: earlier contents may sit beyond it.
  char* p = s_.data();
  std::size_t n = s_.capacity();
  if (n) {
    std::memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
  }
  s_.clear();
}

}  // namespace qnl_storage
