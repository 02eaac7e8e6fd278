#include "brevane/account.hpp"

#include "brevane/order.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_net/url.hpp"

namespace brevane {

// ---------------------------------------------------------------- external account binding

ProtectedHeader EabKey::protected_header(std::optional<std::string> nonce, std::string url) const {
  return ProtectedHeader::with_kid(JwsAlgorithm::Hs256, key_id_, std::move(nonce), std::move(url));
}

Task<AcmeResult<Bytes>> EabKey::sign(Bytes signing_input) const {
  const foundation::ByteView pieces[] = {signing_input};
  auto tag = qnl_aws_lc_prov::hmac_bytes(foundation::DigestAlgorithm::Sha256, key_.view(), pieces);
  if (!tag) co_return std::unexpected(AcmeError::Simple::Crypto);
  co_return std::move(*tag);
}

// ---------------------------------------------------------------- account record

ProtectedHeader AccountRecord::protected_header(std::optional<std::string> nonce, std::string url) const {
  return ProtectedHeader::with_kid(key_.algorithm, url_, std::move(nonce), std::move(url));
}

Task<AcmeResult<Bytes>> AccountRecord::sign(Bytes signing_input) const {
  co_return co_await key_.signer->sign(std::move(signing_input));
}

Task<AcmeResult<AcmeResponse>> AccountRecord::post(Payload payload, std::optional<std::string> nonce,
                                                   std::string url) const {
  co_return co_await client_->signed_post(std::move(payload), std::move(nonce), *this, std::move(url));
}

Task<AcmeResult<AcmeResponse>> AccountRecord::post_as_get(std::optional<std::string>& nonce_slot,
                                                          std::string url) const {
  std::optional<std::string> nonce = std::exchange(nonce_slot, std::nullopt);
  Payload none = Payload::none();
  auto reply = co_await post(std::move(none), std::move(nonce), std::move(url));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  nonce_slot = replay_nonce_of(reply->headers);
  co_return std::move(*reply);
}

// ---------------------------------------------------------------- account

std::optional<std::string> location_of(const qnl_net::Headers& headers, const std::string& request_url) {
  auto value = headers.get("Location");
  if (!value || value->empty() || !qnl_net::is_visible_ascii(*value)) return std::nullopt;
  // A relative Location names a resource on the server that answered; requests signed with a
  // URL taken verbatim would go nowhere.
  auto resolved = qnl_net::Url::parse(*value, request_url);
  if (!resolved) return std::nullopt;
  return resolved->href();
}

Task<AcmeResult<AcmeAccount>> AcmeAccount::create_with_signer(NewAccountRequest request, std::string directory_url,
                                                              AcmeJwk jwk, std::optional<EabKey> eab, AccountKey key,
                                                              std::unique_ptr<AcmeHttpClient> http) {
  auto client = co_await AcmeClient::from_directory(std::move(directory_url), std::move(http));
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string new_account = (*client)->directory().new_account;

  NewAccountPayload payload{std::move(request.contact), request.terms_of_service_agreed, request.only_return_existing,
                            std::nullopt};
  if (eab) {
    auto jwk_json = qnl_wire::encode_json(jwk);
    if (!jwk_json) co_return std::unexpected(AcmeError::json(std::move(jwk_json.error())));
    ProtectedHeader header = eab->protected_header(std::nullopt, new_account);
    std::optional<std::string> binding_payload(std::move(*jwk_json));
    auto binding = co_await build_jws(std::move(header), std::move(binding_payload), *eab);
    if (!binding) co_return std::unexpected(std::move(binding.error()));
    payload.external_account_binding = std::move(*binding);
  }

  Payload body = Payload::of(payload);
  std::optional<std::string> fresh_nonce;
  auto reply = co_await (*client)->signed_post(std::move(body), std::move(fresh_nonce), *key.signer, new_account);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto url = location_of(reply->headers, new_account);
  auto checked = co_await check_response(std::move(*reply));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  if (!url) co_return std::unexpected(AcmeError::missing_data("failed to get account URL"));
  co_return AcmeAccount(std::make_shared<const AccountRecord>(std::move(*url), std::move(key), std::move(*client)));
}

Task<AcmeResult<AcmeAccount>> AcmeAccount::attach_signer(std::string account_url, AccountKey key,
                                                         std::string directory_url,
                                                         std::unique_ptr<AcmeHttpClient> http) {
  auto client = co_await AcmeClient::from_directory(std::move(directory_url), std::move(http));
  if (!client) co_return std::unexpected(std::move(client.error()));
  co_return AcmeAccount(std::make_shared<const AccountRecord>(std::move(account_url), std::move(key), std::move(*client)));
}

Task<AcmeResult<AcmeOrder>> AcmeAccount::load_order(std::string order_url) const {
  Payload none = Payload::none();
  std::optional<std::string> fresh_nonce;
  auto reply = co_await record_->post(std::move(none), std::move(fresh_nonce), order_url);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::optional<std::string> nonce = replay_nonce_of(reply->headers);
  auto state = co_await read_json_response<OrderState>(std::move(*reply));
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return AcmeOrder(std::move(order_url), std::move(*state), std::move(nonce), record_);
}

}  // namespace brevane
