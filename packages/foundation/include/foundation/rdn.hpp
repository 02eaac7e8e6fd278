#pragma once
// Subject names given as text ("CN=device-1,O=Example") turned into X.501 names: one attribute per
// RDN, attribute types by name only (looked up in an OID name table, case-insensitive), every
// value a UTF8String, RDNs kept in the order of the text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/der.hpp"

namespace foundation {

struct AttributeTypeAndValue {
  std::vector<std::uint64_t> type;
  std::string value;  // UTF-8
  friend bool operator==(const AttributeTypeAndValue&, const AttributeTypeAndValue&) = default;
};
// A set holding exactly one attribute.
using RelativeDistinguishedName = std::vector<AttributeTypeAndValue>;

struct DnParseError {
  enum class Variant : std::uint8_t {
    UnsupportedAttributeType,
    ValueEncoding,
    Syntax,
    UnsupportedFeature,
    MustBeEscaped,
    InvalidEscape,
    Utf8,
    InvalidHexEscape,
  };
  Variant variant = Variant::Syntax;
  std::string detail;
  friend bool operator==(const DnParseError&, const DnParseError&) = default;
};
// The variant's fixed prefix followed by the detail.
std::string to_string(const DnParseError& e);

std::expected<std::vector<RelativeDistinguishedName>, DnParseError> parse_subject_dn(std::string_view text);

// The attribute type named (ASCII letters, any case), from the name table; empty when unknown.
std::vector<std::uint64_t> attribute_type_by_name(std::string_view name);

// DER Name: SEQUENCE OF SET OF SEQUENCE { OID, UTF8String }.
Bytes encode_name(const std::vector<RelativeDistinguishedName>& name);

// "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index
// I" for the first bad sequence; empty when the bytes are valid UTF-8.
std::string utf8_error_text(std::string_view bytes);

}  // namespace foundation
