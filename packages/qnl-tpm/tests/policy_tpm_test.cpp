// Policy digests, the endorsement key's policy and credential activation under it, on a software
// TPM: digests cross-checked with the policy updates computed in software and with tpm2-tools.

#include <gtest/gtest.h>
#include <tss2/tss2_mu.h>

#include <sstream>

#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "tpm_keys_support.hpp"

namespace {

using namespace qnl_tpm;
using namespace tpm_keys_support;
using qnl_tpm_testing::from_hex;
using qnl_tpm_testing::sh;
using qnl_tpm_testing::Swtpm;
using qnl_tpm_testing::to_hex;

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// policyDigest_new = SHA-256(policyDigest_old || TPM_CC || data), from an all-zero start.
Bytes policy_update(const Bytes& old, std::uint32_t cc, const Bytes& data = {}) { return sha256(cat({old, be32(cc), data})); }
const Bytes kZero(32, 0);

Bytes bytes_of(const SecretBytes& s) { return Bytes(s.view().begin(), s.view().end()); }

// The value of the line "<key>: <value>" in tpm2-tools output.
std::string field(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return {};
}

TEST(PolicyDigests, CommandCodeAndOrAgreeWithTheSoftwareUpdates) {
  auto tpm = Swtpm::start();
  TpmState t(tpm.tcti());
  auto cc = [&](std::vector<std::uint32_t> codes, std::optional<SecretBytes> auth) {
    return bytes_of(t.expect<resp::PolicyDigest>(cmd::ComputePolicyCommandCodeDigest{std::move(codes), std::move(auth)}).value);
  };
  const Bytes sign = policy_update(kZero, 0x16C, be32(TPM2_CC_Sign));
  EXPECT_EQ(to_hex(cc({TPM2_CC_Sign}, std::nullopt)), to_hex(sign));
  // One session holds one command code: the first counts.
  EXPECT_EQ(cc({TPM2_CC_Sign, TPM2_CC_Certify}, std::nullopt), sign);
  const Bytes sign_pin = policy_update(sign, 0x16B);
  EXPECT_EQ(cc({TPM2_CC_Sign}, secret("1234")), sign_pin);
  EXPECT_EQ(cc({TPM2_CC_Sign}, secret("another")), sign_pin);
  EXPECT_EQ(t.run(cmd::ComputePolicyCommandCodeDigest{{}, std::nullopt}).error().message(),
            "PolicyCommandCode requires at least one command");

  // PolicyOR through a child's authPolicy, in the given order.
  const Bytes certify = policy_update(kZero, 0x16C, be32(TPM2_CC_Certify));
  const KeyHandle primary = t.storage_primary();
  auto or_child = [&](std::vector<Bytes> branches) {
    KeyPolicy::PolicyOr p;
    for (const auto& b : branches) p.branches.emplace_back(b);
    SigningChildRequest request;
    request.policy = {std::move(p)};
    const auto blob = t.create_child(primary, std::move(request));
    const auto& ap = blob.out_public.value.authPolicy;
    return Bytes(ap.buffer, ap.buffer + ap.size);
  };
  EXPECT_EQ(or_child({sign, certify}), policy_update(kZero, 0x171, cat({sign, certify})));
  EXPECT_EQ(or_child({certify, sign}), policy_update(kZero, 0x171, cat({certify, sign})));
  EXPECT_EQ(or_child(std::vector<Bytes>(8, sign)), policy_update(kZero, 0x171, cat({sign, sign, sign, sign, sign, sign, sign, sign})));
  for (std::size_t n : {1u, 9u}) {
    SigningChildRequest request;
    request.policy = {KeyPolicy::PolicyOr{std::vector<SecretBytes>(n, SecretBytes(sign)), std::nullopt}};
    auto refused = t.run(cmd::CreateSigningChild{std::move(request), primary});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), n == 1 ? "PolicyOR requires at least 2 branches, got 1"
                                                : "PolicyOR supports max 8 branches, got 9");
  }
  EXPECT_EQ(t.loaded_sessions(), 0u);
}

TEST(PolicyDigests, PcrDigestCoversEveryPcrOfALargeSelection) {
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  // Make the ten values differ, then read them with tpm2-tools.
  const auto extended = sh(tpm.tcti(), "tpm2_pcrextend 0:sha256=" + std::string(64, '1') +
                                           " && tpm2_pcrextend 9:sha256=" + std::string(64, '9') +
                                           " && tpm2_pcrread sha256:0,1,2,3,4,5,6,7,8,9 -o '" + (dir / "pcrs").string() + "'");
  ASSERT_EQ(extended.status, 0) << extended.out;
  const Bytes values = qnl_tpm_testing::read_bytes(dir / "pcrs");
  ASSERT_EQ(values.size(), 320u);
  // TPML_PCR_SELECTION: one entry, SHA-256, three octets selecting 0 to 9.
  const Bytes selection = {0, 0, 0, 1, 0x00, 0x0B, 3, 0xFF, 0x03, 0x00};
  const Bytes expected = policy_update(kZero, 0x17F, cat({selection, sha256(values)}));

  TpmState t(tpm.tcti());
  const auto digest = t.expect<resp::PolicyDigest>(cmd::ComputePolicyPcrDigest{sha256_pcrs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})});
  EXPECT_EQ(to_hex(bytes_of(digest.value)), to_hex(expected));
  // With a value the policy ends in PolicyAuthValue.
  SigningChildRequest request;
  request.policy = {KeyPolicy::PolicyPcr{sha256_pcrs({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), secret("pin")}};
  const auto blob = t.create_child(t.storage_primary(), std::move(request));
  const auto& ap = blob.out_public.value.authPolicy;
  EXPECT_EQ(Bytes(ap.buffer, ap.buffer + ap.size), policy_update(expected, 0x16B));
  EXPECT_NE(blob.out_public.value.objectAttributes & TPMA_OBJECT_USERWITHAUTH, 0u);

  EXPECT_EQ(t.run(cmd::ComputePolicyPcrDigest{TpmPcrSelection{}}).error().message(), "PCR selection list is empty");
  EXPECT_EQ(t.loaded_sessions(), 0u);
}

struct Credential {
  Bytes id_object;
  Bytes enc_secret;
};

// The credential file of tpm2_makecredential: magic, version, TPM2B_ID_OBJECT, TPM2B_ENCRYPTED_SECRET.
Credential read_credential(const Bytes& file) {
  size_t offset = 8;
  TPM2B_ID_OBJECT id{};
  TPM2B_ENCRYPTED_SECRET enc{};
  if (file.size() < 8 || Tss2_MU_TPM2B_ID_OBJECT_Unmarshal(file.data(), file.size(), &offset, &id) != 0 ||
      Tss2_MU_TPM2B_ENCRYPTED_SECRET_Unmarshal(file.data(), file.size(), &offset, &enc) != 0) {
    throw std::runtime_error("not a credential file");
  }
  return {Bytes(id.credential, id.credential + id.size), Bytes(enc.secret, enc.secret + enc.size)};
}

class EndorsementPolicy : public testing::TestWithParam<bool> {};

TEST_P(EndorsementPolicy, DigestMatchesTheEndorsementKeyAndActivatesACredential) {
  const bool behind_broker = GetParam();
  auto tpm = Swtpm::start();
  const auto dir = tpm.folder();
  const auto readpublic = sh(tpm.tcti(), "tpm2_readpublic -c 0x81010001 -f tss -o '" + (dir / "ek.pub").string() + "'");
  ASSERT_EQ(readpublic.status, 0) << readpublic.out;
  const std::string auth_policy = field(readpublic.out, "authorization policy");
  ASSERT_EQ(auth_policy.size(), 64u) << readpublic.out;

  std::optional<qnl_tpm_testing::Abrmd> broker;
  if (behind_broker) broker.emplace(qnl_tpm_testing::Abrmd::start(tpm));
  TpmState t(behind_broker ? broker->tcti() : tpm.tcti());
  const KeyHandle ek = t.expect<resp::PersistentExists>(
      cmd::CheckPersistent{PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048)}).handle;
  const auto computed = t.expect<resp::EkPolicyDigestComputed>(cmd::ComputeEkPolicyDigest{ek});
  EXPECT_EQ(to_hex(computed.digest), auth_policy);

  // A credential for a loaded child, made without a TPM from the EK's public key and the name.
  const KeyHandle primary = t.storage_primary();
  const KeyHandle child = t.load(primary, t.create_child(primary, {}));
  const auto named = t.expect<resp::ReadPublicName>(cmd::ReadPublicName{child});
  const Bytes name(named.name.value.name, named.name.value.name + named.name.value.size);
  const std::string credential = "credential secret";
  qnl_tpm_testing::write_text(dir / "secret", credential);
  const auto made = sh("", "tpm2_makecredential -T none -u '" + (dir / "ek.pub").string() + "' -s '" +
                               (dir / "secret").string() + "' -n " + to_hex(name) + " -o '" + (dir / "cred").string() + "'");
  ASSERT_EQ(made.status, 0) << made.out;
  const Credential cred = read_credential(qnl_tpm_testing::read_bytes(dir / "cred"));

  auto activated = t.expect<resp::CredentialActivatedWithPolicy>(cmd::ActivateCredentialWithPolicy{
      SecretBytes(cred.id_object), SecretBytes(cred.enc_secret), child, ek, true});
  EXPECT_EQ(std::string(activated.value.begin(), activated.value.end()), credential);

  // A changed blob fails in TPM2_ActivateCredential with the handler's prefix.
  Bytes damaged = cred.id_object;
  damaged.back() ^= 1;
  auto refused = t.run(cmd::ActivateCredentialWithPolicy{SecretBytes(damaged), SecretBytes(cred.enc_secret), child, ek, true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("TPM ActivateCredential with policy failed: tpm: TPM_RC_", 0), 0u)
      << refused.error().message();
  EXPECT_TRUE(t.state().auth_sessions.empty());
  if (!behind_broker) {
    EXPECT_EQ(t.loaded_sessions(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(DirectAndBrokered, EndorsementPolicy, testing::Bool(),
                         [](const auto& info) { return info.param ? "BehindBroker" : "Direct"; });

}  // namespace
