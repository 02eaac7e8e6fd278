#include "foundation/rdn.hpp"

#include <array>
#include <initializer_list>

namespace foundation {

namespace {

struct NamedOid {
  std::string_view name;
  std::initializer_list<std::uint64_t> arcs;
};

// Attribute, object-class and algorithm names of the LDAP and PKIX standards that are made only
// of letters (the parser reads nothing else as a name). The first match wins.
const NamedOid kNames[] = {
    {"cn", {2, 5, 4, 3}},
    {"commonName", {2, 5, 4, 3}},
    {"sn", {2, 5, 4, 4}},
    {"surname", {2, 5, 4, 4}},
    {"serialNumber", {2, 5, 4, 5}},
    {"c", {2, 5, 4, 6}},
    {"countryName", {2, 5, 4, 6}},
    {"L", {2, 5, 4, 7}},
    {"localityName", {2, 5, 4, 7}},
    {"st", {2, 5, 4, 8}},
    {"stateOrProvinceName", {2, 5, 4, 8}},
    {"street", {2, 5, 4, 9}},
    {"streetAddress", {2, 5, 4, 9}},
    {"o", {2, 5, 4, 10}},
    {"organizationName", {2, 5, 4, 10}},
    {"ou", {2, 5, 4, 11}},
    {"organizationalUnitName", {2, 5, 4, 11}},
    {"title", {2, 5, 4, 12}},
    {"description", {2, 5, 4, 13}},
    {"searchGuide", {2, 5, 4, 14}},
    {"businessCategory", {2, 5, 4, 15}},
    {"postalAddress", {2, 5, 4, 16}},
    {"postalCode", {2, 5, 4, 17}},
    {"postOfficeBox", {2, 5, 4, 18}},
    {"physicalDeliveryOfficeName", {2, 5, 4, 19}},
    {"telephoneNumber", {2, 5, 4, 20}},
    {"telexNumber", {2, 5, 4, 21}},
    {"facsimileTelephoneNumber", {2, 5, 4, 23}},
    {"xOneAddress", {2, 5, 4, 24}},
    {"internationaliSDNNumber", {2, 5, 4, 25}},
    {"registeredAddress", {2, 5, 4, 26}},
    {"destinationIndicator", {2, 5, 4, 27}},
    {"preferredDeliveryMethod", {2, 5, 4, 28}},
    {"member", {2, 5, 4, 31}},
    {"owner", {2, 5, 4, 32}},
    {"roleOccupant", {2, 5, 4, 33}},
    {"seeAlso", {2, 5, 4, 34}},
    {"userPassword", {2, 5, 4, 35}},
    {"userCertificate", {2, 5, 4, 36}},
    {"cACertificate", {2, 5, 4, 37}},
    {"authorityRevocationList", {2, 5, 4, 38}},
    {"certificateRevocationList", {2, 5, 4, 39}},
    {"crossCertificatePair", {2, 5, 4, 40}},
    {"name", {2, 5, 4, 41}},
    {"givenName", {2, 5, 4, 42}},
    {"initials", {2, 5, 4, 43}},
    {"generationQualifier", {2, 5, 4, 44}},
    {"uniqueIdentifier", {2, 5, 4, 45}},
    {"dnQualifier", {2, 5, 4, 46}},
    {"enhancedSearchGuide", {2, 5, 4, 47}},
    {"protocolInformation", {2, 5, 4, 48}},
    {"distinguishedName", {2, 5, 4, 49}},
    {"uniqueMember", {2, 5, 4, 50}},
    {"houseIdentifier", {2, 5, 4, 51}},
    {"supportedAlgorithms", {2, 5, 4, 52}},
    {"deltaRevocationList", {2, 5, 4, 53}},
    {"dmdName", {2, 5, 4, 54}},
    {"pseudonym", {2, 5, 4, 65}},
    {"role", {2, 5, 4, 72}},
    {"organizationIdentifier", {2, 5, 4, 97}},
    {"uid", {0, 9, 2342, 19200300, 100, 1, 1}},
    {"userId", {0, 9, 2342, 19200300, 100, 1, 1}},
    {"textEncodedORAddress", {0, 9, 2342, 19200300, 100, 1, 2}},
    {"mail", {0, 9, 2342, 19200300, 100, 1, 3}},
    {"rfcMailbox", {0, 9, 2342, 19200300, 100, 1, 3}},
    {"info", {0, 9, 2342, 19200300, 100, 1, 4}},
    {"favouriteDrink", {0, 9, 2342, 19200300, 100, 1, 5}},
    {"roomNumber", {0, 9, 2342, 19200300, 100, 1, 6}},
    {"photo", {0, 9, 2342, 19200300, 100, 1, 7}},
    {"userClass", {0, 9, 2342, 19200300, 100, 1, 8}},
    {"host", {0, 9, 2342, 19200300, 100, 1, 9}},
    {"manager", {0, 9, 2342, 19200300, 100, 1, 10}},
    {"documentIdentifier", {0, 9, 2342, 19200300, 100, 1, 11}},
    {"documentTitle", {0, 9, 2342, 19200300, 100, 1, 12}},
    {"documentVersion", {0, 9, 2342, 19200300, 100, 1, 13}},
    {"documentAuthor", {0, 9, 2342, 19200300, 100, 1, 14}},
    {"documentLocation", {0, 9, 2342, 19200300, 100, 1, 15}},
    {"homePhone", {0, 9, 2342, 19200300, 100, 1, 20}},
    {"homeTelephoneNumber", {0, 9, 2342, 19200300, 100, 1, 20}},
    {"secretary", {0, 9, 2342, 19200300, 100, 1, 21}},
    {"otherMailbox", {0, 9, 2342, 19200300, 100, 1, 22}},
    {"DC", {0, 9, 2342, 19200300, 100, 1, 25}},
    {"domainComponent", {0, 9, 2342, 19200300, 100, 1, 25}},
    {"associatedDomain", {0, 9, 2342, 19200300, 100, 1, 37}},
    {"associatedName", {0, 9, 2342, 19200300, 100, 1, 38}},
    {"homePostalAddress", {0, 9, 2342, 19200300, 100, 1, 39}},
    {"personalTitle", {0, 9, 2342, 19200300, 100, 1, 40}},
    {"mobile", {0, 9, 2342, 19200300, 100, 1, 41}},
    {"mobileTelephoneNumber", {0, 9, 2342, 19200300, 100, 1, 41}},
    {"pager", {0, 9, 2342, 19200300, 100, 1, 42}},
    {"pagerTelephoneNumber", {0, 9, 2342, 19200300, 100, 1, 42}},
    {"co", {0, 9, 2342, 19200300, 100, 1, 43}},
    {"friendlyCountryName", {0, 9, 2342, 19200300, 100, 1, 43}},
    {"uniqueIdentifier", {0, 9, 2342, 19200300, 100, 1, 44}},
    {"organizationalStatus", {0, 9, 2342, 19200300, 100, 1, 45}},
    {"buildingName", {0, 9, 2342, 19200300, 100, 1, 48}},
    {"audio", {0, 9, 2342, 19200300, 100, 1, 55}},
    {"documentPublisher", {0, 9, 2342, 19200300, 100, 1, 56}},
    {"jpegPhoto", {0, 9, 2342, 19200300, 100, 1, 60}},
    {"email", {1, 2, 840, 113549, 1, 9, 1}},
    {"emailAddress", {1, 2, 840, 113549, 1, 9, 1}},
    {"unstructuredName", {1, 2, 840, 113549, 1, 9, 2}},
    {"contentType", {1, 2, 840, 113549, 1, 9, 3}},
    {"messageDigest", {1, 2, 840, 113549, 1, 9, 4}},
    {"signingTime", {1, 2, 840, 113549, 1, 9, 5}},
    {"counterSignature", {1, 2, 840, 113549, 1, 9, 6}},
    {"challengePassword", {1, 2, 840, 113549, 1, 9, 7}},
    {"unstructuredAddress", {1, 2, 840, 113549, 1, 9, 8}},
    {"extensionRequest", {1, 2, 840, 113549, 1, 9, 14}},
    {"friendlyName", {1, 2, 840, 113549, 1, 9, 20}},
    {"localKeyID", {1, 2, 840, 113549, 1, 9, 21}},
    {"dateOfBirth", {1, 3, 6, 1, 5, 5, 7, 9, 1}},
    {"placeOfBirth", {1, 3, 6, 1, 5, 5, 7, 9, 2}},
    {"gender", {1, 3, 6, 1, 5, 5, 7, 9, 3}},
    {"countryOfCitizenship", {1, 3, 6, 1, 5, 5, 7, 9, 4}},
    {"countryOfResidence", {1, 3, 6, 1, 5, 5, 7, 9, 5}},
    {"jurisdictionLocalityName", {1, 3, 6, 1, 4, 1, 311, 60, 2, 1, 1}},
    {"jurisdictionStateOrProvinceName", {1, 3, 6, 1, 4, 1, 311, 60, 2, 1, 2}},
    {"jurisdictionCountryName", {1, 3, 6, 1, 4, 1, 311, 60, 2, 1, 3}},
    {"top", {2, 5, 6, 0}},
    {"alias", {2, 5, 6, 1}},
    {"country", {2, 5, 6, 2}},
    {"locality", {2, 5, 6, 3}},
    {"organization", {2, 5, 6, 4}},
    {"organizationalUnit", {2, 5, 6, 5}},
    {"person", {2, 5, 6, 6}},
    {"organizationalPerson", {2, 5, 6, 7}},
    {"organizationalRole", {2, 5, 6, 8}},
    {"groupOfNames", {2, 5, 6, 9}},
    {"residentialPerson", {2, 5, 6, 10}},
    {"applicationProcess", {2, 5, 6, 11}},
    {"applicationEntity", {2, 5, 6, 12}},
    {"device", {2, 5, 6, 14}},
    {"groupOfUniqueNames", {2, 5, 6, 17}},
    {"inetOrgPerson", {2, 16, 840, 1, 113730, 3, 2, 2}},
    {"rsaEncryption", {1, 2, 840, 113549, 1, 1, 1}},
    {"sha256WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 11}},
    {"sha384WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 12}},
    {"sha512WithRSAEncryption", {1, 2, 840, 113549, 1, 1, 13}},
    {"ecPublicKey", {1, 2, 840, 10045, 2, 1}},
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The byte as the character of that code point (U+0000 to U+00FF), in UTF-8.
std::string byte_char(int byte) {
  auto b = static_cast<unsigned>(byte);
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  return {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
}

bool is_hex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

using Err = DnParseError;
using V = DnParseError::Variant;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<std::vector<RelativeDistinguishedName>, Err> name() {
    std::vector<RelativeDistinguishedName> out;
    if (at_end()) return out;
    while (true) {
      auto rdn = one_rdn();
      if (!rdn) return std::unexpected(std::move(rdn.error()));
      out.push_back(std::move(*rdn));
      if (at_end()) return out;
      int c = take();
      if (c != ',') return std::unexpected(syntax_unexpected(c, ','));
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  // The next byte, or 0xFF at the end (which is what messages show then).
  int take() { return at_end() ? 0xFF : static_cast<unsigned char>(text_[pos_++]); }
  void skip_spaces() {
    while (peek() == ' ') ++pos_;
  }
  static Err syntax_unexpected(int found, char expected) {
    return {V::Syntax, "Unexpected character '" + byte_char(found) + "' expected: '" + std::string(1, expected) + "'"};
  }
  static std::optional<Err> check_utf8(std::string_view bytes) {
    auto e = utf8_error_text(bytes);
    if (e.empty()) return std::nullopt;
    return Err{V::Utf8, e};
  }
  // A byte reported as a character must be one on its own.
  static Err with_char(V v, int byte) {
    if (byte >= 0x80) return {V::Utf8, utf8_error_text(std::string(1, static_cast<char>(byte)))};
    return {v, std::string(1, static_cast<char>(byte))};
  }

  std::expected<char, Err> escape() {
    if (at_end()) return std::unexpected(Err{V::Utf8, utf8_error_text("\xFF")});
    int c = take();
    switch (c) {
      case '"': case '#': case '+': case ',': case ';': case '<': case '=': case '>': case '\\':
        return static_cast<char>(c);
      default: break;
    }
    if (is_hex(c)) {
      if (at_end()) return std::unexpected(Err{V::Utf8, utf8_error_text("\xFF")});
      int d = take();
      if (!is_hex(d)) return std::unexpected(with_char(V::InvalidHexEscape, d));
      return static_cast<char>(hex_value(c) << 4 | hex_value(d));
    }
    return std::unexpected(with_char(V::InvalidEscape, c));
  }

  std::expected<std::string, Err> quoted() {
    std::string value = "\"";
    ++pos_;  // the opening quotation mark
    while (true) {
      if (at_end()) return std::unexpected(Err{V::Syntax, "Unterminated quoted string value"});
      int c = take();
      if (c == '"') break;
      if (c == '\\') {
        auto e = escape();
        if (!e) return std::unexpected(std::move(e.error()));
        value += *e;
      } else {
        value += static_cast<char>(c);
      }
    }
    value += '"';
    if (auto bad = check_utf8(value)) return std::unexpected(std::move(*bad));
    return value;
  }

  std::expected<std::string, Err> unquoted() {
    std::vector<std::string> words;
    std::string word;
    auto end_word = [&]() -> std::optional<Err> {
      if (word.empty()) return std::nullopt;
      if (auto bad = check_utf8(word)) return bad;
      words.push_back(std::move(word));
      word.clear();
      return std::nullopt;
    };
    while (!at_end() && peek() != ',') {
      int c = take();
      switch (c) {
        case ' ': case '\t': case '\f':
          if (auto bad = end_word()) return std::unexpected(std::move(*bad));
          while (peek() == ' ' || peek() == '\t' || peek() == '\f') ++pos_;
          break;
        case '\n': case '\r': case '"': case ';': case '<': case '=': case '>':
          return std::unexpected(Err{V::MustBeEscaped, std::string(1, static_cast<char>(c))});
        case '#':
          return std::unexpected(Err{V::UnsupportedFeature, "The '#' is not currently supported"});
        case '+':
          return std::unexpected(Err{V::UnsupportedFeature, "The '+' is not currently supported"});
        case '\\': {
          auto e = escape();
          if (!e) return std::unexpected(std::move(e.error()));
          word += *e;
          break;
        }
        default: word += static_cast<char>(c);
      }
    }
    if (auto bad = end_word()) return std::unexpected(std::move(*bad));
    std::string value;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) value += ' ';
      value += words[i];
    }
    return value;
  }

  std::expected<RelativeDistinguishedName, Err> one_rdn() {
    skip_spaces();
    std::size_t start = pos_;
    while (!at_end() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos_;
    std::string_view attr = text_.substr(start, pos_ - start);
    skip_spaces();
    int eq = take();
    if (eq != '=') return std::unexpected(syntax_unexpected(eq, '='));
    skip_spaces();
    auto value = peek() == '"' ? quoted() : unquoted();
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->empty()) return std::unexpected(Err{V::Syntax, "Missing value for attribute value"});
    auto type = attribute_type_by_name(attr);
    if (type.empty()) return std::unexpected(Err{V::UnsupportedAttributeType, std::string(attr)});
    if (value->size() > 268435455u)
      return std::unexpected(Err{V::ValueEncoding, "value of " + std::to_string(value->size()) + " bytes is too long"});
    return RelativeDistinguishedName{{std::move(type), std::move(*value)}};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string to_string(const DnParseError& e) {
  switch (e.variant) {
    case V::UnsupportedAttributeType: return "Unsupported attribute type name: " + e.detail;
    case V::ValueEncoding: return "UTF8 Conversion error: " + e.detail;
    case V::Syntax: return "Syntax Error: " + e.detail;
    case V::UnsupportedFeature: return "Unsupported feature: " + e.detail;
    case V::MustBeEscaped:
      return "The following character must be escaped to occur as part of the value of Distinguished name's value: " +
             e.detail;
    case V::InvalidEscape: return "Invalid escape character: " + e.detail;
    case V::Utf8: return "UTF-8 conversion error: " + e.detail;
    case V::InvalidHexEscape: return "Invalid hex escape character: " + e.detail;
  }
  return {};
}

std::vector<std::uint64_t> attribute_type_by_name(std::string_view name) {
  for (const auto& n : kNames) {
    if (iequals(n.name, name)) return std::vector<std::uint64_t>(n.arcs);
  }
  return {};
}

std::expected<std::vector<RelativeDistinguishedName>, DnParseError> parse_subject_dn(std::string_view text) {
  std::string copy(text);
  Parser p(copy);
  return p.name();
}

Bytes encode_name(const std::vector<RelativeDistinguishedName>& name) {
  Bytes rdns;
  for (const auto& rdn : name) {
    Bytes set_content;
    for (const auto& atv : rdn) {
      auto oid = der_oid(atv.type);
      ByteView value(reinterpret_cast<const std::uint8_t*>(atv.value.data()), atv.value.size());
      auto utf8 = der_element(0x0C, value);
      auto seq = der_sequence({*oid, utf8});
      set_content.insert(set_content.end(), seq.begin(), seq.end());
    }
    auto set = der_element(0x31, set_content);
    rdns.insert(rdns.end(), set.begin(), set.end());
  }
  return der_element(der_tag::kSequence, rdns);
}

std::string utf8_error_text(std::string_view s) {
  std::size_t i = 0;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = b(i);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    std::size_t good = 1;
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      unsigned char d = b(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
      ++good;
    }
    i += need + 1;
  }
  return {};
}

}  // namespace foundation
