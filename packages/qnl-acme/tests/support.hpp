#pragma once
// What the ACME key tests share: a runtime, a software key provider in a private folder, a
// provider that forwards to another one unless told to answer a call itself, and checks made by
// OpenSSL (a JWS signature over its input; `openssl` on the command line).

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "foundation/public_key.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace acme_key_test {

using foundation::Bytes;
using foundation::ByteView;
using foundation::KeyProviderResult;
using foundation::Task;

using qnl_runtime_testing::await;
using qnl_runtime_testing::runtime;

inline Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A software key provider whose store lives with the test.
struct SoftwareKeys {
  qnl_platform_testing::TempDir dir{"qnl-acme"};
  std::shared_ptr<const foundation::KeyProvider2> provider = [this] {
    auto p = await(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir.path() / "seal.key"));
    if (!p) throw std::runtime_error("software key provider: " + p.error().report());
    return std::shared_ptr<const foundation::KeyProvider2>(*p);
  }();

  foundation::KeyInfo create(foundation::KeyType type) const {
    foundation::CreateKeyRequest req;
    req.key_type = type;
    auto r = await(provider->create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
    if (!r) throw std::runtime_error("create key: " + foundation::to_string(r.error()));
    return r->info;
  }
};

// Forwards every call to `inner`; `sign_answer` / `key_answer`, when set, answer those calls
// instead. Counts the calls of get_key and sign.
class ForwardingProvider final : public foundation::KeyProvider2 {
 public:
  explicit ForwardingProvider(std::shared_ptr<const foundation::KeyProvider2> inner) : inner_(std::move(inner)) {}

  std::function<KeyProviderResult<foundation::Signature>()> sign_answer;
  std::function<KeyProviderResult<foundation::KeyInfo>()> key_answer;
  mutable std::atomic<int> get_key_calls{0};
  mutable std::atomic<int> sign_calls{0};

  std::string_view id() const override { return inner_->id(); }
  Task<KeyProviderResult<foundation::ProviderInfo>> info() const override { return inner_->info(); }
  Task<KeyProviderResult<foundation::CreateKeyResult>> create_key(
      foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
      std::optional<foundation::AuthorizationPolicy> policy,
      std::optional<foundation::ProviderData> provider_data) const override {
    return inner_->create_key(std::move(request), std::move(secrets), std::move(policy), std::move(provider_data));
  }
  Task<KeyProviderResult<foundation::AttestationEvidence>> attest(std::string_view key_id,
                                                                  foundation::AttestationRequest request) const override {
    return inner_->attest(key_id, std::move(request));
  }
  Task<KeyProviderResult<foundation::KeyInfo>> get_key(std::string_view key_id) const override {
    ++get_key_calls;
    if (key_answer) return ready(key_answer());
    return inner_->get_key(key_id);
  }
  Task<KeyProviderResult<std::vector<foundation::KeyInfo>>> list_keys() const override { return inner_->list_keys(); }
  Task<KeyProviderResult<foundation::Signature>> sign(std::string_view key_id, const foundation::UsageSecrets& secrets,
                                                      foundation::SigningAlgorithm algorithm,
                                                      ByteView message) const override {
    ++sign_calls;
    if (sign_answer) return ready(sign_answer());
    return inner_->sign(key_id, secrets, algorithm, message);
  }
  Task<KeyProviderResult<foundation::KeyInfo>> set_label(std::string_view key_id,
                                                         std::optional<std::string> label) const override {
    return inner_->set_label(key_id, std::move(label));
  }
  Task<KeyProviderResult<foundation::KeyInfo>> delete_key(std::string_view key_id) const override {
    return inner_->delete_key(key_id);
  }

 private:
  template <class T>
  static Task<T> ready(T value) {
    co_return value;
  }
  std::shared_ptr<const foundation::KeyProvider2> inner_;
};

// Whether OpenSSL verifies a JWS signature (r || s) over `input` with the key of `spki`.
inline bool openssl_verifies_jws(const Bytes& spki, const Bytes& input, const Bytes& jws, bool sha384) {
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (key == nullptr) return false;
  const std::size_t w = jws.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(jws.data(), static_cast<int>(w), nullptr),
                 BN_bin2bn(jws.data() + w, static_cast<int>(w), nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, sha384 ? EVP_sha384() : EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len), input.data(), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

// Whether s is at most (n - 1) / 2, by OpenSSL's big numbers.
inline bool is_low_s(ByteView s, ByteView order) {
  BIGNUM* v = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
  BIGNUM* half = BN_bin2bn(order.data(), static_cast<int>(order.size()), nullptr);
  BN_rshift1(half, half);
  const bool low = BN_cmp(v, half) <= 0;
  BN_free(half);
  BN_free(v);
  return low;
}

inline std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// `openssl req -verify -noout -text` of a DER request, with its messages.
inline std::string openssl_req_text(const std::filesystem::path& folder, const Bytes& der) {
  write_bytes(folder / "req.der", der);
  return run_shell("openssl req -inform DER -in '" + (folder / "req.der").string() + "' -verify -noout -text");
}

}  // namespace acme_key_test
