#pragma once
// A first-generation key provider made to order for the first-generation aggregate's tests: its
// description, what creation and listing answer; it records every call by name and the creation
// specifications it received.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/key_provider.hpp"

namespace agg_test {

class FakeProviderV1 final : public foundation::KeyProvider {
 public:
  using Error = foundation::KeyProviderV1Error;
  template <class T>
  using Result = foundation::KeyProviderV1Result<T>;

  explicit FakeProviderV1(std::string id) { info_.id = std::move(id); }

  foundation::ProviderInfoV1 info_;
  std::optional<Error> info_error;
  std::optional<Error> create_error;
  std::optional<Error> list_error;
  std::vector<std::string> listed;

  std::vector<std::string> calls() const {
    std::lock_guard g(m_);
    return calls_;
  }
  std::vector<foundation::KeySpec> specs() const {
    std::lock_guard g(m_);
    return specs_;
  }

  foundation::Task<Result<foundation::ProviderInfoV1>> info() const override {
    note("info");
    if (info_error) co_return std::unexpected(*info_error);
    co_return info_;
  }
  foundation::Task<Result<foundation::CreateKeyResultV1>> create_key(foundation::KeySpec spec, foundation::KeyCreationContext,
                                                                     foundation::UsageSecrets,
                                                                     std::optional<std::vector<foundation::KeyExtensionRequest>>,
                                                                     std::optional<foundation::ProviderData>) const override {
    note("create_key");
    {
      std::lock_guard g(m_);
      specs_.push_back(spec);
    }
    if (create_error) co_return std::unexpected(*create_error);
    foundation::CreateKeyResultV1 r;
    r.info.key_id = info_.id + "://made";
    co_return r;
  }
  foundation::Task<Result<foundation::KeyInfo>> delete_key(std::string_view key_id,
                                                           std::optional<foundation::ProviderData>) const override {
    note("delete_key");
    co_return key(key_id);
  }
  foundation::Task<Result<foundation::KeyInfo>> get_key(std::string_view key_id) const override {
    note("get_key");
    co_return key(key_id);
  }
  foundation::Task<Result<std::vector<foundation::KeyInfo>>> list_keys() const override {
    note("list_keys");
    if (list_error) co_return std::unexpected(*list_error);
    std::vector<foundation::KeyInfo> out;
    for (const auto& k : listed) out.push_back(key(k));
    co_return out;
  }
  foundation::Task<Result<foundation::Signature>> sign(std::string_view, const foundation::UsageSecrets&,
                                                       foundation::SigningAlgorithm, foundation::ByteView) const override {
    note("sign");
    co_return foundation::signature_from_raw(foundation::Bytes{1, 2});
  }
  foundation::Task<Result<void>> put_certificates(std::string_view, std::optional<qnl_wire::JsonValue>,
                                                  std::optional<foundation::ProviderData>,
                                                  std::optional<foundation::KeyCertificate>) const override {
    note("put_certificates");
    co_return Result<void>{};
  }

 private:
  static foundation::KeyInfo key(std::string_view id) {
    foundation::KeyInfo k;
    k.key_id = std::string(id);
    return k;
  }
  void note(std::string c) const {
    std::lock_guard g(m_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex m_;
  mutable std::vector<std::string> calls_;
  mutable std::vector<foundation::KeySpec> specs_;
};

}  // namespace agg_test
