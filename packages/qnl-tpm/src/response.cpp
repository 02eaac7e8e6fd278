#include "qnl_tpm/response.hpp"

#include <array>

#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm {

namespace {
constexpr std::array<std::string_view, 35> kNames = {
    "RandomBytes", "Signature", "PrimaryCreated", "ObjectLoaded", "SigningChildCreated", "ReadPublicName",
    "ExternalLoaded", "Sealed", "Unsealed", "PcrRead", "TpmInfo", "SupportedDigestAlgorithms",
    "SupportedEccCurves", "NvData", "QuoteBundle", "CertifyBundle", "AkCreated", "Flushed",
    "CredentialActivated", "MakeCredentialBuilt", "PolicySignedSessionStarted", "Verified", "PolicyDigest",
    "DigestBytes", "HmacBytes", "SymmetricBytes", "PersistentExists", "SrkSlotConflict",
    "PersistentNotFound", "PersistentHandles", "PolicySecretExecuted", "PolicyAuthValueExecuted",
    "EkPolicyDigestComputed", "CredentialActivatedWithPolicy", "EcdhPoint"};
static_assert(kNames.size() == std::variant_size_v<TpmWorkerResponse>);

template <class T>
concept HasValue = requires(const T& t) { t.value; };
}  // namespace

std::string_view name(const TpmWorkerResponse& r) { return kNames.at(r.index()); }

void resp::render(DiagWriter& w, const TpmWorkerResponse& r) {
  const std::string_view n = name(r);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, resp::ReadPublicName>) {
          w.record(n).field("public", v.public_area).field("name", v.name).finish();
        } else if constexpr (std::is_same_v<T, resp::PcrRead>) {
          w.record(n).field("update_counter", v.update_counter).field("values", v.values).finish();
        } else if constexpr (std::is_same_v<T, resp::AkCreated>) {
          w.record(n).field("handle", v.handle).field("public", v.public_area).finish();
        } else if constexpr (std::is_same_v<T, resp::MakeCredentialBuilt>) {
          w.record(n).field("id_object", v.id_object).field("enc_secret", v.enc_secret).finish();
        } else if constexpr (std::is_same_v<T, resp::PolicySignedSessionStarted>) {
          w.record(n).field("id", v.id).field("nonce_tpm", v.nonce_tpm).field("policy_digest", v.policy_digest).finish();
        } else if constexpr (std::is_same_v<T, resp::PersistentExists>) {
          w.record(n).field("handle", v.handle).field("public", v.public_area).field("name", v.name).finish();
        } else if constexpr (std::is_same_v<T, resp::SrkSlotConflict>) {
          w.record(n).field("handle", v.handle).field("description", v.description).finish();
        } else if constexpr (std::is_same_v<T, resp::EkPolicyDigestComputed>) {
          w.record(n).field("digest", v.digest).finish();
        } else if constexpr (HasValue<T>) {
          w.tuple(n).entry(v.value).finish();
        } else {
          w.raw(n);
        }
      },
      r);
}

std::string render(const TpmWorkerResponse& r) {
  DiagWriter w;
  render(w, r);
  return w.take();
}

qnl_error::Error unexpected_response(std::string_view prefix, const TpmWorkerResponse& r) {
  return qnl_error::Error(std::string(prefix) + render(r));
}

}  // namespace qnl_tpm
