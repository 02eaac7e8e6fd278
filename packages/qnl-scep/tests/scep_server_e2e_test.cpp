// The request side against Debian's scepserver: capabilities, CA certificate, and a PKCSReq
// checked by openssl, independently of our reader.

#include <gtest/gtest.h>

#include "foundation/public_key.hpp"
#include "qnl_scep/client.hpp"
#include "qnl_scep/cms.hpp"
#include "qnl_scep/csr.hpp"
#include "qnl_scep/message.hpp"
#include "qnl_scep/vocabulary.hpp"
#include "scep_peers.hpp"

namespace {

using foundation::Bytes;
using namespace qnl_scep;

// Before any thread exists: the peers' sockets stay inside this process's own network.
const bool kPrivateNetwork = scep_test::enter_private_network();

constexpr const char* kChallenge = "sekret";

class ScepServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new scep_test::ScepServer(kChallenge); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static scep_test::ScepServer* server;
  qnl_runtime::Runtime rt{2};
};
scep_test::ScepServer* ScepServerTest::server = nullptr;

TEST_F(ScepServerTest, CapabilitiesAndCaCertificate) {
  (void)kPrivateNetwork;
  auto client = ScepClient::create(server->url());
  ASSERT_TRUE(client);
  auto caps = rt.block_on(get_ca_caps(*client));
  ASSERT_TRUE(caps) << to_string(caps.error());
  EXPECT_TRUE(caps->supports_post);
  EXPECT_TRUE(caps->supports_sha256);
  EXPECT_TRUE(caps->supports_aes);

  auto body = rt.block_on(get_ca_cert(*client));
  ASSERT_TRUE(body) << to_string(body.error());
  EXPECT_EQ(*body, server->ca_der());
  auto cert = decode_certificate(*body);
  ASSERT_TRUE(cert) << cert.error().message;
  auto key = ca_rsa_public_key(*cert);
  ASSERT_TRUE(key) << to_string(key.error());
  EXPECT_EQ(key->exponent, 65537u);
  EXPECT_EQ(key->modulus.size(), 256u);

  // Another path of the same server: the status and the body text.
  auto wrong = ScepClient::create("http://127.0.0.1:" + server->url().substr(17, 5) + "/nothing-here");
  auto missing = rt.block_on(get_ca_caps(*wrong));
  ASSERT_FALSE(missing);
  const auto* status = missing.error().get<ScepError::HttpStatus>();
  ASSERT_NE(status, nullptr) << to_string(missing.error());
  EXPECT_EQ(status->status, 404);
  EXPECT_TRUE(to_string(missing.error()).starts_with("SCEP server returned HTTP 404: ")) << to_string(missing.error());
}

TEST_F(ScepServerTest, PkcsReqIsReadByOpenssl) {
  scep_test::Folder dir;
  auto provider = scep_test::software_key_provider(rt, dir.path());
  const auto device = scep_test::create_key(rt, *provider, foundation::KeyType::EccP256);
  const Bytes device_spki = foundation::public_key_to_spki_der(device.public_key);
  const std::string transaction_id = sha256_hex(device_spki);

  auto ca = decode_certificate(server->ca_der());
  ASSERT_TRUE(ca);
  auto ca_key = ca_rsa_public_key(*ca);
  ASSERT_TRUE(ca_key);
  auto providers = ScepProviders::software();
  auto signer = rt.block_on(make_temp_signer(providers.rsa));
  ASSERT_TRUE(signer) << to_string(signer.error());
  auto csr = rt.block_on(build_scep_csr(provider, device.key_id, "CN=device-1,O=Example", kChallenge));
  ASSERT_TRUE(csr) << to_string(csr.error());
  const Bytes nonce(16, 0x5a);
  PkcsReqInput input{&*ca, *ca_key, *csr, transaction_id, nonce, &*signer};
  auto message = rt.block_on(build_pkcsreq(std::move(input), providers));
  ASSERT_TRUE(message) << to_string(message.error());

  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  scep_test::write_file(p("msg.der"), *message);
  auto verify = scep_test::run_command("openssl cms -verify -noverify -binary -inform DER -in " + p("msg.der") +
                                       " -out " + p("env.der"));
  ASSERT_EQ(verify.status, 0) << verify.output;
  auto decrypt = scep_test::run_command("openssl cms -decrypt -binary -inform DER -in " + p("env.der") + " -inkey " +
                                        server->ca_key_pem().string() + " -out " + p("csr.der"));
  ASSERT_EQ(decrypt.status, 0) << decrypt.output;
  EXPECT_EQ(scep_test::read_file(p("csr.der")), *csr);
  auto req = scep_test::run_command("openssl req -inform DER -in " + p("csr.der") + " -verify -noout -text");
  ASSERT_EQ(req.status, 0) << req.output;
  EXPECT_NE(req.output.find("verify OK"), std::string::npos) << req.output;
  EXPECT_NE(req.output.find("challengePassword"), std::string::npos) << req.output;
  EXPECT_NE(req.output.find(kChallenge), std::string::npos) << req.output;
  EXPECT_NE(req.output.find("ecdsa-with-SHA256"), std::string::npos) << req.output;

  auto parsed = scep_test::run_command("openssl asn1parse -inform DER -in " + p("msg.der"));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_NE(parsed.output.find("PRINTABLESTRING   :19"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find("PRINTABLESTRING   :" + transaction_id), std::string::npos) << parsed.output;

  // Our own reading: five signed attributes, sent in DER order; one signer naming the one
  // certificate; one recipient naming the CA.
  auto info = decode_content_info(*message);
  ASSERT_TRUE(info);
  auto sd = decode_signed_data(info->content);
  ASSERT_TRUE(sd) << sd.error().message;
  ASSERT_EQ(sd->signer_infos.size(), 1u);
  const auto& si = sd->signer_infos[0];
  ASSERT_TRUE(si.signed_attrs);
  ASSERT_EQ(si.signed_attrs->size(), 5u);
  Bytes sorted;
  for (const auto& a : *si.signed_attrs) sorted.insert(sorted.end(), a.begin(), a.end());
  EXPECT_EQ(sorted, si.signed_attrs_contents);
  ASSERT_TRUE(sd->certificates);
  ASSERT_EQ(sd->certificates->size(), 1u);
  auto temp = decode_certificate(sd->certificates->front());
  ASSERT_TRUE(temp);
  EXPECT_EQ(si.sid, foundation::der_sequence({temp->issuer, temp->serial}));
  ASSERT_TRUE(sd->econtent);
  auto env_info = decode_content_info(*sd->econtent);
  ASSERT_TRUE(env_info);
  auto env = decode_enveloped_data(env_info->content);
  ASSERT_TRUE(env) << env.error().message;
  ASSERT_EQ(env->recipient_infos.size(), 1u);
  auto ktri = decode_key_trans_recipient(env->recipient_infos[0]);
  ASSERT_TRUE(ktri && *ktri);
  EXPECT_EQ((*ktri)->rid, foundation::der_sequence({ca->issuer, ca->serial}));

  // The temporary certificate: UTCTime then GeneralizedTime, no extensions.
  scep_test::write_file(p("temp.der"), temp->der);
  auto x509 = scep_test::run_command("openssl x509 -inform DER -in " + p("temp.der") + " -noout -text");
  EXPECT_EQ(x509.output.find("X509v3 extensions"), std::string::npos) << x509.output;
  EXPECT_NE(x509.output.find("Jan  1 00:00:00 4096 GMT"), std::string::npos) << x509.output;
}

TEST_F(ScepServerTest, RequestRefusals) {
  scep_test::Folder dir;
  auto provider = scep_test::software_key_provider(rt, dir.path());
  const auto rsa = scep_test::create_key(rt, *provider, foundation::KeyType::Rsa2048);
  const auto ec = scep_test::create_key(rt, *provider, foundation::KeyType::EccP384);
  struct Case {
    const char* name;
    std::string key_id;
    std::string subject;
    std::string password;
    std::string error;
  };
  const Case cases[] = {
      {"RSA key", rsa.key_id, "CN=x", "", "CSR generation failed: SCEP CSR requires an EC key (P-256 or P-384)"},
      {"unknown key", ec.key_id + "0", "CN=x", "", "CSR generation failed: key not found: "},
      {"bad subject", ec.key_id, "CN=\"open", "", "CSR generation failed: invalid subject DN 'CN=\"open': "},
      {"non-ASCII password", ec.key_id, "CN=x", "caf\xc3\xa9", "CSR generation failed: challengePassword build failed: "},
  };
  for (const auto& c : cases) {
    auto r = rt.block_on(build_scep_csr(provider, c.key_id, c.subject, c.password));
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(to_string(r.error()).starts_with(c.error)) << c.name << ": " << to_string(r.error());
  }
  // P-384 signs with SHA-384 and no parameters; the empty password is written.
  auto csr = rt.block_on(build_scep_csr(provider, ec.key_id, "CN=x", ""));
  ASSERT_TRUE(csr) << to_string(csr.error());
  scep_test::write_file(dir.path() / "p384.der", *csr);
  auto req = scep_test::run_command("openssl req -inform DER -in " + (dir.path() / "p384.der").string() +
                                    " -verify -noout -text");
  EXPECT_EQ(req.status, 0) << req.output;
  EXPECT_NE(req.output.find("ecdsa-with-SHA384"), std::string::npos) << req.output;
  // The AlgorithmIdentifier holds the identifier alone, then the signature BIT STRING follows.
  EXPECT_NE(lower_hex(*csr).find("300a06082a8648ce3d040303" "03"), std::string::npos);
}

}  // namespace
