// The test probe's commands from a shell, checked with openssl and tpm2-tools.

#include <gtest/gtest.h>

#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"

namespace {

using qnl_tpm_testing::sh;
using qnl_tpm_testing::Swtpm;

const std::string kProbe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";

TEST(Probe, ChildCreateAndSignReproduceTheOpensslCheck) {
  auto tpm = Swtpm::start();
  const std::string dir = tpm.folder().string();
  const std::string env = "cd '" + dir + "' && export TARNU_TPM_TCTI='" + tpm.tcti() + "' && ";
  struct Case {
    const char* alg;
    const char* options;
  };
  const Case cases[] = {
      {"ecdsa-sha256", ""},
      {"rsa256", "--pin 1234"},
      {"ecdsa-sha256", "--pin 1234 --policy cc-sign"},
      {"rsa256", "--policy pcr:sha256:0,1,2,3,4,5,6,7,8,9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alg) + " " + c.options);
    auto r = sh("", env + "rm -rf k && " + kProbe + " child-create --alg " + c.alg + " " + c.options +
                        " --out k && printf 'to be signed' > msg && openssl dgst -sha256 -binary msg > digest && " +
                        kProbe + " child-sign --dir k " + c.options +
                        " --digest digest --out sig && openssl dgst -sha256 -verify k/key.pem -signature sig msg");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Verified OK\n");
  }
  // A wrong PIN: exit 1 with the TPM's error as the only output.
  auto w = sh("", env + kProbe + " child-create --alg ecdsa-sha256 --pin 1 --policy cc-sign --out w && " + kProbe +
                      " child-sign --dir w --pin 2 --policy cc-sign --digest digest --out sig");
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.out.rfind("tpm: TPM_RC_BAD_AUTH", 0), 0u) << w.out;
  auto bad = sh("", env + kProbe + " child-create --alg ecdsa-sha256 --policy pcr:sha256:24 --out x");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "PCR index '24' is not a number from 0 to 23\n");
}

TEST(Probe, QuoteAndNvReadPassTheToolsChecks) {
  auto tpm = Swtpm::start();
  const std::string dir = tpm.folder().string();
  const std::string env = "cd '" + dir + "' && export TARNU_TPM_TCTI='" + tpm.tcti() + "' && ";
  const std::string nonce = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  auto q = sh("", env + kProbe + " quote --pcrs sha256:0,7 --nonce " + nonce +
                      " --out q && tpm2_checkquote -u q/ak.pem -m q/attest.bin -s q/sig.bin -q " + nonce +
                      " -g sha256 >/dev/null && cat q/artifact.json");
  EXPECT_EQ(q.status, 0) << q.out;
  EXPECT_EQ(q.out.rfind("{\"quote_attest\":\"", 0), 0u) << q.out;
  EXPECT_NE(q.out.find("\"quote_bank\":\"sha256\",\"quote_pcr_selection\":[0,7]"), std::string::npos) << q.out;
  // Another nonce fails the check.
  auto other = sh("", env + "tpm2_checkquote -u q/ak.pem -m q/attest.bin -s q/sig.bin -q ff" + nonce.substr(2) +
                          " -g sha256");
  EXPECT_NE(other.status, 0) << other.out;
  auto long_nonce = sh("", env + kProbe + " quote --pcrs sha256:0 --nonce " + nonce + nonce + "00 --out l");
  EXPECT_EQ(long_nonce.status, 1);
  EXPECT_EQ(long_nonce.out, "Parameter provided is of the wrong size\n");

  auto ek = sh("", env + kProbe + " nv-read --index 0x01C00002 --auth owner --out ek.der && " +
                       "openssl x509 -inform der -in ek.der -noout -issuer");
  EXPECT_EQ(ek.status, 0) << ek.out;
  EXPECT_NE(ek.out.find("swtpm"), std::string::npos) << ek.out;
  auto bad = sh("", env + kProbe + " nv-read --index 81000001 --auth owner --out x");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out.rfind("Invalid NV index handle for 0x81000001", 0), 0u) << bad.out;
}

TEST(Probe, DigestHmacAndAesCfbEqualOpenssl) {
  auto tpm = Swtpm::start();
  const std::string dir = tpm.folder().string();
  const std::string env = "cd '" + dir + "' && export TARNU_TPM_TCTI='" + tpm.tcti() + "' && ";
  auto data = sh("", env + "head -c 1500 /dev/urandom > in && printf abc > abc");
  ASSERT_EQ(data.status, 0) << data.out;
  auto abc = sh("", env + kProbe + " digest --alg sha256 --in abc");
  EXPECT_EQ(abc.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
  for (const char* alg : {"sha256", "sha384", "sha512"}) {
    SCOPED_TRACE(alg);
    const std::string a(alg);
    auto ours = sh("", env + kProbe + " digest --alg " + a + " --in in");
    auto theirs = sh("", env + "openssl dgst -" + a + " -r in | cut -d' ' -f1");
    EXPECT_EQ(ours.status, 0) << ours.out;
    EXPECT_EQ(ours.out, theirs.out);
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    auto mac = sh("", env + kProbe + " hmac --alg " + a + " --key-hex " + key + " --in in");
    auto their_mac = sh("", env + "openssl dgst -" + a + " -mac HMAC -macopt hexkey:" + key + " -r in | cut -d' ' -f1");
    EXPECT_EQ(mac.status, 0) << mac.out;
    EXPECT_EQ(mac.out, their_mac.out);
  }
  const std::string key = "2b7e151628aed2a6abf7158809cf4f3c", iv = "000102030405060708090a0b0c0d0e0f";
  auto enc = sh("", env + "head -c 1000 in > part && " + kProbe + " aes-cfb --encrypt --key-hex " + key + " --iv-hex " + iv +
                        " --in part --out ours && openssl enc -aes-128-cfb -K " + key + " -iv " + iv +
                        " -in part -out theirs && cmp ours theirs && " + kProbe + " aes-cfb --decrypt --key-hex " + key +
                        " --iv-hex " + iv + " --in ours --out back && cmp back part");
  EXPECT_EQ(enc.status, 0) << enc.out;
  auto sha1 = sh("", env + kProbe + " hmac --alg sha1 --key-hex 00 --in abc");
  EXPECT_EQ(sha1.status, 1);
  EXPECT_EQ(sha1.out, "hmac provider error: unsupported digest: sha1\n");
}

}  // namespace
