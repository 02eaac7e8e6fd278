#pragma once
// ACME accounts: registration with a key the caller holds (optionally bound to an account at the
// CA by an external account binding), re-attachment of a known account URL, and the account's
// signed requests, which carry the account URL as "kid".
//
//   brevane::AccountKey key{signer, brevane::JwsAlgorithm::Es256, "acme-account-..."};
//   brevane::NewAccountRequest req{{}, true, false};
//   auto account = co_await brevane::AcmeAccount::create_with_signer(
//       std::move(req), directory_url, jwk, std::move(eab), key, std::move(http));
//   // later, from the stored URL:
//   auto again = co_await brevane::AcmeAccount::attach_signer(account->url(), key, directory_url, std::move(http2));
//   std::optional<std::string> nonce;
//   auto order = co_await again->record().fetch<brevane::OrderState>(nonce, order_url);
//
// The client stores nothing: the caller keeps the account URL and what identifies the key.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevane/client.hpp"
#include "brevane/jws.hpp"
#include "foundation/secret_bytes.hpp"

namespace brevane {

class AcmeOrder;

// The external account binding key: the CA's key id and the HMAC-SHA256 key (any length). As a
// signer it gives headers {"alg":"HS256","kid":<key id>,...} and 32-byte tags.
class EabKey final : public JwsSigner {
 public:
  EabKey(std::string key_id, std::span<const std::uint8_t> key) : key_id_(std::move(key_id)), key_(key) {}
  EabKey(EabKey&&) = default;
  EabKey& operator=(EabKey&&) = default;

  const std::string& key_id() const { return key_id_; }
  ProtectedHeader protected_header(std::optional<std::string> nonce, std::string url) const override;
  Task<AcmeResult<Bytes>> sign(Bytes signing_input) const override;

 private:
  std::string key_id_;
  foundation::SecretBytes key_;
};

// The account key as the client holds it: the caller's signer, its algorithm, and a reference
// text kept with it for the caller (the client never reads it).
struct AccountKey {
  std::shared_ptr<const JwsSigner> signer;
  JwsAlgorithm algorithm = JwsAlgorithm::Es256;
  std::string key_ref;
};

// What the newAccount request asks for.
struct NewAccountRequest {
  std::vector<std::string> contact;
  bool terms_of_service_agreed = false;
  bool only_return_existing = false;
};

// One account: its URL, key and client; never changes. Signs with "kid" = the account URL.
class AccountRecord final : public JwsSigner {
 public:
  AccountRecord(std::string url, AccountKey key, std::shared_ptr<const AcmeClient> client)
      : url_(std::move(url)), key_(std::move(key)), client_(std::move(client)) {}

  const std::string& url() const { return url_; }
  const AccountKey& key() const { return key_; }
  const AcmeClient& client() const { return *client_; }
  const std::shared_ptr<const AcmeClient>& shared_client() const { return client_; }

  ProtectedHeader protected_header(std::optional<std::string> nonce, std::string url) const override;
  // The caller's signer's signature, or its error unchanged.
  Task<AcmeResult<Bytes>> sign(Bytes signing_input) const override;

  // `AcmeClient::signed_post` signed by this account.
  Task<AcmeResult<AcmeResponse>> post(Payload payload, std::optional<std::string> nonce, std::string url) const;

  // A POST-as-GET that keeps `nonce_slot` current: the slot's nonce is used (and the slot
  // emptied), the reply's Replay-Nonce put back before the body is checked, then the body read
  // as T. A failed request leaves the slot empty.
  template <class T>
  Task<AcmeResult<T>> fetch(std::optional<std::string>& nonce_slot, std::string url) const {
    auto reply = co_await post_as_get(nonce_slot, std::move(url));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return co_await read_json_response<T>(std::move(*reply));
  }

 private:
  Task<AcmeResult<AcmeResponse>> post_as_get(std::optional<std::string>& nonce_slot, std::string url) const;

  std::string url_;
  AccountKey key_;
  std::shared_ptr<const AcmeClient> client_;
};

// A handle to an account record; copies (and orders made through them) share the record.
class AcmeAccount {
 public:
  // Registers (or finds, for a key the server knows) the account of `key`: directory, the binding
  // when `eab` is given (HS256 over `jwk`, no nonce, url = newAccount), then the newAccount POST
  // signed by the caller's signer in JWK form. The account URL is the reply's Location, resolved
  // against the newAccount URL; a reply without a usable one fails with "missing data: failed to
  // get account URL". 200 (existing account) and 201 (new) are alike.
  static Task<AcmeResult<AcmeAccount>> create_with_signer(NewAccountRequest request, std::string directory_url,
                                                          AcmeJwk jwk, std::optional<EabKey> eab, AccountKey key,
                                                          std::unique_ptr<AcmeHttpClient> http);

  // The account at `account_url` with `key`, after reading the directory; nothing is sent to
  // the account URL.
  static Task<AcmeResult<AcmeAccount>> attach_signer(std::string account_url, AccountKey key,
                                                     std::string directory_url, std::unique_ptr<AcmeHttpClient> http);

  explicit AcmeAccount(std::shared_ptr<const AccountRecord> record) : record_(std::move(record)) {}

  const std::string& url() const { return record_->url(); }
  const AccountRecord& record() const { return *record_; }
  const std::shared_ptr<const AccountRecord>& shared_record() const { return record_; }

  // Reopens the order at `order_url`: a POST-as-GET with a fresh nonce, the reply's Replay-Nonce
  // kept as the order's next nonce, the body read as an order.
  Task<AcmeResult<AcmeOrder>> load_order(std::string order_url) const;

  // Places an order (signed POST to newOrder with a fresh nonce). The order URL is the reply's
  // Location resolved against the newOrder URL. Checked in this order: the reply (a problem
  // document is the failure), the echoed "replaces" ("replaces field mismatch: expected ...,
  // found ..."), the Location ("missing data: no order URL found"). A request with "replaces"
  // to a server without renewalInfo fails with "ACME server does not support: ACME renewal
  // information (ARI)" and sends nothing.
  Task<AcmeResult<AcmeOrder>> new_order(NewOrderRequest request) const;

 private:
  std::shared_ptr<const AccountRecord> record_;
};

// The account URL of a newAccount (or the order URL of a newOrder) reply: the first Location
// value when it is non-empty visible ASCII (tabs allowed), resolved against `request_url`.
std::optional<std::string> location_of(const qnl_net::Headers& headers, const std::string& request_url);

}  // namespace brevane
