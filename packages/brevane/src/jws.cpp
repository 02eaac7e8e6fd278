#include "brevane/jws.hpp"

namespace brevane {

namespace {
std::string b64(std::string_view text) {
  return qnl_wire::base64url_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
}  // namespace

qnl_runtime::Task<AcmeResult<SignedBody>> build_jws(ProtectedHeader header, std::optional<std::string> payload_json,
                                                    const JwsSigner& signer) {
  auto header_json = qnl_wire::encode_json(header);
  if (!header_json) co_return std::unexpected(AcmeError::json(std::move(header_json.error())));
  SignedBody body;
  body.protected_ = b64(*header_json);
  if (payload_json) body.payload = b64(*payload_json);
  const std::string input = body.protected_ + "." + body.payload;
  Bytes signing_input(input.begin(), input.end());
  auto signature = co_await signer.sign(std::move(signing_input));
  if (!signature) co_return std::unexpected(std::move(signature.error()));
  body.signature = qnl_wire::base64url_encode(*signature);
  co_return body;
}

}  // namespace brevane
