#include "foundation/secret_bytes.hpp"

#include <cstring>

namespace foundation {

void secure_wipe(void* p, std::size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  // Keeps the stores above from being treated as dead.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace foundation
