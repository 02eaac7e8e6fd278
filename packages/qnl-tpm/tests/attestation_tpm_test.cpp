// Sealing, PCR reads, attestation keys and credentials, quotes, certification and NV reads on a
// software TPM, cross-checked with tpm2-tools and OpenSSL.
//
// swtpm serves one connection at a time, so the tools run while no context of ours is open; what
// stays loaded while a context is open is read through that context (TPM2_GetCapability sees the
// whole TPM without a resource manager).

#include <gtest/gtest.h>
#include <tss2/tss2_mu.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "dispatch.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/pcr.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_tpm/worker.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
using qnl_tpm_testing::StateKind;
using qnl_tpm_testing::Swtpm;
using qnl_tpm_testing::tpm2_tool;
using qnl_tpm_testing::tpm2_tool_status;
namespace fs = std::filesystem;

// A private folder for the files a test hands to the tools.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qnl-tpm-att-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void write_file(const std::string& path, std::string_view text) {
  write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string pem_public_key(std::span<const std::uint8_t> der) {
  const std::string b64 = qnl_wire::base64_encode(der);
  std::string out = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END PUBLIC KEY-----\n";
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// An open context on the TPM, with the handlers called as the worker calls them.
struct Tpm {
  std::unique_ptr<TpmWorkerState> state;
  explicit Tpm(const Swtpm& tpm) {
    silence_tss_logging();
    auto s = open_tpm_state(tpm.tcti());
    if (!s) throw std::runtime_error(s.error().report());
    state = std::move(*s);
  }
  TpmReply run(TpmWorkerCommand c) { return handle_tpm_command(*state, std::move(c)); }
  template <class R>
  R ok(TpmWorkerCommand c) {
    auto r = run(std::move(c));
    if (!r) throw std::runtime_error(r.error().report());
    return std::get<R>(std::move(*r));
  }
  // Handles of the TPM in the range starting at `first` (transient objects, loaded sessions).
  std::vector<std::uint32_t> handles(std::uint32_t first) {
    TPMI_YES_NO more = TPM2_NO;
    TPMS_CAPABILITY_DATA* caps = nullptr;
    std::vector<std::uint32_t> out;
    if (Esys_GetCapability(state->context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES, first, 64,
                           &more, &caps) == TSS2_RC_SUCCESS) {
      for (std::uint32_t i = 0; i < caps->data.handles.count; ++i) {
        if ((caps->data.handles.handle[i] >> 24) == (first >> 24)) out.push_back(caps->data.handles.handle[i]);
      }
    }
    Esys_Free(caps);
    return out;
  }
  std::size_t transient() { return handles(TPM2_TRANSIENT_FIRST).size(); }
  std::size_t sessions() { return handles(TPM2_LOADED_SESSION_FIRST).size(); }
  KeyHandle primary() {
    return ok<resp::PrimaryCreated>(cmd::CreatePrimary{TpmPrimaryParams{}}).value.handle;
  }
  KeyHandle ak() { return ok<resp::AkCreated>(cmd::CreateAk{}).handle; }
};

TpmPcrSelection sha256(std::initializer_list<std::uint32_t> pcrs) {
  std::vector<std::uint32_t> v(pcrs);
  return *pcr_selection_from_indices(DigestAlgorithm::Sha256, v, true);
}

Bytes nonce_of(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

TEST(Attestation, QuoteChecksWithTpm2ToolsAndReadsBackAsEvidence) {
  auto swtpm = Swtpm::start();
  TempDir dir;
  const Bytes nonce = nonce_of(32);
  {
    Tpm tpm(swtpm);
    const KeyHandle ak = tpm.ak();
    auto bundle = tpm.ok<resp::QuoteBundle>(cmd::Quote{sha256({0, 7}), nonce, ak}).value;
    EXPECT_EQ(tpm.sessions(), 0u);
    const auto& att = bundle.attestation.value;
    write_file(dir / "attest.bin", std::span<const std::uint8_t>(att.attestationData, att.size));
    const auto artifact = quote_attestation_artifact(bundle, nonce, DigestAlgorithm::Sha256);
    write_file(dir / "sig.bin", *qnl_wire::base64url_decode(artifact.parsed->find("quote_signature")->as_string()));
    write_file(dir / "ak.pem", pem_public_key(bundle.ak_subject_public_key_info.der));

    auto quote = decode_quote_artifact(artifact);
    ASSERT_TRUE(quote.has_value()) << quote.error().report();
    ASSERT_EQ(quote->pcr_selection.size(), 1u);
    EXPECT_EQ(quote->pcr_selection[0], (qnl_posture_evidence::TpmPcrSelection{DigestAlgorithm::Sha256, {0, 7}}));
    EXPECT_EQ(quote->ak_attributes.digest_algorithm, DigestAlgorithm::Sha256);
    EXPECT_EQ(quote->ak_attributes.signature_family, qv_ai_domain::SignatureFamily::Rsa);
    using A = qv_ai_domain::TpmAkAttribute;
    EXPECT_EQ(quote->ak_attributes.attributes, (std::vector<A>{A::Restricted, A::SignEncrypt, A::FixedTpm,
                                                              A::FixedParent, A::SensitiveDataOrigin, A::UserWithAuth}));

    // A nonce of 64 bytes is quoted; 65 bytes fail before any session starts.
    EXPECT_TRUE(tpm.run(cmd::Quote{sha256({0}), nonce_of(64), ak}).has_value());
    auto too_long = tpm.run(cmd::Quote{sha256({0}), nonce_of(65), ak});
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(), kWrongSizeText);
    EXPECT_EQ(tpm.sessions(), 0u);
    EXPECT_TRUE(tpm.run(cmd::FlushObject{ak}).has_value());
    EXPECT_EQ(tpm.transient(), 0u);
  }
  auto [code, out] = tpm2_tool_status(swtpm.tcti(), "tpm2_checkquote -u " + dir / "ak.pem" + " -m " + dir / "attest.bin" +
                                                        " -s " + dir / "sig.bin" + " -q " +
                                                        qnl_wire::hex_encode(nonce) + " -g sha256");
  EXPECT_EQ(code, 0) << out;
  auto [bad, ignored] = tpm2_tool_status(swtpm.tcti(), "tpm2_checkquote -u " + dir / "ak.pem" + " -m " + dir / "attest.bin" +
                                                           " -s " + dir / "sig.bin" + " -q " +
                                                           qnl_wire::hex_encode(nonce_of(31)) + " -g sha256");
  EXPECT_NE(bad, 0);
}

// The values `tpm2_pcrread` prints for `spec` ("sha256:0,1"), in its order.
std::vector<std::string> pcrread(const Swtpm& tpm, const std::string& spec) {
  std::vector<std::string> out;
  std::istringstream in(tpm2_tool(tpm.tcti(), "tpm2_pcrread " + spec));
  std::string line;
  while (std::getline(in, line)) {
    auto x = line.find(": 0x");
    if (x != std::string::npos) {
      std::string v = line.substr(x + 4);
      for (auto& ch : v) ch = static_cast<char>(std::tolower(ch));
      out.push_back(v);
    }
  }
  return out;
}

TEST(Attestation, ReadPcrsReadsTheWholeSelection) {
  auto swtpm = Swtpm::start(StateKind::TwoBanks);
  const std::string indices = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";
  auto expected = pcrread(swtpm, "sha1:0,7+sha256:" + indices);
  ASSERT_EQ(expected.size(), 18u);
  ASSERT_EQ(tpm2_tool_status(swtpm.tcti(), "tpm2_pcrextend 3:sha256=" + std::string(64, 'a')).first, 0);
  expected = pcrread(swtpm, "sha1:0,7+sha256:" + indices);

  Tpm tpm(swtpm);
  std::vector<std::uint32_t> all(16);
  std::iota(all.begin(), all.end(), 0u);
  auto one_bank = tpm.ok<resp::PcrRead>(cmd::ReadPcrs{*pcr_selection_from_indices(DigestAlgorithm::Sha256, all, true)});
  ASSERT_EQ(one_bank.values.size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(one_bank.values[i].index, i);
    EXPECT_EQ(qnl_wire::hex_encode(one_bank.values[i].digest), expected[2 + i]) << i;
  }
  EXPECT_GE(one_bank.update_counter, 1u);

  // Two banks: the first entry's values, then the second's, each ascending.
  TpmPcrSelection both = *pcr_selection_from_indices(DigestAlgorithm::Sha1, std::vector<std::uint32_t>{7, 0}, true);
  both.value.pcrSelections[1] = one_bank.values.empty() ? TPMS_PCR_SELECTION{} : sha256({}).value.pcrSelections[0];
  both.value.pcrSelections[1].pcrSelect[0] = 0xff;
  both.value.pcrSelections[1].pcrSelect[1] = 0xff;
  both.value.count = 2;
  auto two = tpm.ok<resp::PcrRead>(cmd::ReadPcrs{both});
  ASSERT_EQ(two.values.size(), 18u);
  EXPECT_EQ(two.values[0].index, 0u);
  EXPECT_EQ(two.values[1].index, 7u);
  EXPECT_EQ(two.values[0].digest.size(), 20u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(qnl_wire::hex_encode(two.values[i].digest), expected[i]) << i;
  EXPECT_EQ(tpm.sessions(), 0u);
}

TEST(Attestation, SealedUnderAPcrOpensOnlyWhileThePcrHolds) {
  auto swtpm = Swtpm::start();
  const Bytes secret = nonce_of(32);
  TpmObjectBlob pcr_blob, plain_blob;
  {
    Tpm tpm(swtpm);
    const KeyHandle parent = tpm.primary();
    pcr_blob = tpm.ok<resp::Sealed>(cmd::SealDataObjectWithPcrPolicy{SecretBytes(secret), sha256({7}), parent}).value;
    EXPECT_EQ(pcr_blob.out_public.value.objectAttributes, 0x16u);
    EXPECT_EQ(tpm.ok<resp::Unsealed>(cmd::UnsealDataObjectWithPcr{pcr_blob, sha256({7}), parent}).value, secret);
    auto refused = tpm.run(cmd::UnsealDataObject{pcr_blob, parent});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("TPM_RC_AUTH_UNAVAILABLE"), std::string::npos) << refused.error().message();

    plain_blob = tpm.ok<resp::Sealed>(cmd::SealDataObject{SecretBytes(secret), parent}).value;
    EXPECT_EQ(plain_blob.out_public.value.objectAttributes, 0x56u);
    EXPECT_EQ(tpm.ok<resp::Unsealed>(cmd::UnsealDataObject{plain_blob, parent}).value, secret);
    EXPECT_FALSE(tpm.run(cmd::UnsealDataObjectWithPcr{plain_blob, sha256({7}), parent}).has_value());

    auto sha224 = tpm.run(cmd::SealDataObject{SecretBytes(secret), parent, DigestAlgorithm::Sha224});
    ASSERT_FALSE(sha224.has_value());
    EXPECT_EQ(sha224.error().message(), "Unsupported digest algorithm: Sha224");
    EXPECT_EQ(tpm.run(cmd::SealDataObject{SecretBytes(Bytes(257, 1)), parent}).error().message(), kWrongSizeText);

    // Under another parent the blob does not load.
    const KeyHandle other = tpm.ok<resp::PrimaryCreated>(
        cmd::CreatePrimary{TpmPrimaryParams{TpmHierarchy::Owner, DigestAlgorithm::Sha256, TpmStorageKind::Rsa}}).value.handle;
    EXPECT_FALSE(tpm.run(cmd::UnsealDataObject{plain_blob, other}).has_value());
    // Only the two primaries stay loaded; no session of these commands does.
    EXPECT_EQ(tpm.transient(), 2u);
    EXPECT_EQ(tpm.sessions(), 0u);
  }
  ASSERT_EQ(tpm2_tool_status(swtpm.tcti(), "tpm2_pcrextend 7:sha256=" + std::string(64, 'b')).first, 0);
  EXPECT_EQ(tpm2_tool(swtpm.tcti(), "tpm2_getcap handles-transient"), "");
  {
    Tpm tpm(swtpm);
    const KeyHandle parent = tpm.primary();  // the same key again: primaries are derived from the seed
    auto changed = tpm.run(cmd::UnsealDataObjectWithPcr{pcr_blob, sha256({7}), parent});
    ASSERT_FALSE(changed.has_value());
    EXPECT_NE(changed.error().message().find("TPM_RC_POLICY_FAIL"), std::string::npos) << changed.error().message();
    EXPECT_FALSE(tpm.run(cmd::UnsealDataObject{pcr_blob, parent}).has_value());
    EXPECT_EQ(tpm.ok<resp::Unsealed>(cmd::UnsealDataObject{plain_blob, parent}).value, secret);
    EXPECT_EQ(tpm.transient(), 1u);
    EXPECT_EQ(tpm.sessions(), 0u);
  }
}

TEST(Attestation, AttestationKeysAndCredentials) {
  auto swtpm = Swtpm::start();
  Tpm tpm(swtpm);
  cmd::CreateAk odd;
  odd.rsa_key_bits = 1536;
  EXPECT_EQ(tpm.run(odd).error().message(), "Invalid RSA key bits");
  cmd::CreateAk sha224;
  sha224.name_alg = DigestAlgorithm::Sha224;
  EXPECT_EQ(tpm.run(sha224).error().message(), "Unsupported digest algorithm: Sha224");
  cmd::CreateAk ecc;
  ecc.key_kind = 2;  // NIST P-256
  ecc.scheme = 0;    // RSASSA on an ECC key: ECDSA
  auto ecc_ak = tpm.ok<resp::AkCreated>(ecc);
  EXPECT_EQ(ecc_ak.public_area.value.type, TPM2_ALG_ECC);
  EXPECT_EQ(ecc_ak.public_area.value.parameters.eccDetail.scheme.scheme, TPM2_ALG_ECDSA);
  EXPECT_TRUE(tpm.run(cmd::FlushObject{ecc_ak.handle}).has_value());

  // A PCR-bound AK: the same selection over unchanged PCRs gives the same key name.
  cmd::CreateAk bound;
  bound.policy.value = AkPolicySpec::Pcr{sha256({7})};
  auto first = tpm.ok<resp::AkCreated>(bound);
  auto second = tpm.ok<resp::AkCreated>(bound);
  EXPECT_EQ(first.public_area.value.authPolicy.size, 32u);
  EXPECT_EQ(std::memcmp(&first.public_area.value, &second.public_area.value, sizeof(TPMT_PUBLIC)), 0);
  tpm.run(cmd::FlushObject{first.handle});
  tpm.run(cmd::FlushObject{second.handle});

  // A credential made for the AK's name with the storage key opens with both.
  const KeyHandle storage = tpm.primary();
  auto ak = tpm.ok<resp::AkCreated>(cmd::CreateAk{});
  const auto name = tpm.ok<resp::ReadPublicName>(cmd::ReadPublicName{ak.handle}).name;
  const Bytes credential = nonce_of(32);
  auto made = tpm.ok<resp::MakeCredentialBuilt>(cmd::MakeCredentialTpm{SecretBytes(credential), storage, name});
  auto opened = tpm.ok<resp::CredentialActivated>(
      cmd::ActivateCredential{made.id_object, made.enc_secret, ak.handle, storage});
  EXPECT_EQ(opened.value, credential);
  auto wrong = tpm.run(cmd::ActivateCredential{made.id_object, SecretBytes(Bytes(made.enc_secret.size(), 7)),
                                               ak.handle, storage});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message().rfind("TPM ActivateCredential failed: ", 0), 0u) << wrong.error().message();
  EXPECT_EQ(tpm.run(cmd::MakeCredentialTpm{SecretBytes(Bytes(65, 1)), storage, name}).error().message(), kWrongSizeText);
  EXPECT_EQ(tpm.sessions(), 0u);
  EXPECT_EQ(tpm.transient(), 2u);
}

// A public key without its private part has no authorization value and no policy the TPM accepts
// for TPM2_Certify's ADMIN role (tpm2_loadexternal + tpm2_certify fails with TPM_RC_AUTH_UNAVAILABLE,
// with or without adminWithPolicy): the command checks its input, then answers the typed refusal
// without loading anything or starting a session.
TEST(Attestation, CertifyOfAnExternalKeyIsRefusedWithItsOwnErrorAndSendsNothing) {
  auto swtpm = Swtpm::start();
  TempDir dir;
  shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir / "k.pem");
  shell("openssl pkey -in " + dir / "k.pem" + " -pubout -outform der -out " + dir / "k.der");
  const Bytes spki = read_file(dir / "k.der");
  ASSERT_FALSE(spki.empty());
  Tpm tpm(swtpm);
  const KeyHandle ak = tpm.ak();
  auto r = tpm.run(cmd::CertifyExternalPublicSpki{spki, nonce_of(32), ak});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find<ExternalCertifyUnavailable>(), nullptr) << r.error().message();
  EXPECT_NE(r.error().message().find("TPM_RC_AUTH_UNAVAILABLE"), std::string::npos) << r.error().message();
  // Bad input keeps its own errors.
  auto bad_spki = tpm.run(cmd::CertifyExternalPublicSpki{Bytes{1, 2, 3}, nonce_of(32), ak});
  ASSERT_FALSE(bad_spki.has_value());
  EXPECT_EQ(bad_spki.error().find<ExternalCertifyUnavailable>(), nullptr) << bad_spki.error().message();
  auto long_nonce = tpm.run(cmd::CertifyExternalPublicSpki{spki, nonce_of(65), ak});
  ASSERT_FALSE(long_nonce.has_value());
  EXPECT_EQ(long_nonce.error().message(), kWrongSizeText);
  // Only the AK is loaded, and no session.
  EXPECT_EQ(tpm.transient(), 1u);
  EXPECT_EQ(tpm.sessions(), 0u);
}

// Certify of a TPM key: the attestation carries the nonce (tpm2_print) and OpenSSL accepts the
// AK's signature over it.
TEST(Attestation, CertifyChecksWithTpm2ToolsAndOpenSsl) {
  auto swtpm = Swtpm::start();
  TempDir dir;
  const Bytes nonce = nonce_of(32);
  {
    Tpm tpm(swtpm);
    const KeyHandle ak = tpm.ak();
    const KeyHandle object = tpm.primary();
    auto bundle = tpm.ok<resp::CertifyBundle>(cmd::Certify{std::nullopt, nonce, ak, object}).value;
    auto object_public = tpm.ok<resp::ReadPublicName>(cmd::ReadPublicName{object});
    EXPECT_EQ(bundle.object_spki, tpm_public_to_spki(object_public.public_area.value)->der);
    EXPECT_EQ(std::memcmp(&bundle.certified_name.value, &object_public.name.value, sizeof(TPM2B_NAME)), 0);
    EXPECT_EQ(bundle.ak_attributes, 0x00050072u);
    EXPECT_EQ(bundle.hashing_algorithm, TpmHashAlgorithm::Sha256);
    const auto& att = bundle.attestation.value;
    write_file(dir / "attest.bin", std::span<const std::uint8_t>(att.attestationData, att.size));
    ASSERT_EQ(bundle.signature.value.sigAlg, TPM2_ALG_RSASSA);
    const auto& sig = bundle.signature.value.signature.rsassa.sig;
    write_file(dir / "sig.raw", std::span<const std::uint8_t>(sig.buffer, sig.size));
    auto ak_public = tpm.ok<resp::ReadPublicName>(cmd::ReadPublicName{ak});
    write_file(dir / "ak.pem", pem_public_key(tpm_public_to_spki(ak_public.public_area.value)->der));
    // An authorization value the object does not have fails; no session stays either way.
    SignAuth wrong{SignAuth::AuthValue{SecretBytes(std::string_view("1234"))}};
    auto refused = tpm.run(cmd::Certify{std::move(wrong), nonce, ak, object});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("TPM_RC_BAD_AUTH"), std::string::npos) << refused.error().message();
    EXPECT_EQ(tpm.sessions(), 0u);
    EXPECT_EQ(tpm.transient(), 2u);
  }
  const std::string printed = tpm2_tool(swtpm.tcti(), "tpm2_print -t TPMS_ATTEST " + dir / "attest.bin");
  EXPECT_NE(printed.find("extraData: " + qnl_wire::hex_encode(nonce)), std::string::npos) << printed;
  EXPECT_NE(shell("openssl dgst -sha256 -verify " + dir / "ak.pem" + " -signature " + dir / "sig.raw" + " " +
                  dir / "attest.bin")
                .find("Verified OK"),
            std::string::npos);
}

TEST(Attestation, CertifyOfAPcrBoundKeyHoldsOnlyWhileThePcrDoes) {
  auto swtpm = Swtpm::start(StateKind::WithSpk);
  TempDir dir;
  const std::string tcti = swtpm.tcti();
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_createpolicy --policy-pcr -l sha256:7 -L " + dir / "policy").first, 0);
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_create -C 0x81000001 -L " + dir / "policy" + " -G ecc -u " + dir / "k.pub" +
                                       " -r " + dir / "k.priv")
                .first,
            0);
  TpmObjectBlob blob;
  {
    const Bytes pub = read_file(dir / "k.pub"), priv = read_file(dir / "k.priv");
    TPM2B_PUBLIC p{};
    TPM2B_PRIVATE s{};
    std::size_t off = 0;
    ASSERT_EQ(Tss2_MU_TPM2B_PUBLIC_Unmarshal(pub.data(), pub.size(), &off, &p), TSS2_RC_SUCCESS);
    off = 0;
    ASSERT_EQ(Tss2_MU_TPM2B_PRIVATE_Unmarshal(priv.data(), priv.size(), &off, &s), TSS2_RC_SUCCESS);
    blob.out_public = TpmPublic(p.publicArea);
    blob.out_private = SecretBytes(std::span<const std::uint8_t>(s.buffer, s.size));
    EXPECT_EQ(p.publicArea.objectAttributes & TPMA_OBJECT_USERWITHAUTH, 0u);
  }
  auto certify_once = [&](Tpm& tpm) {
    ESYS_TR srk = ESYS_TR_NONE;
    EXPECT_EQ(Esys_TR_FromTPMPublic(tpm.state->context, 0x81000001, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &srk),
              TSS2_RC_SUCCESS);
    const KeyHandle key = tpm.ok<resp::ObjectLoaded>(cmd::LoadObject{blob, KeyHandle{srk}}).value;
    const KeyHandle ak = tpm.ak();
    SignAuth policy{SignAuth::PolicyPcr{sha256({7}), std::nullopt}};
    auto r = tpm.run(cmd::Certify{std::move(policy), nonce_of(16), ak, key});
    EXPECT_EQ(tpm.sessions(), 0u);
    tpm.run(cmd::FlushObject{key});
    tpm.run(cmd::FlushObject{ak});
    return r;
  };
  {
    Tpm tpm(swtpm);
    auto r = certify_once(tpm);
    ASSERT_TRUE(r.has_value()) << r.error().report();
    auto& bundle = std::get<resp::CertifyBundle>(*r).value;
    EXPECT_EQ(bundle.object_spki, tpm_public_to_spki(blob.out_public.value)->der);

    // No policy, a policy the certification does not take, and an empty PCR selection.
    EXPECT_TRUE(certify_once(tpm).has_value());
    SignAuth or_policy{SignAuth::PolicyOr{}};
    auto refused = tpm.run(cmd::Certify{std::move(or_policy), nonce_of(16), KeyHandle{0}, KeyHandle{0}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message().rfind("Certify does not yet support policy type: PolicyOr", 0), 0u)
        << refused.error().message();
    EXPECT_EQ(tpm.sessions(), 0u);
  }
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_pcrextend 7:sha256=" + std::string(64, 'c')).first, 0);
  {
    Tpm tpm(swtpm);
    auto r = certify_once(tpm);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "PCR policy of the object is not satisfied: its PCRs changed");
  }
}

TEST(Attestation, NvReads) {
  auto swtpm = Swtpm::start();
  TempDir dir;
  const std::string tcti = swtpm.tcti();
  Bytes data(1500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  write_file(dir / "data.bin", data);
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_nvdefine 0x01500010 -C o -s 1500 -a 'ownerread|ownerwrite'").first, 0);
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_nvwrite 0x01500010 -C o -i " + dir / "data.bin").first, 0);
  ASSERT_EQ(tpm2_tool_status(tcti, "tpm2_nvdefine 0x01500011 -C o -s 0 -a 'ownerread|ownerwrite'").first, 0);
  const NvReadAuth owner{NvReadAuth::Kind::Owner};
  {
    Tpm tpm(swtpm);
    const Bytes cert = tpm.ok<resp::NvData>(cmd::NvRead{std::nullopt, owner, 0x01C00002}).value;
    write_file(dir / "ek.der", cert);
    EXPECT_EQ(tpm.ok<resp::NvData>(cmd::NvRead{std::nullopt, owner, 0x01500010}).value, data);
    EXPECT_EQ(tpm.ok<resp::NvData>(cmd::NvRead{1500, owner, 0x01500010}).value, data);
    EXPECT_TRUE(tpm.ok<resp::NvData>(cmd::NvRead{std::nullopt, owner, 0x01500011}).value.empty());
    EXPECT_EQ(tpm.run(cmd::NvRead{100, owner, 0x01500010}).error().message(),
              "Requested size is smaller than NV index data size");
    // swtpm reads at most 1024 bytes at once: the second read of 1600 asks past the end.
    EXPECT_EQ(tpm.run(cmd::NvRead{1600, owner, 0x01500010}).error().message(),
              "NV_Read failed at offset 1024 (req 576 bytes)");
    EXPECT_EQ(tpm.run(cmd::NvRead{std::nullopt, owner, 0x81000001}).error().message(),
              "Invalid NV index handle for 0x81000001");
    auto missing = tpm.run(cmd::NvRead{std::nullopt, owner, 0x01500099});
    EXPECT_EQ(missing.error().message(), "NV index 0x01500099 not found or is not accessible");
    EXPECT_EQ(tpm.sessions(), 0u);
  }
  const std::string issuer = shell("openssl x509 -inform der -in " + dir / "ek.der" + " -noout -issuer");
  const std::string ca = shell("openssl x509 -in " +
                               (qnl_tpm_testing::manufactured_state(StateKind::Plain) / "localca" / "issuercert.pem").string() +
                               " -noout -subject");
  ASSERT_EQ(ca.rfind("subject=", 0), 0u) << ca;
  EXPECT_EQ(issuer, "issuer=" + ca.substr(8)) << issuer;
  EXPECT_NE(issuer.find("swtpm"), std::string::npos) << issuer;
}

}  // namespace
