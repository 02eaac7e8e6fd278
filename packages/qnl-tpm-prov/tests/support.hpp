#pragma once
// What the TPM provider tests share: a runtime to wait on tasks, hex, a scripted worker that
// records what it was sent, and a key-value store in a temporary folder.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/command.hpp"
#include "qnl_tpm_prov/service.hpp"
#include "qnl_tpm_testing/scripted.hpp"

namespace tpm_prov_test {

using qnl_runtime_testing::await;
using qnl_runtime_testing::runtime;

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

// The error's display text, or "(success)".
template <class T>
std::string error_text(const std::expected<T, foundation::KeyProviderError>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

inline foundation::UsageSecrets pin(std::string_view p) { return foundation::UsageSecrets::pin(foundation::SecretBytes(p)); }

inline qnl_tpm::TpmReply fail(std::string text) { return std::unexpected(qnl_error::Error(std::move(text))); }

// A scripted worker that records the names of the commands it was sent.
struct Scripted {
  std::mutex m;
  std::vector<std::string> sent;
  std::function<qnl_tpm::TpmReply(qnl_tpm::TpmWorkerCommand&)> answer;
  qnl_tpm_prov::TpmServiceRecord record;

  explicit Scripted(std::function<qnl_tpm::TpmReply(qnl_tpm::TpmWorkerCommand&)> a) : answer(std::move(a)) {
    record = qnl_tpm_prov::tpm_service_record(qnl_tpm_testing::scripted_context([this](qnl_tpm::TpmWorkerCommand& c) {
      {
        std::lock_guard lock(m);
        sent.emplace_back(qnl_tpm::name(c));
      }
      return answer(c);
    }));
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m);
    return sent;
  }
};

// A SQLite key-value store in a folder of its own.
struct StoreFile {
  qnl_platform_testing::TempDir dir{"qnl-tpm-prov"};
  std::filesystem::path path = dir.path() / "store.sqlite";
  std::shared_ptr<qnl_storage::KeyValueStore> store = open();

  std::shared_ptr<qnl_storage::KeyValueStore> open() {
    auto s = await(qnl_storage::open_kv_storage(path));
    if (!s) throw std::runtime_error("cannot open the store: " + s.error().message());
    return *s;
  }
};

}  // namespace tpm_prov_test

#include "proxy_utils/log_capture.hpp"

namespace tpm_prov_test {

// The log capture of the test program, installed once for the provider's targets, emptied.
inline void fresh_log() {
  proxy_utils::LogCapture::install("qnl_tpm_prov=trace");
  proxy_utils::LogCapture::clear();
}

}  // namespace tpm_prov_test
