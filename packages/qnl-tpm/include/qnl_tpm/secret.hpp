#pragma once
// Secrets as the TPM layer holds them: byte strings in the shared self-wiping buffer, and
// fixed-size TPM structures wiped when they are released.

#include "foundation/secret_bytes.hpp"

namespace qnl_tpm {

using foundation::secure_wipe;
using foundation::SecretBytes;

// A fixed-size value (a TPM structure) whose bytes are wiped when it is released.
template <class T>
struct Wiped {
  T value{};
  Wiped() noexcept = default;
  explicit Wiped(const T& v) noexcept : value(v) {}
  Wiped(const Wiped& o) noexcept : value(o.value) {}
  Wiped& operator=(const Wiped& o) noexcept {
    value = o.value;
    return *this;
  }
  ~Wiped() { secure_wipe(&value, sizeof(T)); }
};

}  // namespace qnl_tpm
