#pragma once
// Runs work on the runtime's blocking pool and turns a task that did not complete into the
// provider's Internal error ("<work> task failed: <reason>").

#include <exception>
#include <optional>
#include <string>

#include "foundation/crypto_error.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_aws_lc_prov::detail {

template <class T, class F>
qnl_runtime::Task<foundation::CryptoResult<T>> run_blocking(foundation::ProviderKind kind, const char* prefix, F fn) {
  std::optional<foundation::CryptoResult<T>> result;
  std::string failure;
  try {
    result.emplace(co_await qnl_runtime::spawn_blocking(std::move(fn)));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!result) co_return std::unexpected(foundation::CryptoError::internal(kind, std::string(prefix) + failure));
  co_return std::move(*result);
}

}  // namespace qnl_aws_lc_prov::detail
