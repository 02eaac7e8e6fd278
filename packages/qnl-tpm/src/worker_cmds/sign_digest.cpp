// Signing a digest with a loaded key under the authorization its policy asks for, and verifying a
// signature over a digest with a loaded key.

#include "proxy_utils/log.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/policy_session.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {

constexpr std::size_t kMaxTpm2b = sizeof(TPM2B_DIGEST::buffer);
constexpr std::size_t kMaxOrBranches = sizeof(TPML_DIGEST::digests) / sizeof(TPM2B_DIGEST);

// The session TPM2_Sign is authorized with: a tracked HMAC session, or a policy session of the
// command's own.
struct SignSession {
  ESYS_TR handle = ESYS_TR_NONE;
  bool tracked = false;
};

qnl_error::Result<void> check_auth_value(const std::optional<SecretBytes>& v) {
  if (v && v->size() > kMaxTpm2b) return std::unexpected(wrong_size());
  return {};
}

// Everything that can be refused without the TPM is refused before the first TPM command.
qnl_error::Result<void> check_request(const SignAuth& auth, bool is_branch) {
  return std::visit(
      [&](const auto& v) -> qnl_error::Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SignAuth::None>) {
          return {};
        } else if constexpr (std::is_same_v<T, SignAuth::AuthValue>) {
          if (v.auth_value.size() > kMaxTpm2b) return std::unexpected(wrong_size());
          return {};
        } else if constexpr (std::is_same_v<T, SignAuth::PolicySignedWithWorkerSession>) {
          return std::unexpected(qnl_error::Error(
              is_branch ? "PolicySigned branch auth not yet supported in PolicyOR runtime"
                        : "PolicySignedWithWorkerSession must use PolicySignedSignDigest command, not SignDigest"));
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyCommandCode> || std::is_same_v<T, SignAuth::PolicyPcr>) {
          return check_auth_value(v.auth_value);
        } else {
          if (is_branch) return std::unexpected(qnl_error::Error("Nested PolicyOR is not supported"));
          if (v.branch_index >= v.branches.size()) {
            return std::unexpected(qnl_error::Error("PolicyOR branch_index " + std::to_string(v.branch_index) +
                                                    " out of range (have " + std::to_string(v.branches.size()) +
                                                    " branches)"));
          }
          if (v.branches.size() > kMaxOrBranches) {
            return std::unexpected(
                qnl_error::Error("PolicyOR supports max 8 branches, got " + std::to_string(v.branches.size())));
          }
          for (const auto& b : v.branches) {
            if (b.size() > kMaxTpm2b) return std::unexpected(wrong_size());
          }
          return v.branch_auth ? check_request(*v.branch_auth, true) : qnl_error::Result<void>{};
        }
      },
      auth.value);
}

qnl_error::Result<void> tpm_ok(TSS2_RC rc) {
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return {};
}

qnl_error::Result<void> assert_sign_command(TpmWorkerState& state, ESYS_TR session) {
  return tpm_ok(Esys_PolicyCommandCode(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CC_Sign));
}

// Sets the key's value and asserts TPM2_PolicyAuthValue, when a value is given.
qnl_error::Result<void> assert_auth_value(TpmWorkerState& state, ESYS_TR session, KeyHandle key,
                                          const std::optional<SecretBytes>& auth_value, bool log_asserted) {
  if (!auth_value) return {};
  if (auto ok = set_auth(state, key.value, auth_value->view()); !ok) return ok;
  if (auto ok = tpm_ok(Esys_PolicyAuthValue(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE)); !ok) {
    return ok;
  }
  if (log_asserted) TLOG_DEBUG(kCmdTarget, "PolicyAuthValue asserted");
  return {};
}

qnl_error::Result<ESYS_TR> start_sign_policy_session(TpmWorkerState& state, std::string_view no_session_text) {
  return start_own_session(state, {TPM2_SE_POLICY, 256, TPM2_ALG_SHA256}, no_session_text);
}

// Satisfies the chosen branch inside the PolicyOR session.
qnl_error::Result<void> satisfy_branch(TpmWorkerState& state, ESYS_TR session, KeyHandle key, const SignAuth* auth) {
  if (auth == nullptr) return {};
  return std::visit(
      [&](const auto& v) -> qnl_error::Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SignAuth::None>) {
          return {};
        } else if constexpr (std::is_same_v<T, SignAuth::AuthValue>) {
          return assert_auth_value(state, session, key, v.auth_value, false);
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyCommandCode>) {
          TLOG_DEBUG(kCmdTarget, "PolicyOR branch: PolicyCommandCode with optional auth",
                     log::field("has_auth", v.auth_value.has_value()));
          if (auto ok = assert_sign_command(state, session); !ok) return ok;
          TLOG_DEBUG(kCmdTarget, "PolicyCommandCode(Sign) asserted");
          return assert_auth_value(state, session, key, v.auth_value, true);
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyPcr>) {
          TLOG_DEBUG(kCmdTarget, "PolicyOR branch: PolicyPCR with platform state binding",
                     log::field("has_auth", v.auth_value.has_value()));
          if (auto ok = satisfy_pcr_binding(state, session, v.pcr_selection.value); !ok) return ok;
          TLOG_DEBUG(kCmdTarget, "PolicyPCR asserted");
          return assert_auth_value(state, session, key, v.auth_value, true);
        } else {
          // Refused by check_request before the session started.
          return std::unexpected(qnl_error::Error("Nested PolicyOR is not supported"));
        }
      },
      auth->value);
}

qnl_error::Result<void> satisfy_policy_or(TpmWorkerState& state, ESYS_TR session, KeyHandle key,
                                          const SignAuth::PolicyOr& p) {
  if (auto ok = satisfy_branch(state, session, key, p.branch_auth.get()); !ok) return ok;
  // The digest checks are reported as debug events; a mismatch shows in them and in the TPM's
  // refusal of TPM2_PolicyOR or TPM2_Sign.
  auto current = policy_digest_of(state, session);
  if (!current) return std::unexpected(std::move(current.error()));
  const SecretBytes& expected = p.branches[p.branch_index];
  TLOG_DEBUG(kCmdTarget, "PolicyOR branch digest check", log::field("branch_index", p.branch_index),
             log::field("current", hex(current->view())), log::field("expected", hex(expected.view())),
             log::field("matches", *current == expected));

  Wiped<TPML_DIGEST> list;
  for (std::size_t i = 0; i < p.branches.size(); ++i) {
    auto& d = list.value.digests[i];
    if (auto ok = fill_tpm2b(d.size, d.buffer, p.branches[i].view()); !ok) return ok;
  }
  list.value.count = static_cast<UINT32>(p.branches.size());
  if (auto ok = tpm_ok(Esys_PolicyOR(state.context, session, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &list.value)); !ok) {
    return ok;
  }
  auto final_digest = policy_digest_of(state, session);
  if (!final_digest) return std::unexpected(std::move(final_digest.error()));
  TLOG_DEBUG(kCmdTarget, "After PolicyOR, final digest", log::field("digest", hex(final_digest->view())));

  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_NAME> name;
  EsysOut<TPM2B_NAME> qualified;
  if (auto ok = tpm_ok(Esys_ReadPublic(state.context, key.value, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                       out_public.out(), name.out(), qualified.out()));
      !ok) {
    return ok;
  }
  const auto& policy = out_public->publicArea.authPolicy;
  const SecretBytes auth_policy(tpm2b_bytes(policy.size, policy.buffer));
  TLOG_DEBUG(kCmdTarget, "Key authPolicy digest", log::field("auth_policy", hex(auth_policy.view())),
             log::field("matches", auth_policy == *final_digest));
  return {};
}

// Sets up the authorization of TPM2_Sign by the variant of `auth`.
qnl_error::Result<SignSession> authorize(TpmWorkerState& state, KeyHandle key, const SignAuth& auth) {
  auto hmac_with = [&](std::span<const std::uint8_t> value) -> qnl_error::Result<SignSession> {
    if (auto ok = set_auth(state, key.value, value); !ok) return std::unexpected(std::move(ok.error()));
    auto session = start_encrypted_hmac_session(state);
    if (!session) return std::unexpected(std::move(session.error()));
    return SignSession{*session, true};
  };
  auto empty_or = [](const std::optional<SecretBytes>& v) {
    return v ? v->view() : std::span<const std::uint8_t>{};
  };
  return std::visit(
      [&](const auto& v) -> qnl_error::Result<SignSession> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SignAuth::None>) {
          return hmac_with({});
        } else if constexpr (std::is_same_v<T, SignAuth::AuthValue>) {
          return hmac_with(v.auth_value.view());
        } else if constexpr (std::is_same_v<T, SignAuth::PolicySignedWithWorkerSession>) {
          return std::unexpected(
              qnl_error::Error("PolicySignedWithWorkerSession must use PolicySignedSignDigest command, not SignDigest"));
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyCommandCode>) {
          if (auto ok = set_auth(state, key.value, empty_or(v.auth_value)); !ok) return std::unexpected(std::move(ok.error()));
          auto started = start_sign_policy_session(state, "Failed to start policy session for PolicyCommandCode");
          if (!started) return std::unexpected(std::move(started.error()));
          ScopedFlush session(state, *started);
          if (auto ok = assert_sign_command(state, session.get()); !ok) return std::unexpected(std::move(ok.error()));
          if (auto ok = assert_auth_value(state, session.get(), key, v.auth_value, false); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
          return SignSession{session.keep(), false};
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyPcr>) {
          TLOG_DEBUG(kCmdTarget, "Enforcing PolicyPCR for signing operation", log::field("has_auth", v.auth_value.has_value()));
          if (auto ok = set_auth(state, key.value, empty_or(v.auth_value)); !ok) return std::unexpected(std::move(ok.error()));
          auto started = start_sign_policy_session(state, "Failed to start policy session for PolicyPCR");
          if (!started) return std::unexpected(std::move(started.error()));
          ScopedFlush session(state, *started);
          if (auto ok = satisfy_pcr_binding(state, session.get(), v.pcr_selection.value); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
          if (auto ok = assert_auth_value(state, session.get(), key, v.auth_value, false); !ok) {
            return std::unexpected(std::move(ok.error()));
          }
          return SignSession{session.keep(), false};
        } else {
          TLOG_DEBUG(kCmdTarget, "Satisfying PolicyOR branch", log::field("branch_index", v.branch_index),
                     log::field("num_branches", v.branches.size()));
          auto started = start_sign_policy_session(state, "Failed to start policy session for PolicyOR");
          if (!started) return std::unexpected(std::move(started.error()));
          ScopedFlush session(state, *started);
          if (auto ok = satisfy_policy_or(state, session.get(), key, v); !ok) return std::unexpected(std::move(ok.error()));
          return SignSession{session.keep(), false};
        }
      },
      auth.value);
}

}  // namespace

TSS2_RC send_sign(TpmWorkerState& state, KeyHandle key, ESYS_TR session, const TPM2B_DIGEST& digest,
                  const TPMT_SIG_SCHEME& scheme, TPMT_SIGNATURE** signature) {
  TPMT_TK_HASHCHECK validation{};
  validation.tag = TPM2_ST_HASHCHECK;
  validation.hierarchy = TPM2_RH_NULL;
  return Esys_Sign(state.context, key.value, session, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme, &validation,
                   signature);
}

TpmReply sign_digest(TpmWorkerState& state, cmd::SignDigest& c) {
  const TPMT_SIG_SCHEME scheme = signing_scheme(c.scheme);
  Wiped<TPM2B_DIGEST> digest;
  auto filled = fill_tpm2b(digest.value.size, digest.value.buffer, c.digest);
  secure_wipe(c.digest.data(), c.digest.size());
  if (!filled) return std::unexpected(std::move(filled.error()));
  const SignAuth none;
  const SignAuth& auth = c.auth ? *c.auth : none;
  if (auto ok = check_request(auth, false); !ok) return std::unexpected(std::move(ok.error()));

  auto authorized = authorize(state, c.key_handle, auth);
  if (!authorized) return std::unexpected(std::move(authorized.error()));
  std::optional<ScopedTrackedSession> hmac;
  std::optional<ScopedFlush> policy;
  if (authorized->tracked) {
    hmac.emplace(state, authorized->handle);
  } else {
    policy.emplace(state, authorized->handle);
  }

  EsysOut<TPMT_SIGNATURE> signature;
  TSS2_RC rc = send_sign(state, c.key_handle, authorized->handle, digest.value, scheme, signature.out());
  hmac.reset();
  policy.reset();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  auto bytes = signature_bytes(*signature.p);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return resp::Signature{std::move(*bytes)};
}

TpmReply verify_signature(TpmWorkerState& state, const cmd::VerifySignatureDigest& c) {
  Wiped<TPM2B_DIGEST> digest;
  if (auto ok = fill_tpm2b(digest.value.size, digest.value.buffer, c.digest); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  EsysOut<TPMT_TK_VERIFIED> ticket;
  TSS2_RC rc = Esys_VerifySignature(state.context, c.key_handle.value, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                    &digest.value, &c.signature.value, ticket.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  return resp::Verified{};
}

}  // namespace qnl_tpm::handlers
