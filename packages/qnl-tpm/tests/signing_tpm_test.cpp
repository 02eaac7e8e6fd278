// Signing child keys and digest signing on a software TPM, checked with openssl and tpm2-tools:
// children without policy, with a PIN, with PolicyCommandCode, bound to PCRs and to a PolicyOR,
// and what every failure leaves behind (no session loaded).

#include <gtest/gtest.h>

#include "qnl_tpm/error.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "tpm_keys_support.hpp"

namespace {

using namespace qnl_tpm;
using namespace tpm_keys_support;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::Swtpm;

constexpr std::string_view kMessage = "the request to sign";

enum class Auth { None, Pin, CommandCodePin };

struct ChildCase {
  const char* name;
  SignatureAlgorithm alg;
  Auth auth;
};

KeyPolicy child_policy(Auth a, std::string_view pin) {
  switch (a) {
    case Auth::None:
      return {};
    case Auth::Pin:
      return {KeyPolicy::AuthValue{secret(pin)}};
    case Auth::CommandCodePin:
      return {KeyPolicy::PolicyCommandCode{{TPM2_CC_Sign}, secret(pin)}};
  }
  return {};
}

std::optional<SignAuth> sign_auth(Auth a, std::string_view pin) {
  switch (a) {
    case Auth::None:
      return std::nullopt;
    case Auth::Pin:
      return SignAuth{SignAuth::AuthValue{secret(pin)}};
    case Auth::CommandCodePin:
      return SignAuth{SignAuth::PolicyCommandCode{secret(pin)}};
  }
  return std::nullopt;
}

TEST(SigningChild, SignsUnderEachAuthorizationAndRefusesAWrongPin) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  const ChildCase cases[] = {
      {"ecc-none", SignatureAlgorithm::EcdsaWithSha256, Auth::None},
      {"ecc-pin", SignatureAlgorithm::EcdsaWithSha256, Auth::Pin},
      {"ecc-cc-pin", SignatureAlgorithm::EcdsaWithSha256, Auth::CommandCodePin},
      {"rsa-none", SignatureAlgorithm::RsaWithSha256, Auth::None},
      {"rsa-pin", SignatureAlgorithm::RsaWithSha256, Auth::Pin},
      {"rsa-cc-pin", SignatureAlgorithm::RsaWithSha256, Auth::CommandCodePin},
  };
  {
    TpmState t(tpm.tcti());
    const KeyHandle primary = t.storage_primary();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SigningChildRequest request;
      request.signing_alg = c.alg;
      request.policy = child_policy(c.auth, "1234");
      const TpmObjectBlob blob = t.create_child(primary, std::move(request));
      const TPMA_OBJECT attrs = blob.out_public.value.objectAttributes;
      // No policy, or a policy that comes with a value: userWithAuth is set.
      EXPECT_EQ(attrs, 0x00040472u);
      EXPECT_EQ(blob.out_public.value.authPolicy.size, c.auth == Auth::CommandCodePin ? 32u : 0u);
      const KeyHandle key = t.load(primary, blob);
      write_public_pem(blob.out_public, dir / (std::string(c.name) + ".pem"));

      auto signature = t.expect<resp::Signature>(
          cmd::SignDigest{sign_auth(c.auth, "1234"), sha256(kMessage), key, c.alg}).value;
      EXPECT_EQ(openssl_verify(dir / (std::string(c.name) + ".pem"), signature, kMessage, dir), "Verified OK\n");

      if (c.auth != Auth::None) {
        auto refused = t.run(cmd::SignDigest{sign_auth(c.auth, "9999"), sha256(kMessage), key, c.alg});
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().message().find("TPM_RC_BAD_AUTH"), std::string::npos) << refused.error().message();
      }
      EXPECT_EQ(t.loaded_sessions(), 0u);
      EXPECT_TRUE(t.state().auth_sessions.empty());
      ASSERT_TRUE(t.run(cmd::FlushObject{key}).has_value());
    }
  }
  const auto sessions = sh(tpm.tcti(), "tpm2_getcap handles-loaded-session");
  EXPECT_EQ(sessions.status, 0) << sessions.out;
  EXPECT_EQ(sessions.out, "");
}

TEST(SigningChild, PcrBoundChildSignsUntilOneOfItsTenPcrsChanges) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  const TpmPcrSelection ten = sha256_pcrs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  TpmObjectBlob blob;
  {
    TpmState t(tpm.tcti());
    const KeyHandle primary = t.storage_primary();
    SigningChildRequest request;
    request.policy = {KeyPolicy::PolicyPcr{ten, std::nullopt}};
    blob = t.create_child(primary, std::move(request));
    EXPECT_EQ(blob.out_public.value.objectAttributes & TPMA_OBJECT_USERWITHAUTH, 0u);
    const KeyHandle key = t.load(primary, blob);
    auto signature = t.expect<resp::Signature>(
        cmd::SignDigest{SignAuth{SignAuth::PolicyPcr{ten, std::nullopt}}, sha256(kMessage), key,
                        SignatureAlgorithm::EcdsaWithSha256}).value;
    write_public_pem(blob.out_public, dir / "pcr.pem");
    EXPECT_EQ(openssl_verify(dir / "pcr.pem", signature, kMessage, dir), "Verified OK\n");
  }
  const auto extended = sh(tpm.tcti(), "tpm2_pcrextend 7:sha256=" + std::string(64, 'a'));
  ASSERT_EQ(extended.status, 0) << extended.out;
  {
    TpmState t(tpm.tcti());
    const KeyHandle key = t.load(t.storage_primary(), blob);
    auto refused = t.run(cmd::SignDigest{SignAuth{SignAuth::PolicyPcr{ten, std::nullopt}}, sha256(kMessage), key,
                                         SignatureAlgorithm::EcdsaWithSha256});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("TPM_RC_POLICY_FAIL"), std::string::npos) << refused.error().message();
    EXPECT_EQ(t.loaded_sessions(), 0u);
  }
}

TEST(SigningChild, PolicyOrChildSignsThroughEitherBranchWithoutWritingToStandardError) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  TpmState t(tpm.tcti());
  const KeyHandle primary = t.storage_primary();
  const TpmPcrSelection pcr7 = sha256_pcrs({7});
  const SecretBytes with_pin = t.expect<resp::PolicyDigest>(
      cmd::ComputePolicyCommandCodeDigest{{TPM2_CC_Sign}, secret("1234")}).value;
  const SecretBytes on_pcr7 = t.expect<resp::PolicyDigest>(cmd::ComputePolicyPcrDigest{pcr7}).value;

  SigningChildRequest request;
  request.policy = {KeyPolicy::PolicyOr{{with_pin, on_pcr7}, secret("1234")}};
  const TpmObjectBlob blob = t.create_child(primary, std::move(request));
  // The PIN is asked for through the first branch only.
  EXPECT_EQ(blob.out_public.value.objectAttributes & TPMA_OBJECT_USERWITHAUTH, 0u);
  const KeyHandle key = t.load(primary, blob);
  write_public_pem(blob.out_public, dir / "or.pem");

  auto through = [&](std::uint64_t branch, SignAuth auth) {
    SignAuth::PolicyOr por;
    por.branch_index = branch;
    por.branch_auth = std::make_unique<SignAuth>(std::move(auth));
    por.branches = {with_pin, on_pcr7};
    return t.run(cmd::SignDigest{SignAuth{std::move(por)}, sha256(kMessage), key, SignatureAlgorithm::EcdsaWithSha256});
  };
  testing::internal::CaptureStderr();
  auto first = through(0, SignAuth{SignAuth::PolicyCommandCode{secret("1234")}});
  auto second = through(1, SignAuth{SignAuth::PolicyPcr{pcr7, std::nullopt}});
  auto wrong_pin = through(0, SignAuth{SignAuth::PolicyCommandCode{secret("0000")}});
  const std::size_t sessions_before = t.loaded_sessions();
  auto out_of_range = through(2, SignAuth{});
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.has_value()) << first.error().report();
  EXPECT_EQ(openssl_verify(dir / "or.pem", std::get<resp::Signature>(*first).value, kMessage, dir), "Verified OK\n");
  ASSERT_TRUE(second.has_value()) << second.error().report();
  EXPECT_EQ(openssl_verify(dir / "or.pem", std::get<resp::Signature>(*second).value, kMessage, dir), "Verified OK\n");
  ASSERT_FALSE(wrong_pin.has_value());
  EXPECT_NE(wrong_pin.error().message().find("TPM_RC_BAD_AUTH"), std::string::npos) << wrong_pin.error().message();
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().message(), "PolicyOR branch_index 2 out of range (have 2 branches)");
  EXPECT_EQ(sessions_before, 0u);
  EXPECT_EQ(t.loaded_sessions(), 0u);
  EXPECT_EQ(err, "");
}

TEST(SigningChild, RefusalsLeaveNoSessionAndNoKey) {
  auto tpm = Swtpm::start();
  TpmState t(tpm.tcti());
  const KeyHandle primary = t.storage_primary();
  const KeyHandle key = t.load(primary, t.create_child(primary, {}));

  // A digest longer than a TPM2B_DIGEST, and the policies SignDigest does not carry out.
  auto long_digest = t.run(cmd::SignDigest{std::nullopt, Bytes(65, 1), key, SignatureAlgorithm::EcdsaWithSha256});
  EXPECT_EQ(long_digest.error().message(), "Parameter provided is of the wrong size");
  auto policy_signed = t.run(cmd::SignDigest{SignAuth{SignAuth::PolicySignedWithWorkerSession{}}, sha256(kMessage), key,
                                             SignatureAlgorithm::EcdsaWithSha256});
  EXPECT_EQ(policy_signed.error().message(),
            "PolicySignedWithWorkerSession must use PolicySignedSignDigest command, not SignDigest");
  // A policy the key does not have: the TPM refuses the signature.
  auto mismatch = t.run(cmd::SignDigest{SignAuth{SignAuth::PolicyCommandCode{}}, sha256(kMessage), key,
                                        SignatureAlgorithm::EcdsaWithSha256});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(tss_rc(mismatch.error()).has_value()) << mismatch.error().report();
  // A PolicyOR whose session digest is none of the branches fails in TPM2_PolicyOR.
  SignAuth::PolicyOr por;
  por.branches = {SecretBytes(std::string_view("0123456789abcdef0123456789abcdef")),
                  SecretBytes(std::string_view("fedcba9876543210fedcba9876543210"))};
  auto no_branch = t.run(cmd::SignDigest{SignAuth{std::move(por)}, sha256(kMessage), key, SignatureAlgorithm::EcdsaWithSha256});
  ASSERT_FALSE(no_branch.has_value());
  EXPECT_NE(no_branch.error().message().find("TPM_RC_VALUE"), std::string::npos) << no_branch.error().message();

  // Creation refusals: a failed TPM2_Create (a parent that is no parent) and the policy stage.
  auto bad_parent = t.run(cmd::CreateSigningChild{{}, key});
  ASSERT_FALSE(bad_parent.has_value());
  SigningChildRequest empty_codes;
  empty_codes.policy = {KeyPolicy::PolicyCommandCode{{}, std::nullopt}};
  EXPECT_EQ(t.run(cmd::CreateSigningChild{std::move(empty_codes), primary}).error().message(),
            "PolicyCommandCode requires at least one command");
  EXPECT_EQ(t.loaded_sessions(), 0u);
  EXPECT_TRUE(t.state().auth_sessions.empty());
}

TEST(VerifySignatureDigest, AcceptsAnOpensslSignatureAndRefusesAnotherDigest) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  auto made = sh("", "cd '" + dir.string() + "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem"
                     " && openssl pkey -in k.pem -pubout -outform DER -out k.der"
                     " && printf '%s' '" + std::string(kMessage) + "' > m"
                     " && openssl dgst -sha256 -sign k.pem -out s.der m");
  ASSERT_EQ(made.status, 0) << made.out;
  const TpmSignature signature = ecdsa_p256_signature(qnl_tpm_testing::read_bytes(dir / "s.der"));

  TpmState t(tpm.tcti());
  const KeyHandle key =
      t.expect<resp::ExternalLoaded>(cmd::LoadExternalPublicFromSpki{qnl_tpm_testing::read_bytes(dir / "k.der")}).value;
  EXPECT_TRUE(t.run(cmd::VerifySignatureDigest{signature, sha256(kMessage), key}).has_value());
  Bytes changed = sha256(kMessage);
  changed[0] ^= 1;
  auto refused = t.run(cmd::VerifySignatureDigest{signature, changed, key});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("TPM_RC_SIGNATURE"), std::string::npos) << refused.error().message();
  EXPECT_EQ(t.run(cmd::VerifySignatureDigest{signature, Bytes(65, 0), key}).error().message(),
            "Parameter provided is of the wrong size");
}

}  // namespace
