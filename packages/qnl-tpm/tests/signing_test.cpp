// Signing children and policy commands without a TPM: the public template of a signing child,
// the refusals that come before any TPM command, and the table of waiting PolicySigned sessions.

#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "worker_cmds/policy.hpp"
#include "worker_cmds/sessions.hpp"

namespace {

using namespace qnl_tpm;
using S = SignatureAlgorithm;

struct TemplateCase {
  S alg;
  std::optional<std::uint16_t> bits;
  std::optional<std::uint16_t> curve;
  DigestAlgorithm name_alg;
  // Expected: the key type, the scheme's hash, the curve or the key bits; or the refusal.
  TPM2_ALG_ID type;
  TPM2_ALG_ID hash;
  std::uint16_t size_or_curve;
  const char* error;
};

TEST(SigningChildTemplate, KeyTypeSchemeAndRefusals) {
  using D = DigestAlgorithm;
  const TemplateCase cases[] = {
      {S::EcdsaWithSha256, {}, {}, D::Sha256, TPM2_ALG_ECC, TPM2_ALG_SHA256, TPM2_ECC_NIST_P256, nullptr},
      {S::EcdsaWithSha384, {}, {}, D::Sha256, TPM2_ALG_ECC, TPM2_ALG_SHA384, TPM2_ECC_NIST_P384, nullptr},
      {S::EcdsaWithSha384, {}, TPM2_ECC_NIST_P256, D::Sha256, TPM2_ALG_ECC, TPM2_ALG_SHA384, TPM2_ECC_NIST_P256, nullptr},
      {S::RsaWithSha512, {}, {}, D::Sha384, TPM2_ALG_RSA, TPM2_ALG_SHA512, 2048, nullptr},
      {S::RsaWithSha256, 3072, {}, D::Sha1, TPM2_ALG_RSA, TPM2_ALG_SHA256, 3072, nullptr},
      {S::RsaWithSha256, 1536, {}, D::Sha256, 0, 0, 0, "Unsupported RSA key size: 1536"},
      {S::RsaWithSha224, {}, {}, D::Sha256, 0, 0, 0, "Unsupported digest algorithm: Sha224"},
      {S::RsaPssWithSha224, {}, {}, D::Sha256, 0, 0, 0, "Unsupported digest algorithm: Sha224"},
      {S::MlDsa65, {}, {}, D::Sha256, 0, 0, 0, "Unsupported digest algorithm: None"},
      {S::HmacWithSha256, {}, {}, D::Sha256, 0, 0, 0,
       "Unsupported signing algorithm: unsupported signing algorithm mapping: hmac-sha256"},
      {S::Sm2WithSm3, {}, {}, D::Sha256, 0, 0, 0,
       "Unsupported signing algorithm: unsupported signing algorithm mapping: sm2-sm3"},
      {S::RsaPssWithSha256, {}, {}, D::Sha256, 0, 0, 0, "Unsupported signature family for child creation: RsaPssWithSha256"},
      {S::EcdsaWithSha512, {}, {}, D::Sha256, 0, 0, 0, "Unsupported signature family for child creation: EcdsaWithSha512"},
      {S::EcdaaWithSha256, {}, {}, D::Sha256, 0, 0, 0, "Unsupported signature family for child creation: EcdaaWithSha256"},
      {S::EcdsaWithSha256, {}, {}, D::Sha224, 0, 0, 0, "Unsupported digest algorithm: Sha224"},
      {S::EcdsaWithSha256, {}, {}, D::Md5, 0, 0, 0, "Unsupported digest algorithm: Md5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(debug_name(c.alg)) + " " + std::string(debug_name(c.name_alg)));
    SigningChildRequest r;
    r.signing_alg = c.alg;
    r.rsa_key_bits = c.bits;
    if (c.curve) r.ecc_curve = EccCurve{*c.curve};
    r.name_alg = c.name_alg;
    auto t = handlers::signing_child_template(r, std::nullopt, true);
    if (c.error != nullptr) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().report();
    EXPECT_EQ(t->type, c.type);
    EXPECT_EQ(t->objectAttributes, 0x00040472u);
    EXPECT_EQ(t->authPolicy.size, 0u);
    if (c.type == TPM2_ALG_ECC) {
      EXPECT_EQ(t->parameters.eccDetail.scheme.scheme, TPM2_ALG_ECDSA);
      EXPECT_EQ(t->parameters.eccDetail.scheme.details.ecdsa.hashAlg, c.hash);
      EXPECT_EQ(t->parameters.eccDetail.curveID, c.size_or_curve);
      EXPECT_EQ(t->parameters.eccDetail.symmetric.algorithm, TPM2_ALG_NULL);
      EXPECT_EQ(t->parameters.eccDetail.kdf.scheme, TPM2_ALG_NULL);
    } else {
      EXPECT_EQ(t->parameters.rsaDetail.scheme.scheme, TPM2_ALG_RSASSA);
      EXPECT_EQ(t->parameters.rsaDetail.scheme.details.rsassa.hashAlg, c.hash);
      EXPECT_EQ(t->parameters.rsaDetail.keyBits, c.size_or_curve);
      EXPECT_EQ(t->parameters.rsaDetail.exponent, 0u);
    }
  }
  // A policy digest without a value: the key is reachable through its policy only.
  SigningChildRequest r;
  auto t = handlers::signing_child_template(r, SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")), false);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->objectAttributes, 0x00040432u);
  EXPECT_EQ(t->authPolicy.size, 32u);
  EXPECT_FALSE(handlers::signing_child_template(r, SecretBytes(Bytes(65, 1)), false).has_value());
}

SecretBytes bytes(std::size_t n) { return SecretBytes(Bytes(n, 7)); }

SignAuth policy_or(std::uint64_t index, std::size_t branches, std::optional<SignAuth> branch_auth = std::nullopt) {
  SignAuth::PolicyOr p;
  p.branch_index = index;
  for (std::size_t i = 0; i < branches; ++i) p.branches.push_back(bytes(32));
  if (branch_auth) p.branch_auth = std::make_unique<SignAuth>(std::move(*branch_auth));
  return SignAuth{std::move(p)};
}

SigningChildRequest child(KeyPolicy policy, S alg = S::EcdsaWithSha256) {
  SigningChildRequest r;
  r.policy = std::move(policy);
  r.signing_alg = alg;
  return r;
}

// Each of these is refused before the first TPM command: the state has no TPM context at all.
TEST(PolicyCommands, RefusedBeforeAnyTpmCommand) {
  constexpr const char* kWrongSize = "Parameter provided is of the wrong size";
  std::vector<std::pair<TpmWorkerCommand, std::string>> cases;
  auto add = [&](TpmWorkerCommand c, std::string text) { cases.emplace_back(std::move(c), std::move(text)); };
  const Bytes digest(32, 1);
  add(cmd::SignDigest{policy_or(2, 2), digest, {}, S::EcdsaWithSha256}, "PolicyOR branch_index 2 out of range (have 2 branches)");
  add(cmd::SignDigest{policy_or(0, 0), digest, {}, S::EcdsaWithSha256}, "PolicyOR branch_index 0 out of range (have 0 branches)");
  add(cmd::SignDigest{policy_or(0, 9), digest, {}, S::EcdsaWithSha256}, "PolicyOR supports max 8 branches, got 9");
  add(cmd::SignDigest{policy_or(0, 2, policy_or(0, 2)), digest, {}, S::EcdsaWithSha256}, "Nested PolicyOR is not supported");
  add(cmd::SignDigest{policy_or(1, 2, SignAuth{SignAuth::PolicySignedWithWorkerSession{}}), digest, {}, S::EcdsaWithSha256},
      "PolicySigned branch auth not yet supported in PolicyOR runtime");
  add(cmd::SignDigest{policy_or(1, 2, SignAuth{SignAuth::AuthValue{bytes(65)}}), digest, {}, S::EcdsaWithSha256}, kWrongSize);
  add(cmd::SignDigest{SignAuth{SignAuth::PolicySignedWithWorkerSession{}}, digest, {}, S::EcdsaWithSha256},
      "PolicySignedWithWorkerSession must use PolicySignedSignDigest command, not SignDigest");
  add(cmd::SignDigest{std::nullopt, Bytes(65, 1), {}, S::EcdsaWithSha256}, kWrongSize);
  add(cmd::SignDigest{SignAuth{SignAuth::AuthValue{bytes(65)}}, digest, {}, S::EcdsaWithSha256}, kWrongSize);
  add(cmd::SignDigest{SignAuth{SignAuth::PolicyCommandCode{bytes(65)}}, digest, {}, S::EcdsaWithSha256}, kWrongSize);
  add(cmd::SignDigest{SignAuth{SignAuth::PolicyPcr{{}, bytes(65)}}, digest, {}, S::EcdsaWithSha256}, kWrongSize);
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicyOr{{bytes(32)}, std::nullopt}}), {}},
      "PolicyOR requires at least 2 branches, got 1");
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicyOr{std::vector<SecretBytes>(9, bytes(32)), std::nullopt}}), {}},
      "PolicyOR supports max 8 branches, got 9");
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicyOr{{bytes(32), bytes(65)}, std::nullopt}}), {}}, kWrongSize);
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicyCommandCode{{}, std::nullopt}}), {}},
      "PolicyCommandCode requires at least one command");
  add(cmd::CreateSigningChild{child({KeyPolicy::AuthValue{bytes(65)}}), {}}, kWrongSize);
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicyPcr{{}, bytes(65)}}), {}}, kWrongSize);
  add(cmd::CreateSigningChild{child({KeyPolicy::PolicySignedPrecomputed{bytes(65)}}), {}}, kWrongSize);
  add(cmd::CreateSigningChild{child({}, S::HmacWithSha384), {}},
      "Unsupported signing algorithm: unsupported signing algorithm mapping: hmac-sha384");
  add(cmd::PolicySignedSignDigest{{}, digest, 7, {}, S::EcdsaWithSha256}, "Unknown PolicySigned session id");
  add(cmd::VerifySignatureDigest{{}, Bytes(65, 0), {}}, kWrongSize);
  add(cmd::ComputePolicyPcrDigest{}, "PCR selection list is empty");
  add(cmd::ComputePolicyCommandCodeDigest{{}, std::nullopt}, "PolicyCommandCode requires at least one command");
  add(cmd::ActivateCredentialWithPolicy{bytes(sizeof(TPMS_ID_OBJECT) + 1), bytes(16), {}, {}, true}, kWrongSize);
  for (auto& [command, text] : cases) {
    SCOPED_TRACE(text);
    TpmWorkerState state(nullptr, nullptr);
    auto r = handle_tpm_command(state, std::move(command));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST(PolicySignedTable, BoundedOldestFirstAndFlushedByRecovery) {
  TpmWorkerState state(nullptr, nullptr);
  for (std::uint64_t id = 1; id <= kMaxWaitingPolicySigned + 1; ++id) {
    const std::size_t flushed = state.store_policy_signed({id, 100 + static_cast<ESYS_TR>(id), 200, 300});
    EXPECT_EQ(flushed, id > kMaxWaitingPolicySigned ? 1u : 0u);
  }
  ASSERT_EQ(state.policy_signed_sessions.size(), kMaxWaitingPolicySigned);
  EXPECT_FALSE(state.take_policy_signed(1).has_value());
  EXPECT_EQ(state.policy_signed_sessions.front().id, 2u);
  // The same id again replaces its entry.
  EXPECT_EQ(state.store_policy_signed({3, 999, 200, 300}), 1u);
  auto taken = state.take_policy_signed(3);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->auth_session, 999u);
  EXPECT_FALSE(state.take_policy_signed(3).has_value());
  // The session-memory recovery flushes the waiting entries with the tracked sessions.
  EXPECT_EQ(handlers::flush_tracked_sessions(state), kMaxWaitingPolicySigned - 1);
  EXPECT_TRUE(state.policy_signed_sessions.empty());
}

}  // namespace
