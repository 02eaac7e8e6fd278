#include <gtest/gtest.h>

#include <sstream>

#include "foundation/certificate.hpp"
#include "foundation/pem.hpp"

namespace {

std::string read(const std::string& text) {
  std::istringstream in(text);
  auto der = foundation::read_first_pem_section(in, "CERTIFICATE");
  return der ? std::string(der->begin(), der->end()) : "error: " + der.error();
}

TEST(PemReader, FirstCertificateSection) {
  const foundation::Bytes a{'a', 'b', 'c'}, b{'x', 'y'};
  const std::string key = foundation::pem_encode("PRIVATE KEY", b);
  const std::string cert_a = foundation::certificate_to_pem(a);
  const std::string cert_b = foundation::certificate_to_pem(b);
  struct Row {
    std::string text;
    std::string result;
  };
  const Row rows[] = {
      {cert_a, "abc"},
      {key + cert_a, "abc"},
      {"preamble text\n" + cert_a + cert_b, "abc"},
      {foundation::certificate_to_pem(a, foundation::LineEnding::CrLf), "abc"},
      {"-----BEGIN CERTIFICATE-----\n YWJj \t\n-----END CERTIFICATE-----", "abc"},
      // Reading stops at the first certificate: a broken section after it is never seen.
      {cert_a + "-----BEGIN CERTIFICATE-----\n", "abc"},
      {"", "error: no items found"},
      {key, "error: no items found"},
      {std::string("\x30\x82\x01\x0a\x02", 5), "error: no items found"},
      {"-----BEGIN CERTIFICATE-----\nYWJj\n", "error: missing section end marker: -----END CERTIFICATE-----"},
      {"-----BEGIN CERTIFICATE-----\nYWJj\n-----END PRIVATE KEY-----\n",
       "error: missing section end marker: -----END CERTIFICATE-----"},
      {"-----BEGIN CERTIFICATE\nYWJj\n", "error: illegal section start: -----BEGIN CERTIFICATE"},
      {"-----BEGIN CERTIFICATE-----\nY!Jj\n-----END CERTIFICATE-----\n", "error: base64 decode error: Invalid symbol 33, offset 1."},
      // Sections of other labels are decoded too, so a broken key before the certificate fails.
      {"-----BEGIN PRIVATE KEY-----\n%%%%\n-----END PRIVATE KEY-----\n" + cert_a,
       "error: base64 decode error: Invalid symbol 37, offset 0."},
  };
  for (const auto& r : rows) EXPECT_EQ(read(r.text), r.result) << r.text;
}

}  // namespace
