#pragma once
// ACME test servers and keys for tests of the ACME client and of what is built on it.
//
// `Pebble` runs Debian's pebble on free loopback ports with a private config and folder: a
// self-signed TLS certificate for 127.0.0.1 and localhost made with openssl, every challenge
// valid at once, no authorization reuse, a DNS server address nobody answers on. Options turn on
// external account binding (key id `kEabKeyId`, key `eab_hmac_key()`) and the rejection of a share
// of good nonces. Stopped and its folder removed on destruction. Failures throw
// std::runtime_error with pebble's output.
//
//   auto pebble = brevane_testing::Pebble::start();
//   brevane::NetClientOptions o;
//   o.root_ca_pem = pebble.tls_certificate_pem();
//   auto http = brevane::net_acme_http_client(std::move(o));
//   auto client = co_await brevane::AcmeClient::from_directory(pebble.directory_url(), std::move(*http));
//
// `SoftwareSigner` is an ES256 or ES384 account key held in memory (OpenSSL), signing in JWK form,
// for tests that need no key provider.
//
// A library's tests use them with `TEST_DEPS brevane_testing`; tests that start pebble go in files
// named *_e2e_test.cpp.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "brevane/jws.hpp"

namespace brevane_testing {

struct PebbleOptions {
  bool eab_required = false;
  // Share of good nonces refused with badNonce, in percent.
  int nonce_reject_percent = 0;
};

class Pebble {
 public:
  static constexpr std::string_view kEabKeyId = "kid-1";

  static Pebble start(PebbleOptions options = {});
  Pebble(Pebble&& o) noexcept;
  Pebble& operator=(Pebble&&) = delete;
  ~Pebble();

  // "https://127.0.0.1:<port>/dir"
  std::string directory_url() const;
  std::uint16_t port() const { return port_; }
  // The management port (HTTPS with the same certificate): "/roots/0" is the issuing root.
  std::uint16_t management_port() const { return management_port_; }
  // The certificate pebble serves (its own root), as a file and as PEM text.
  std::filesystem::path tls_certificate_path() const { return folder_ / "tls-cert.pem"; }
  std::filesystem::path tls_key_path() const { return folder_ / "tls-key.pem"; }
  std::string tls_certificate_pem() const;
  // The HMAC key configured for `kEabKeyId`, in unpadded base64url.
  const std::string& eab_hmac_key() const { return eab_key_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  Pebble() = default;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::uint16_t management_port_ = 0;
  pid_t pid_ = -1;
  std::string eab_key_;
};

// A private folder for a test's files, removed on destruction.
class TempFolder {
 public:
  TempFolder();
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  // Keeps the folder: the caller removes it.
  std::filesystem::path release() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

// A self-signed certificate for `subject_alt_names` ("DNS:localhost,IP:127.0.0.1") made with
// openssl: "<name>-cert.pem" and "<name>-key.pem" in `folder`; the certificate's path.
std::filesystem::path make_self_signed_certificate(const std::filesystem::path& folder, const std::string& name,
                                                   const std::string& subject_alt_names);

std::string read_text_file(const std::filesystem::path& path);

class SoftwareSigner final : public brevane::JwsSigner {
 public:
  // A fresh P-256 (ES256) or P-384 (ES384) key.
  static std::shared_ptr<SoftwareSigner> generate(brevane::JwsAlgorithm algorithm);
  ~SoftwareSigner() override;

  brevane::JwsAlgorithm algorithm() const { return algorithm_; }
  const brevane::AcmeJwk& jwk() const { return jwk_; }
  // JWK form: {"alg", "jwk", "nonce", "url"}.
  brevane::ProtectedHeader protected_header(std::optional<std::string> nonce, std::string url) const override;
  // r and s, each padded to the curve's size.
  brevane::Task<brevane::AcmeResult<brevane::Bytes>> sign(brevane::Bytes signing_input) const override;
  // Checks a signature made by `sign` over `input`.
  bool verify(const brevane::Bytes& input, const brevane::Bytes& signature) const;
  // Signatures made so far.
  int signature_count() const { return count_.load(); }

  struct Key;

 private:
  SoftwareSigner() = default;
  brevane::JwsAlgorithm algorithm_ = brevane::JwsAlgorithm::Es256;
  brevane::AcmeJwk jwk_;
  std::unique_ptr<Key> key_;
  mutable std::atomic<int> count_{0};
};

}  // namespace brevane_testing
