// The stand-in cloud proxy's own ES256 verification: RFC 7515's example and a JWS signed here by
// the openssl command are accepted, each with one changed byte refused, and the RFC 7638 example
// key gives its published thumbprint.

#include <gtest/gtest.h>

#include <fstream>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "foundation/signature.hpp"
#include "qnl_wire/record.hpp"

namespace {

using namespace authenticator_testing;

std::string b64url(std::string_view s) {
  return qnl_wire::base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

foundation::Bytes slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return foundation::Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(CloudProxyPeerSelfTest, VerifiesEs256AndThumbprints) {
  TempDir dir;
  const std::string d = dir.path().string() + "/";
  run_command("openssl ecparam -name prime256v1 -genkey -noout -out " + d + "key.pem");
  run_command("openssl ec -in " + d + "key.pem -pubout -outform DER -out " + d + "pub.der");
  const std::string input = b64url(R"({"alg":"ES256","typ":"JWT"})") + "." + b64url(R"({"sub":"self-test"})");
  std::ofstream(d + "input") << input;
  run_command("openssl dgst -sha256 -sign " + d + "key.pem -out " + d + "sig.der " + d + "input");

  const auto parts = foundation::ecdsa_der_to_parts(slurp(d + "sig.der"));
  ASSERT_TRUE(parts);
  const auto raw = foundation::ecdsa_parts_to_raw(parts->first, parts->second);
  ASSERT_EQ(raw.size(), 64u);
  const auto spki = slurp(d + "pub.der");
  ASSERT_GE(spki.size(), 65u);
  const std::span<const std::uint8_t> point(spki.data() + spki.size() - 65, 65);
  ASSERT_EQ(point[0], 0x04);
  const std::string jwk = R"({"kty":"EC","crv":"P-256","x":")" + qnl_wire::base64url_encode(point.subspan(1, 32)) +
                          R"(","y":")" + qnl_wire::base64url_encode(point.subspan(33, 32)) + R"("})";
  const std::string jws = input + "." + qnl_wire::base64url_encode(raw);
  std::ofstream(d + "jwk.json") << jwk;

  const auto out = run_command("/usr/bin/python3 " + fake_cloud_proxy_script() + " --self-test --jws " + jws +
                               " --jwk \"$(cat " + d + "jwk.json)\"");
  auto report = qnl_wire::from_json<qnl_wire::JsonValue>(out);
  ASSERT_TRUE(report) << out;
  EXPECT_EQ(report->find("checked")->as_u64(), 2u);
  EXPECT_EQ(report->find("thumbprint")->as_string(), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
  EXPECT_TRUE(report->find("failures")->as_array().empty()) << out;

  // A JWS that does not verify makes the self-test fail.
  std::string other = jws;
  other[input.size() + 5] = other[input.size() + 5] == 'A' ? 'B' : 'A';
  EXPECT_THROW(run_command("/usr/bin/python3 " + fake_cloud_proxy_script() + " --self-test --jws " + other +
                           " --jwk \"$(cat " + d + "jwk.json)\""),
               std::runtime_error);
}

}  // namespace
