// The TPM random source: one request per call, however many bytes; the caller's buffer is written
// only when the TPM answered exactly what was asked.

#include <fmt/format.h>

#include <cstring>

#include "locked.hpp"
#include "qnl_tpm/secret.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::ProviderKind;

// Wipes its bytes over their whole capacity on release.
struct WipedBytes {
  foundation::Bytes bytes;
  ~WipedBytes() { foundation::secure_wipe(bytes.data(), bytes.capacity()); }
};

class TpmRandomProvider final : public foundation::RandomProvider {
 public:
  explicit TpmRandomProvider(TpmServiceRecord record) : record_(std::move(record)) {}

  foundation::Task<CryptoResult<void>> fill_random(std::span<std::uint8_t> out) const override {
    if (out.empty()) co_return CryptoResult<void>{};
    TpmServiceRecord record = record_;
    auto guard = co_await detail::lock(*record, ProviderKind::Random);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    qnl_tpm::TpmWorkerCommand command = qnl_tpm::cmd::RandomBytes{out.size()};
    auto reply = co_await qnl_tpm::call(record->tpm, std::move(command));
    if (!reply) co_return std::unexpected(CryptoError::internal(ProviderKind::Random, std::move(reply.error())));
    auto* bytes = std::get_if<qnl_tpm::resp::RandomBytes>(&*reply);
    if (bytes == nullptr) {
      co_return std::unexpected(
          CryptoError::internal(ProviderKind::Random, std::string("Unexpected worker response variant for RandomBytes")));
    }
    WipedBytes got{std::move(bytes->value)};
    if (got.bytes.size() > out.size()) got.bytes.resize(out.size());
    if (got.bytes.size() != out.size()) {
      co_return std::unexpected(CryptoError::internal(
          ProviderKind::Random, fmt::format("TPM RNG returned {} bytes, expected {}", got.bytes.size(), out.size())));
    }
    std::memcpy(out.data(), got.bytes.data(), out.size());
    co_return CryptoResult<void>{};
  }

 private:
  TpmServiceRecord record_;
};

}  // namespace

std::shared_ptr<const foundation::RandomProvider> new_tpm_random_provider(TpmServiceRecord record) {
  return std::make_shared<TpmRandomProvider>(std::move(record));
}

}  // namespace qnl_tpm_prov
