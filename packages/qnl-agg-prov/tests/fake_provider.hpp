#pragma once
// A key provider made to order for the aggregate's tests: its description, what creation answers,
// what listing answers; it records every call by name and the creation requests it received.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/key_provider.hpp"
#include "qnl_agg_prov/keyprov2.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace agg_test {

using foundation::KeyProviderError;
using foundation::KeyProviderResult;
using foundation::Task;
using qnl_runtime_testing::await;

struct Received {
  foundation::CreateKeyRequest request;
  bool had_secrets = false;
  std::string pin;  // the PIN the provider was handed, when any
};

class FakeProvider final : public foundation::KeyProvider2 {
 public:
  // `scheme` names its keys ("tpm", "aws-lc"); `id` is what info reports.
  FakeProvider(std::string scheme, std::string id) : scheme_(std::move(scheme)) { info_.id = std::move(id); }

  // Set up before use.
  foundation::ProviderInfo info_;
  std::optional<KeyProviderError> info_error;
  std::optional<KeyProviderError> create_error;
  std::optional<KeyProviderError> list_error;
  std::vector<std::string> listed;  // key ids list_keys answers

  std::vector<std::string> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  std::vector<Received> received() const {
    std::lock_guard g(m_);
    return received_;
  }
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls()) n += c == call;
    return n;
  }

  std::string_view id() const override { return info_.id; }
  Task<KeyProviderResult<foundation::ProviderInfo>> info() const override {
    note("info");
    if (info_error) co_return std::unexpected(*info_error);
    co_return info_;
  }
  Task<KeyProviderResult<foundation::CreateKeyResult>> create_key(foundation::CreateKeyRequest request,
                                                                  foundation::UsageSecrets secrets,
                                                                  std::optional<foundation::AuthorizationPolicy>,
                                                                  std::optional<foundation::ProviderData>) const override {
    note("create_key");
    {
      std::lock_guard g(m_);
      Received r{request, secrets.has_secrets(), {}};
      if (auto pin = foundation::pin_from_usage_secrets(secrets)) r.pin = std::string(pin->view().begin(), pin->view().end());
      received_.push_back(std::move(r));
    }
    if (create_error) co_return std::unexpected(*create_error);
    foundation::CreateKeyResult out;
    out.info = key(scheme_ + "://key?id=new");
    co_return out;
  }
  Task<KeyProviderResult<foundation::AttestationEvidence>> attest(std::string_view,
                                                                  foundation::AttestationRequest) const override {
    note("attest");
    co_return foundation::AttestationEvidence{};
  }
  Task<KeyProviderResult<foundation::KeyInfo>> get_key(std::string_view key_id) const override {
    note("get_key");
    co_return key(std::string(key_id));
  }
  Task<KeyProviderResult<std::vector<foundation::KeyInfo>>> list_keys() const override {
    note("list_keys");
    if (list_error) co_return std::unexpected(*list_error);
    std::vector<foundation::KeyInfo> out;
    for (const auto& k : listed) out.push_back(key(k));
    co_return out;
  }
  Task<KeyProviderResult<foundation::Signature>> sign(std::string_view, const foundation::UsageSecrets&,
                                                      foundation::SigningAlgorithm, foundation::ByteView) const override {
    note("sign");
    const foundation::Bytes raw = {1, 2, 3};
    co_return foundation::signature_from_raw(raw);
  }
  Task<KeyProviderResult<foundation::KeyInfo>> set_label(std::string_view key_id,
                                                         std::optional<std::string>) const override {
    note("set_label");
    co_return key(std::string(key_id));
  }
  Task<KeyProviderResult<foundation::KeyInfo>> delete_key(std::string_view key_id) const override {
    note("delete_key");
    if (key_id.find("missing") != std::string_view::npos) co_return std::unexpected(KeyProviderError::key_not_found(std::string(key_id)));
    co_return key(std::string(key_id));
  }
  Task<KeyProviderResult<void>> put_symmetric_key(std::string_view, foundation::SymmetricKeyType,
                                                  foundation::SecretBytes) const override {
    note("put_symmetric_key");
    co_return KeyProviderResult<void>{};
  }
  Task<KeyProviderResult<std::optional<foundation::SecretBytes>>> get_symmetric_key(
      std::string_view, foundation::SymmetricKeyType) const override {
    note("get_symmetric_key");
    co_return std::optional<foundation::SecretBytes>{};
  }
  Task<KeyProviderResult<bool>> has_symmetric_key(std::string_view, foundation::SymmetricKeyType) const override {
    note("has_symmetric_key");
    co_return true;
  }
  Task<KeyProviderResult<foundation::KeyInfo>> import_key(foundation::ImportKeyRequest) const override {
    note("import_key");
    co_return key(scheme_ + "://key?id=imported");
  }

 private:
  static foundation::KeyInfo key(std::string id) {
    foundation::KeyInfo k{foundation::EccPublicKey{}, std::move(id), std::nullopt, std::nullopt, {}, {}, {}};
    return k;
  }
  void note(std::string call) const {
    std::lock_guard g(m_);
    calls_.push_back(std::move(call));
  }
  std::string scheme_;
  mutable std::mutex m_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<Received> received_;
};

inline std::shared_ptr<FakeProvider> fake_tpm() {
  auto p = std::make_shared<FakeProvider>("tpm", "com.quennel.tpm.key-provider-v2");
  p->info_.key_types = {foundation::KeyType::EccP256, foundation::KeyType::EccP384};
  return p;
}
inline std::shared_ptr<FakeProvider> fake_software() {
  auto p = std::make_shared<FakeProvider>("aws-lc", "com.quennel.aws-lc.key-provider-v2");
  p->info_.name = "AWS-LC";
  p->info_.version = "1.0";
  return p;
}
inline std::shared_ptr<FakeProvider> fake_ase() { return std::make_shared<FakeProvider>("ase", "com.example.ase.key-provider-v2"); }
inline std::shared_ptr<FakeProvider> fake_cng() { return std::make_shared<FakeProvider>("cng", "com.example.cng.key-provider-v2"); }

inline qnl_agg_prov::ProviderSlot slot(const std::shared_ptr<FakeProvider>& p) { return {p, std::nullopt}; }

// The aggregate over the given fakes (null: an empty slot).
inline qnl_agg_prov::AggregateKeyProvider2 aggregate(std::shared_ptr<FakeProvider> tpm, std::shared_ptr<FakeProvider> software,
                                                     std::shared_ptr<FakeProvider> ase = nullptr,
                                                     std::shared_ptr<FakeProvider> cng = nullptr,
                                                     qnl_agg_prov::AggregateConfig config = qnl_agg_prov::callers_aggregate_config()) {
  return qnl_agg_prov::AggregateKeyProvider2(std::move(config), slot(tpm), slot(ase), slot(software), slot(cng));
}

inline foundation::CreateKeyRequest request(foundation::KeyType type, foundation::KeyLocation location,
                                            std::optional<std::vector<foundation::KeyExtension>> extensions = std::nullopt) {
  foundation::CreateKeyRequest r;
  r.key_type = type;
  r.location = location;
  r.extensions = std::move(extensions);
  return r;
}

inline foundation::KeyExtension selection(std::string mode) {
  return {std::string(foundation::kKeyCreateSelectionExtension), qnl_wire::JsonValue::Object{{"mode", std::move(mode)}}, false};
}
inline foundation::KeyExtension strategy(std::string s) {
  return {std::string(foundation::kTpmPrimaryStrategyExtension), qnl_wire::JsonValue::Object{{"strategy", std::move(s)}}, false};
}

template <class T>
std::string error_text(const KeyProviderResult<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

}  // namespace agg_test
