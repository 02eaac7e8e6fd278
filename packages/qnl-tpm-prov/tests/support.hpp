#pragma once
// What the TPM service tests share: a runtime to wait on tasks, and hex.

#include <string>

#include "foundation/crypto_providers.hpp"
#include "qnl_runtime/runtime.hpp"

namespace tpm_prov_test {

inline qnl_runtime::Runtime& runtime() {
  static qnl_runtime::Runtime rt(2);
  return rt;
}

template <class T>
T await(qnl_runtime::Task<T> task) {
  return runtime().block_on(std::move(task));
}

inline std::string hex(foundation::ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline foundation::Bytes unhex(std::string_view h) {
  foundation::Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

inline foundation::Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace tpm_prov_test
