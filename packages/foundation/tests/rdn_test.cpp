#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/rdn.hpp"

namespace {

using namespace foundation;

const std::vector<std::uint64_t> kCn{2, 5, 4, 3};
const std::vector<std::uint64_t> kO{2, 5, 4, 10};

TEST(SubjectDn, Accepted) {
  struct Case {
    std::string_view text;
    std::vector<AttributeTypeAndValue> atvs;
  } cases[] = {
      {"", {}},
      {"CN=device-1,O=Example", {{kCn, "device-1"}, {kO, "Example"}}},
      {"cn = device-1 , o = Example", {{kCn, "device-1"}, {kO, "Example"}}},
      {"CN=a   b", {{kCn, "a b"}}},
      {"CN=a\\20\\20b", {{kCn, "a  b"}}},
      {"CN=a\tb", {{kCn, "a b"}}},
      {"CN=\"x, y\"", {{kCn, "\"x, y\""}}},
      {"CN=a\\;b", {{kCn, "a;b"}}},
      {"CN=\\C3\\A9", {{kCn, "\xC3\xA9"}}},
      {"email=a@b,DC=example,uid=u1,L=Town", {{{1, 2, 840, 113549, 1, 9, 1}, "a@b"},
                                             {{0, 9, 2342, 19200300, 100, 1, 25}, "example"},
                                             {{0, 9, 2342, 19200300, 100, 1, 1}, "u1"},
                                             {{2, 5, 4, 7}, "Town"}}},
  };
  for (const auto& c : cases) {
    auto r = parse_subject_dn(c.text);
    ASSERT_TRUE(r) << c.text << ": " << to_string(r.error());
    ASSERT_EQ(r->size(), c.atvs.size()) << c.text;
    for (std::size_t i = 0; i < c.atvs.size(); ++i) {
      ASSERT_EQ((*r)[i].size(), 1u);
      EXPECT_EQ((*r)[i][0], c.atvs[i]) << c.text << " #" << i;
    }
  }
}

TEST(SubjectDn, Refused) {
  const std::string must = "The following character must be escaped to occur as part of the value of Distinguished name's value: ";
  struct Case {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"   ", "Syntax Error: Unexpected character '\xC3\xBF' expected: '='"},
      {"CN", "Syntax Error: Unexpected character '\xC3\xBF' expected: '='"},
      {"CN=a,", "Syntax Error: Unexpected character '\xC3\xBF' expected: '='"},
      {"CN=", "Syntax Error: Missing value for attribute value"},
      {"CN=   ", "Syntax Error: Missing value for attribute value"},
      {"CN=\"a\" ,O=b", "Syntax Error: Unexpected character ' ' expected: ','"},
      {"CN=\"abc", "Syntax Error: Unterminated quoted string value"},
      {"E=someone", "Unsupported attribute type name: E"},
      {"GN=x", "Unsupported attribute type name: GN"},
      {"2.5.4.3=x", "Syntax Error: Unexpected character '2' expected: '='"},
      {"CN=#3000", "Unsupported feature: The '#' is not currently supported"},
      {"CN=a+O=b", "Unsupported feature: The '+' is not currently supported"},
      {"CN=a;b", must + ";"},
      {"CN=a=b", must + "="},
      {"CN=\\G1", "Invalid escape character: G"},
      {"CN=\\4G", "Invalid hex escape character: G"},
      {"CN=\\ a", "Invalid escape character:  "},
  };
  for (const auto& c : cases) {
    auto r = parse_subject_dn(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(to_string(r.error()), c.error) << c.text;
  }
  for (std::string_view utf8_bad : {"CN=\\E9", "CN=a\\", "CN=\\4", "CN=\xC3"}) {
    auto r = parse_subject_dn(utf8_bad);
    ASSERT_FALSE(r) << utf8_bad;
    EXPECT_EQ(r.error().variant, DnParseError::Variant::Utf8) << utf8_bad;
    EXPECT_TRUE(to_string(r.error()).starts_with("UTF-8 conversion error: ")) << to_string(r.error());
  }
  // The value is read before the name is looked up.
  EXPECT_EQ(parse_subject_dn("E=a;b").error().variant, DnParseError::Variant::MustBeEscaped);
}

// The DER Name matches what openssl builds from the same description.
TEST(SubjectDn, DerMatchesOpenssl) {
  auto parsed = parse_subject_dn("CN=device-1,O=Example,C=DE,CN=Gr\\C3\\BC\\C3\\9Fe");
  ASSERT_TRUE(parsed);
  auto der = encode_name(*parsed);

  std::string dir = (std::filesystem::temp_directory_path() / "qnl-rdn-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  {
    std::ofstream conf(dir + "/name.cnf");
    conf << "asn1=SEQUENCE:name\n[name]\nr1=SET:r1\nr2=SET:r2\nr3=SET:r3\nr4=SET:r4\n"
            "[r1]\na=SEQUENCE:a1\n[r2]\na=SEQUENCE:a2\n[r3]\na=SEQUENCE:a3\n[r4]\na=SEQUENCE:a4\n"
            "[a1]\nt=OID:commonName\nv=UTF8:device-1\n"
            "[a2]\nt=OID:organizationName\nv=UTF8:Example\n"
            "[a3]\nt=OID:countryName\nv=UTF8:DE\n"
            "[a4]\nt=OID:commonName\nv=FORMAT:UTF8,UTF8:Gr\xC3\xBC\xC3\x9F" "e\n";
  }
  std::string cmd = "openssl asn1parse -genconf " + dir + "/name.cnf -out " + dir + "/name.der -noout >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir + "/name.der", std::ios::binary);
  Bytes expected((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(der, expected);
}

}  // namespace
