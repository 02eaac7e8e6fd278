// Signing child keys: the policy bound into the key, its public template, and TPM2_Create under
// the parent.

#include <chrono>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/policy_session.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {

constexpr TPMA_OBJECT kChildAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                                         TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_NODA | TPMA_OBJECT_SIGN_ENCRYPT;
static_assert(kChildAttributes == 0x00040432);

// What the policy stage gives the key.
struct ChildAuthorization {
  std::optional<SecretBytes> policy_digest;
  std::optional<SecretBytes> auth_value;
  bool user_with_auth = true;
};

// The authorization value the policy carries, if any.
const std::optional<SecretBytes>* auth_value_of(const KeyPolicy& policy) {
  static const std::optional<SecretBytes> none;
  return std::visit(
      [](const auto& v) -> const std::optional<SecretBytes>* {
        if constexpr (requires { v.auth_value.has_value(); }) {
          return &v.auth_value;
        } else {
          return &none;
        }
      },
      policy.value);
}

// What can be refused without the TPM is refused before any TPM command.
qnl_error::Result<void> check_request(const KeyPolicy& policy) {
  constexpr std::size_t kMax = sizeof(TPM2B_DIGEST::buffer);
  if (const auto* a = std::get_if<KeyPolicy::AuthValue>(&policy.value); a != nullptr && a->auth_value.size() > kMax) {
    return std::unexpected(wrong_size());
  }
  if (const auto& a = *auth_value_of(policy); a && a->size() > kMax) return std::unexpected(wrong_size());
  if (const auto* p = std::get_if<KeyPolicy::PolicySignedPrecomputed>(&policy.value);
      p != nullptr && p->policy_digest.size() > kMax) {
    return std::unexpected(wrong_size());
  }
  if (const auto* p = std::get_if<KeyPolicy::PolicyCommandCode>(&policy.value); p != nullptr && p->allowed_commands.empty()) {
    return std::unexpected(qnl_error::Error("PolicyCommandCode requires at least one command"));
  }
  if (const auto* p = std::get_if<KeyPolicy::PolicyOr>(&policy.value); p != nullptr) {
    const std::size_t n = p->branches.size();
    if (n < 2) return std::unexpected(qnl_error::Error("PolicyOR requires at least 2 branches, got " + std::to_string(n)));
    if (n > 8) return std::unexpected(qnl_error::Error("PolicyOR supports max 8 branches, got " + std::to_string(n)));
    for (const auto& b : p->branches) {
      if (b.size() > kMax) return std::unexpected(wrong_size());
    }
  }
  return {};
}

qnl_error::Result<ChildAuthorization> policy_stage(TpmWorkerState& state, const SigningChildRequest& request) {
  ChildAuthorization out;
  auto with_digest = [&](qnl_error::Result<SecretBytes> digest) -> qnl_error::Result<void> {
    if (!digest) return std::unexpected(std::move(digest.error()));
    out.policy_digest = std::move(*digest);
    return {};
  };
  qnl_error::Result<void> done = std::visit(
      [&](const auto& v) -> qnl_error::Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KeyPolicy::None>) {
          return {};
        } else if constexpr (std::is_same_v<T, KeyPolicy::AuthValue>) {
          out.auth_value = v.auth_value;
          return {};
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicySigned>) {
          // The digest PolicySignedSignDigest's session reaches with this signer, computed as
          // StartPolicySignedSession computes it, in a session of the key's name algorithm.
          TLOG_DEBUG(kCmdTarget, "Using PolicySigned with authorizing key");
          auto hash = to_tpm_hash_algorithm(request.name_alg);
          if (!hash) return std::unexpected(qnl_error::Error(hash.error()));
          return with_digest(compute_policy_signed_digest(state, v.authorizing_public_key.value, *hash));
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicySignedPrecomputed>) {
          out.policy_digest = v.policy_digest;
          return {};
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicyCommandCode>) {
          out.auth_value = v.auth_value;
          return with_digest(compute_policy_command_code_digest(state, v.allowed_commands, v.auth_value.has_value()));
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicyOr>) {
          out.auth_value = v.auth_value;
          return with_digest(compute_policy_or_digest(state, v.branches));
        } else {
          out.auth_value = v.auth_value;
          return with_digest(compute_policy_pcr_digest(state, v.pcr_selection.value, v.auth_value.has_value()));
        }
      },
      request.policy.value);
  if (!done) return std::unexpected(std::move(done.error()));
  // userWithAuth lets the authorization value alone authorize the key: set when there is no
  // policy, or when the policy comes with a value; a PolicyOR key asks for its value through its
  // branches only.
  const bool is_or = std::holds_alternative<KeyPolicy::PolicyOr>(request.policy.value);
  out.user_with_auth = !out.policy_digest.has_value() || (out.auth_value.has_value() && !is_or);
  return out;
}

}  // namespace

qnl_error::Result<TPMT_PUBLIC> signing_child_template(const SigningChildRequest& request,
                                                      const std::optional<SecretBytes>& policy_digest,
                                                      bool user_with_auth) {
  using S = SignatureAlgorithm;
  auto name_alg = to_tpm_hash_algorithm(request.name_alg);
  if (!name_alg) return std::unexpected(qnl_error::Error(name_alg.error()));
  auto digest = digest_algorithm(request.signing_alg);
  if (!digest) return std::unexpected(qnl_error::Error("Unsupported signing algorithm: " + digest.error()));
  auto scheme_hash = to_tpm_hash_algorithm(*digest);
  if (!scheme_hash) return std::unexpected(qnl_error::Error(scheme_hash.error()));

  TPMT_PUBLIC t{};
  t.nameAlg = tpm_alg_id(*name_alg);
  t.objectAttributes = kChildAttributes | (user_with_auth ? TPMA_OBJECT_USERWITHAUTH : 0);
  if (policy_digest) {
    if (auto ok = fill_tpm2b(t.authPolicy.size, t.authPolicy.buffer, policy_digest->view()); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  switch (request.signing_alg) {
    case S::RsaWithSha256:
    case S::RsaWithSha384:
    case S::RsaWithSha512: {
      const std::uint16_t bits = request.rsa_key_bits.value_or(2048);
      if (bits != 1024 && bits != 2048 && bits != 3072 && bits != 4096) {
        return std::unexpected(qnl_error::Error("Unsupported RSA key size: " + std::to_string(bits)));
      }
      t.type = TPM2_ALG_RSA;
      auto& d = t.parameters.rsaDetail;
      d.symmetric.algorithm = TPM2_ALG_NULL;
      d.scheme.scheme = TPM2_ALG_RSASSA;
      d.scheme.details.rsassa.hashAlg = tpm_alg_id(*scheme_hash);
      d.keyBits = bits;
      d.exponent = 0;
      break;
    }
    case S::EcdsaWithSha256:
    case S::EcdsaWithSha384: {
      t.type = TPM2_ALG_ECC;
      auto& d = t.parameters.eccDetail;
      d.symmetric.algorithm = TPM2_ALG_NULL;
      d.scheme.scheme = TPM2_ALG_ECDSA;
      d.scheme.details.ecdsa.hashAlg = tpm_alg_id(*scheme_hash);
      const std::uint16_t fallback = request.signing_alg == S::EcdsaWithSha256 ? TPM2_ECC_NIST_P256 : TPM2_ECC_NIST_P384;
      d.curveID = request.ecc_curve ? request.ecc_curve->id : fallback;
      d.kdf.scheme = TPM2_ALG_NULL;
      break;
    }
    default:
      return std::unexpected(qnl_error::Error("Unsupported signature family for child creation: " +
                                              std::string(debug_name(request.signing_alg))));
  }
  return t;
}

TpmReply create_signing_child(TpmWorkerState& state, KeyHandle parent, const SigningChildRequest& request) {
  TLOG_DEBUG(kCmdTarget, "Creating signing child key", log::field("parent", handle_hex(parent.value)),
             log::field("signing_alg", debug_name(request.signing_alg)),
             log::field("policy", diagnostic(request.policy)));
  // A request the template or the checks refuse fails before any TPM command.
  if (auto ok = check_request(request.policy); !ok) return std::unexpected(std::move(ok.error()));
  if (auto t = signing_child_template(request, std::nullopt, true); !t) return std::unexpected(std::move(t.error()));
  if (auto ok = set_auth(state, parent.value, {}); !ok) return std::unexpected(std::move(ok.error()));

  auto authorization = policy_stage(state, request);
  if (!authorization) return std::unexpected(std::move(authorization.error()));
  auto tmpl = signing_child_template(request, authorization->policy_digest, authorization->user_with_auth);
  if (!tmpl) return std::unexpected(std::move(tmpl.error()));

  TLOG_TRACE(kCmdTarget, "Calling TPM2_Create for signing child");
  const auto start = std::chrono::steady_clock::now();
  Wiped<TPM2B_SENSITIVE_CREATE> sensitive;
  if (authorization->auth_value) {
    auto& auth = sensitive.value.sensitive.userAuth;
    if (auto ok = fill_tpm2b(auth.size, auth.buffer, authorization->auth_value->view()); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = *tmpl;
  TPM2B_DATA outside_info{};
  TPML_PCR_SELECTION creation_pcr{};

  auto hmac = start_encrypted_hmac_session(state);
  if (!hmac) return std::unexpected(std::move(hmac.error()));
  ScopedTrackedSession session(state, *hmac);
  EsysOut<TPM2B_PRIVATE> out_private;
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_CREATION_DATA> creation_data;
  EsysOut<TPM2B_DIGEST> creation_hash;
  EsysOut<TPMT_TK_CREATION> creation_ticket;
  TSS2_RC rc = Esys_Create(state.context, parent.value, session.get(), ESYS_TR_NONE, ESYS_TR_NONE, &sensitive.value,
                           &in_public, &outside_info, &creation_pcr, out_private.out(), out_public.out(),
                           creation_data.out(), creation_hash.out(), creation_ticket.out());
  session.flush();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  TLOG_DEBUG(kCmdTarget, "TPM2_Create completed for signing child", log::field("duration_ms", elapsed_ms(start)));
  return resp::SigningChildCreated{
      TpmObjectBlob{SecretBytes(tpm2b_bytes(out_private->size, out_private->buffer)), TpmPublic(out_public->publicArea)}};
}

}  // namespace qnl_tpm::handlers
