// PolicySigned sessions driven by an outside signer (an OpenSSL key), on a software TPM without a
// resource manager (three loaded sessions at most) and behind tpm2-abrmd.

#include <gtest/gtest.h>

#include <limits>

#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "tpm_keys_support.hpp"

namespace {

using namespace qnl_tpm;
using namespace tpm_keys_support;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::Swtpm;

constexpr std::string_view kMessage = "authorized by the signer";

// An OpenSSL P-256 key in `dir` (`name`.pem private, `name`.der public SPKI).
void make_signer(const std::filesystem::path& dir, const std::string& name) {
  auto r = sh("", "cd '" + dir.string() + "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                      name + ".pem && openssl pkey -in " + name + ".pem -pubout -outform DER -out " + name + ".der");
  if (r.status != 0) throw std::runtime_error(r.out);
}

// The signer's authorization: its signature over SHA-256(nonceTPM || expiration 0), as TPMT_SIGNATURE.
TpmSignature authorize(const std::filesystem::path& dir, const std::string& name, const SecretBytes& nonce) {
  Bytes signed_data(nonce.view().begin(), nonce.view().end());
  signed_data.insert(signed_data.end(), 4, 0);
  qnl_tpm_testing::write_bytes(dir / "ahash.in", signed_data);
  auto r = sh("", "cd '" + dir.string() + "' && openssl dgst -sha256 -sign " + name + ".pem -out ahash.sig ahash.in");
  if (r.status != 0) throw std::runtime_error(r.out);
  return ecdsa_p256_signature(qnl_tpm_testing::read_bytes(dir / "ahash.sig"));
}

TpmPublic signer_public(const std::filesystem::path& dir, const std::string& name) {
  auto area = spki_to_tpm_public(qnl_tpm_testing::read_bytes(dir / (name + ".der")), TpmHashAlgorithm::Sha256);
  if (!area) throw std::runtime_error(area.error().report());
  return *area;
}

class PolicySigned : public testing::TestWithParam<bool> {};

TEST_P(PolicySigned, OutsideSignerAuthorizesOneSignature) {
  const bool behind_broker = GetParam();
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  make_signer(dir, "signer");
  make_signer(dir, "stranger");
  std::optional<qnl_tpm_testing::Abrmd> broker;
  if (behind_broker) broker.emplace(qnl_tpm_testing::Abrmd::start(tpm));
  TpmState t(behind_broker ? broker->tcti() : tpm.tcti());
  const TpmPublic signer = signer_public(dir, "signer");

  // The child's policy is the digest the session reports for this signer.
  const KeyHandle primary = t.storage_primary();
  SigningChildRequest request;
  request.policy = {KeyPolicy::PolicySigned{signer}};
  const TpmObjectBlob blob = t.create_child(primary, std::move(request));
  EXPECT_EQ(blob.out_public.value.objectAttributes & TPMA_OBJECT_USERWITHAUTH, 0u);
  const KeyHandle key = t.load(primary, blob);
  write_public_pem(blob.out_public, dir / "child.pem");

  auto started = t.expect<resp::PolicySignedSessionStarted>(cmd::StartPolicySignedSession{signer, TpmHashAlgorithm::Sha256});
  EXPECT_EQ(started.id, 1u);
  const auto& ap = blob.out_public.value.authPolicy;
  EXPECT_EQ(started.policy_digest, SecretBytes(std::span<const std::uint8_t>(ap.buffer, ap.size)));
  auto sign = [&](std::uint64_t id, TpmSignature authorization) {
    return t.run(cmd::PolicySignedSignDigest{std::move(authorization), sha256(kMessage), id, key,
                                             SignatureAlgorithm::EcdsaWithSha256});
  };
  auto signature = sign(started.id, authorize(dir, "signer", started.nonce_tpm));
  ASSERT_TRUE(signature.has_value()) << signature.error().report();
  EXPECT_EQ(openssl_verify(dir / "child.pem", std::get<resp::Signature>(*signature).value, kMessage, dir), "Verified OK\n");
  EXPECT_EQ(sign(started.id, authorize(dir, "signer", started.nonce_tpm)).error().message(),
            "Unknown PolicySigned session id");

  // Another key's signature fails in TPM2_PolicySigned and the entry is gone.
  auto second = t.expect<resp::PolicySignedSessionStarted>(cmd::StartPolicySignedSession{signer, TpmHashAlgorithm::Sha256});
  EXPECT_EQ(second.id, 2u);
  auto refused = sign(second.id, authorize(dir, "stranger", second.nonce_tpm));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("TPM_RC_SIGNATURE"), std::string::npos) << refused.error().message();
  EXPECT_TRUE(t.state().policy_signed_sessions.empty());
  EXPECT_EQ(sign(second.id, authorize(dir, "signer", second.nonce_tpm)).error().message(),
            "Unknown PolicySigned session id");
  if (!behind_broker) {
    EXPECT_EQ(t.loaded_sessions(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(DirectAndBrokered, PolicySigned, testing::Bool(),
                         [](const auto& info) { return info.param ? "BehindBroker" : "Direct"; });

TEST(PolicySignedEntries, IdsWrapAndRecoveryFlushesWaitingEntries) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  make_signer(dir, "signer");
  TpmState t(tpm.tcti());
  const TpmPublic signer = signer_public(dir, "signer");
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  t.state().set_next_session_id(top);
  auto first = t.expect<resp::PolicySignedSessionStarted>(cmd::StartPolicySignedSession{signer, TpmHashAlgorithm::Sha256});
  EXPECT_EQ(first.id, top);
  EXPECT_EQ(t.loaded_sessions(), 2u);
  // A waiting entry holds two of the three session slots; a command that needs two more gets them
  // by the recovery, which flushes the entry.
  const KeyHandle ek = t.expect<resp::PersistentExists>(
      cmd::CheckPersistent{PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048)}).handle;
  EXPECT_TRUE(t.run(cmd::ComputeEkPolicyDigest{ek}).has_value());
  EXPECT_TRUE(t.state().policy_signed_sessions.empty());
  EXPECT_EQ(t.loaded_sessions(), 0u);
  auto next = t.expect<resp::PolicySignedSessionStarted>(cmd::StartPolicySignedSession{signer, TpmHashAlgorithm::Sha256});
  EXPECT_EQ(next.id, 1u);
  auto gone = t.run(cmd::PolicySignedSignDigest{TpmSignature{}, sha256(kMessage), first.id, KeyHandle{},
                                                SignatureAlgorithm::EcdsaWithSha256});
  EXPECT_EQ(gone.error().message(), "Unknown PolicySigned session id");
}

}  // namespace
