// Certificate requests for TPM-held keys on swtpm, read by openssl and by Python's cryptography:
// signature, subject order, the properties-digest extension, the algorithm identifiers and the
// PEM framing; a refused signing algorithm sends nothing to the TPM.

#include <gtest/gtest.h>

#include <atomic>

#include "qnl_tpm/spki.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/csr.hpp"
#include "qnl_tpm_testing/scripted.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_tpm_prov;
using namespace tpm_prov_test;
using foundation::Bytes;
using foundation::SigningAlgorithm;
using qnl_tpm_testing::sh;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct CsrOnSwtpm : ::testing::Test {
  static void SetUpTestSuite() { qnl_tpm::silence_tss_logging(); }
  qnl_tpm_testing::Swtpm tpm = qnl_tpm_testing::Swtpm::start();
  std::shared_ptr<std::atomic<int>> commands = std::make_shared<std::atomic<int>>(0);
  TpmServiceRecord record = tpm_service_record(qnl_tpm_testing::observed_context(
      tpm.tcti(), [c = commands](std::string_view, ESYS_CONTEXT*) { ++*c; }));
  StoreFile files;

  // A signing key made under a transient primary, as the request's key.
  TpmCsrKey key(SigningAlgorithm alg) {
    qnl_tpm::TpmPrimaryParams params;
    params.storage_kind = qnl_tpm::TpmStorageKind::Rsa;
    auto primary = await(qnl_tpm::call(record->tpm, qnl_tpm::cmd::CreatePrimary{params}));
    if (!primary) throw std::runtime_error(primary.error().message());
    const auto parent = std::get<qnl_tpm::resp::PrimaryCreated>(*primary).value.handle;
    qnl_tpm::SigningChildRequest request;
    request.signing_alg = alg;
    auto child = await(qnl_tpm::call(record->tpm, qnl_tpm::cmd::CreateSigningChild{request, parent}));
    if (!child) throw std::runtime_error(child.error().message());
    auto blob = std::get<qnl_tpm::resp::SigningChildCreated>(*child).value;
    Bytes spki = qnl_tpm::tpm_public_to_spki(blob.out_public.value).value().der;
    return TpmCsrKey{record, std::move(blob), parent, alg, std::move(spki)};
  }
  static foundation::KeyCreationProperties properties() {
    foundation::KeyCreationProperties p;
    p.correlation_id = "c-1";
    p.entity_id = qnl_wire::JsonValue::Object{{"user", "u"}};
    return p;
  }
};

TEST_F(CsrOnSwtpm, P256RequestReadsBackAsBuilt) {
  auto pem = await(create_tpm_csr(key(SigningAlgorithm::EcdsaWithSha256), "CN=dev,O=x,OU=a,OU=b", properties()));
  ASSERT_TRUE(pem) << pem.error().message();
  // PEM: lines of at most 64 characters, each ended by CR LF.
  ASSERT_TRUE(pem->ends_with("-----END CERTIFICATE REQUEST-----\r\n"));
  std::size_t start = 0;
  while (start < pem->size()) {
    const std::size_t end = pem->find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = pem->substr(start, end - start);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    if (line.rfind("-----", 0) != 0) {
      EXPECT_LE(line.size(), 64u);
    }
    start = end + 2;
  }
  const fs::path file = files.dir.path() / "req.pem";
  qnl_tpm_testing::write_text(file, *pem);
  auto verified = sh("", "openssl req -in " + quoted(file) + " -verify -noout");
  EXPECT_EQ(verified.status, 0) << verified.out;

  const std::string digest = key_properties_digest_hex(foundation::to_json(properties()));
  ASSERT_EQ(digest.size(), 96u);
  const std::string script =
      "import sys\n"
      "from cryptography import x509\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "req = x509.load_pem_x509_csr(open(sys.argv[1], 'rb').read())\n"
      "print(req.is_signature_valid)\n"
      "print(req.subject.rfc4514_string())\n"
      "print(len(req.subject.rdns))\n"
      "exts = list(req.extensions)\n"
      "print(len(exts), exts[0].oid.dotted_string, exts[0].critical)\n"
      "v = exts[0].value.value\n"
      "print(v[0] == 0x0c, v[1] == 96, v[2:].decode())\n"
      "print(req.signature_algorithm_oid.dotted_string)\n";
  qnl_tpm_testing::write_text(files.dir.path() / "check.py", script);
  auto read = sh("", "python3 " + quoted(files.dir.path() / "check.py") + " " + quoted(file));
  EXPECT_EQ(read.out, "True\nOU=b,O=x,CN=dev\n3\n1 1.3.6.1.4.1." + std::to_string(private_enterprise_number()) +
                          ".10.2.2 False\nTrue True " + digest + "\n1.2.840.10045.4.3.2\n");
}

TEST_F(CsrOnSwtpm, RsaRequestNamesItsAlgorithmWithNullParameters) {
  auto pem = await(create_tpm_csr(key(SigningAlgorithm::RsaWithSha256), "CN=dev", properties()));
  ASSERT_TRUE(pem) << pem.error().message();
  const fs::path file = files.dir.path() / "req.pem";
  qnl_tpm_testing::write_text(file, *pem);
  EXPECT_EQ(sh("", "openssl req -in " + quoted(file) + " -verify -noout").status, 0);
  auto parsed = sh("", "openssl asn1parse -in " + quoted(file));
  // The signature algorithm after the request information: the OID, then NULL.
  const auto at = parsed.out.rfind(":sha256WithRSAEncryption");
  ASSERT_NE(at, std::string::npos) << parsed.out;
  EXPECT_NE(parsed.out.find("NULL", at), std::string::npos);
  EXPECT_NE(parsed.out.find(":rsaEncryption"), std::string::npos);
}

TEST_F(CsrOnSwtpm, RefusedAlgorithmsAndBadSubjectsSendNothing) {
  auto k = key(SigningAlgorithm::EcdsaWithSha256);
  const int before = commands->load();
  auto hmac_key = k;
  hmac_key.algorithm = SigningAlgorithm::HmacWithSha256;
  auto refused = await(create_tpm_csr(std::move(hmac_key), "CN=dev", properties()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Remote key error");
  auto bad_subject = await(create_tpm_csr(k, "CN=dev,UID=x", properties()));
  ASSERT_FALSE(bad_subject);
  EXPECT_EQ(bad_subject.error().message().rfind("Unsupported DN attribute OID ", 0), 0u) << bad_subject.error().message();
  auto bad_spki = k;
  bad_spki.spki_der = {0x30, 0x01};
  auto undecodable = await(create_tpm_csr(std::move(bad_spki), "CN=dev", properties()));
  EXPECT_FALSE(undecodable);
  EXPECT_EQ(commands->load(), before);
}

}  // namespace
