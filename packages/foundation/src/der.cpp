#include "foundation/der.hpp"

#include <algorithm>
#include <optional>

namespace foundation {

namespace {

DerError err(std::string m) { return DerError{std::move(m)}; }

std::string hex_byte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 15];
}

void append_length(Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t buf[sizeof(std::size_t)];
  int len = 0;
  while (n) {
    buf[len++] = static_cast<std::uint8_t>(n & 0xff);
    n >>= 8;
  }
  out.push_back(static_cast<std::uint8_t>(0x80 | len));
  while (len) out.push_back(buf[--len]);
}

void append_base128(Bytes& out, std::uint64_t v) {
  std::uint8_t buf[10];
  int len = 0;
  do {
    buf[len++] = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;
  } while (v);
  while (len > 1) out.push_back(static_cast<std::uint8_t>(buf[--len] | 0x80));
  out.push_back(buf[0]);
}

bool printable_char(std::uint8_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view(" '()+,-./:=?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string bad_char(std::string_view type, std::uint8_t c, std::size_t i) {
  return "character " + hex_byte(c) + " at index " + std::to_string(i) + " is not allowed in " + std::string(type);
}

std::string check_printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (!printable_char(c)) return bad_char("a PrintableString", c, i);
  }
  return {};
}

std::string check_ia5(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x80) return bad_char("an IA5String", c, i);
  }
  return {};
}

// The first invalid UTF-8 sequence, described; empty when the text is valid.
std::string check_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return "invalid UTF-8 at index " + std::to_string(i);
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<std::uint8_t>(text[i + k]);
      if ((d >> 6) != 2) return "invalid UTF-8 at index " + std::to_string(i);
      cp = (cp << 6) | (d & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return "invalid UTF-8 at index " + std::to_string(i);
    }
    i += n;
  }
  return {};
}

bool valid_time(const DerTime& t) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59) {
    return false;
  }
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const int days = t.month == 2 && !leap ? 28 : kDays[t.month - 1];
  return t.day <= days;
}

DerResult<DerTime> parse_time(ByteView c, bool generalized) {
  const std::size_t digits = generalized ? 14 : 12;
  const char* name = generalized ? "GeneralizedTime" : "UTCTime";
  if (c.size() != digits + 1 || c[digits] != 'Z') {
    return std::unexpected(err(std::string(name) + " must be " + std::to_string(digits) + " digits and Z"));
  }
  for (std::size_t i = 0; i < digits; ++i) {
    if (c[i] < '0' || c[i] > '9') return std::unexpected(err(std::string(name) + " holds a non-digit"));
  }
  auto two = [&](std::size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
  DerTime t;
  std::size_t at = 0;
  if (generalized) {
    t.year = two(0) * 100 + two(2);
    at = 4;
  } else {
    const int yy = two(0);
    t.year = yy < 50 ? 2000 + yy : 1900 + yy;
    at = 2;
  }
  t.month = two(at);
  t.day = two(at + 2);
  t.hour = two(at + 4);
  t.minute = two(at + 6);
  t.second = two(at + 8);
  if (!valid_time(t)) return std::unexpected(err(std::string(name) + " is not a valid date and time"));
  return t;
}

void append_two(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

std::string time_digits(const DerTime& t, bool generalized) {
  std::string out;
  if (generalized) {
    append_two(out, t.year / 100);
  }
  append_two(out, t.year % 100);
  append_two(out, t.month);
  append_two(out, t.day);
  append_two(out, t.hour);
  append_two(out, t.minute);
  append_two(out, t.second);
  out += 'Z';
  return out;
}

Bytes text_element(std::uint8_t tag, std::string_view text) {
  return der_element(tag, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::optional<std::uint8_t> DerReader::peek_tag() const {
  if (data_.empty()) return std::nullopt;
  return data_[0];
}

DerResult<DerElement> DerReader::read_any() {
  if (data_.empty()) return std::unexpected(err("unexpected end of input"));
  const std::uint8_t tag = data_[0];
  if ((tag & 0x1f) == 0x1f) return std::unexpected(err("multi-byte tag " + hex_byte(tag) + " not supported"));
  if (data_.size() < 2) return std::unexpected(err("unexpected end of input"));
  std::size_t pos = 2;
  std::size_t len = data_[1];
  if (len == 0x80) return std::unexpected(err("indefinite length"));
  if (len > 0x80) {
    const std::size_t count = len & 0x7f;
    if (count > 4) return std::unexpected(err("length too long"));
    if (data_.size() < 2 + count) return std::unexpected(err("unexpected end of input"));
    len = 0;
    for (std::size_t i = 0; i < count; ++i) len = (len << 8) | data_[2 + i];
    if (data_[2] == 0 || len < 0x80) return std::unexpected(err("non-minimal length"));
    pos += count;
  }
  if (data_.size() - pos < len) return std::unexpected(err("unexpected end of input"));
  DerElement e{tag, data_.subspan(pos, len), data_.subspan(0, pos + len)};
  data_ = data_.subspan(pos + len);
  return e;
}

DerResult<ByteView> DerReader::read(std::uint8_t tag) {
  if (data_.empty()) return std::unexpected(err("unexpected end of input"));
  if (data_[0] != tag) {
    return std::unexpected(err("unexpected tag " + hex_byte(data_[0]) + ", expected " + hex_byte(tag)));
  }
  auto e = read_any();
  if (!e) return std::unexpected(e.error());
  return e->contents;
}

DerResult<std::optional<ByteView>> DerReader::read_optional(std::uint8_t tag) {
  if (data_.empty() || data_[0] != tag) return std::optional<ByteView>();
  auto c = read(tag);
  if (!c) return std::unexpected(c.error());
  return std::optional<ByteView>(*c);
}

DerResult<DerReader> DerReader::read_explicit(std::uint8_t n) {
  auto c = read(der_tag::context(n, true));
  if (!c) return std::unexpected(c.error());
  DerReader inner(*c);
  auto probe = inner;
  auto e = probe.read_any();
  if (!e) return std::unexpected(e.error());
  if (auto end = probe.finish(); !end) return std::unexpected(end.error());
  return inner;
}

DerResult<std::vector<ByteView>> DerReader::read_set_of(std::uint8_t tag) {
  auto c = read(tag);
  if (!c) return std::unexpected(c.error());
  DerReader inner(*c);
  std::vector<ByteView> members;
  while (!inner.empty()) {
    auto e = inner.read_any();
    if (!e) return std::unexpected(e.error());
    members.push_back(e->encoding);
  }
  std::sort(members.begin(), members.end(), der_set_order_less);
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (std::ranges::equal(members[i - 1], members[i])) return std::unexpected(err("duplicate member in SET OF"));
  }
  return members;
}

DerResult<ByteView> DerReader::read_integer_bytes() {
  auto c = read(der_tag::kInteger);
  if (!c) return std::unexpected(c.error());
  ByteView v = *c;
  if (v.empty()) return std::unexpected(err("empty integer"));
  if (v.size() > 1 && ((v[0] == 0 && !(v[1] & 0x80)) || (v[0] == 0xff && (v[1] & 0x80)))) {
    return std::unexpected(err("non-minimal integer"));
  }
  return v;
}

DerResult<ByteView> DerReader::read_octet_string() { return read(der_tag::kOctetString); }

DerResult<std::string> DerReader::read_printable_string() {
  auto c = read(der_tag::kPrintableString);
  if (!c) return std::unexpected(c.error());
  std::string text(c->begin(), c->end());
  if (auto e = check_printable(text); !e.empty()) return std::unexpected(err(e));
  return text;
}

DerResult<std::string> DerReader::read_ia5_string() {
  auto c = read(der_tag::kIa5String);
  if (!c) return std::unexpected(c.error());
  std::string text(c->begin(), c->end());
  if (auto e = check_ia5(text); !e.empty()) return std::unexpected(err(e));
  return text;
}

DerResult<std::string> DerReader::read_utf8_string() {
  auto c = read(der_tag::kUtf8String);
  if (!c) return std::unexpected(c.error());
  std::string text(c->begin(), c->end());
  if (auto e = check_utf8(text); !e.empty()) return std::unexpected(err(e));
  return text;
}

DerResult<DerTime> DerReader::read_utc_time() {
  auto c = read(der_tag::kUtcTime);
  if (!c) return std::unexpected(c.error());
  return parse_time(*c, false);
}

DerResult<DerTime> DerReader::read_generalized_time() {
  auto c = read(der_tag::kGeneralizedTime);
  if (!c) return std::unexpected(c.error());
  return parse_time(*c, true);
}

DerResult<void> DerReader::finish() const {
  if (!data_.empty()) return std::unexpected(err("trailing data after DER element"));
  return {};
}

DerResult<DerReader> DerReader::read_sequence() {
  auto c = read(der_tag::kSequence);
  if (!c) return std::unexpected(c.error());
  return DerReader(*c);
}

DerResult<Bytes> DerReader::read_unsigned_integer() {
  auto c = read(der_tag::kInteger);
  if (!c) return std::unexpected(c.error());
  ByteView v = *c;
  if (v.empty()) return std::unexpected(err("empty integer"));
  if (v[0] & 0x80) return std::unexpected(err("negative integer"));
  if (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) return std::unexpected(err("non-minimal integer"));
  if (v.size() > 1 && v[0] == 0) v = v.subspan(1);
  return Bytes(v.begin(), v.end());
}

DerResult<std::vector<std::uint64_t>> DerReader::read_oid() {
  auto c = read(der_tag::kOid);
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return std::unexpected(err("empty object identifier"));
  std::vector<std::uint64_t> arcs;
  std::uint64_t v = 0;
  bool in_arc = false;
  for (std::uint8_t b : *c) {
    if (!in_arc && b == 0x80) return std::unexpected(err("non-minimal object identifier"));
    if (v >> 57) return std::unexpected(err("object identifier arc too large"));
    v = (v << 7) | (b & 0x7f);
    in_arc = (b & 0x80) != 0;
    if (in_arc) continue;
    if (arcs.empty()) {
      const std::uint64_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
      arcs.push_back(first);
      arcs.push_back(v - first * 40);
    } else {
      arcs.push_back(v);
    }
    v = 0;
  }
  if (in_arc) return std::unexpected(err("truncated object identifier"));
  return arcs;
}

DerResult<void> DerReader::read_null() {
  auto c = read(der_tag::kNull);
  if (!c) return std::unexpected(c.error());
  if (!c->empty()) return std::unexpected(err("NULL with contents"));
  return {};
}

DerResult<ByteView> DerReader::read_bit_string() {
  auto c = read(der_tag::kBitString);
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return std::unexpected(err("empty bit string"));
  if ((*c)[0] != 0) return std::unexpected(err("bit string with unused bits"));
  return c->subspan(1);
}

Bytes der_element(std::uint8_t tag, ByteView contents) {
  Bytes out;
  out.reserve(contents.size() + 6);
  out.push_back(tag);
  append_length(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes der_sequence(std::initializer_list<ByteView> elements) {
  Bytes contents;
  for (ByteView e : elements) contents.insert(contents.end(), e.begin(), e.end());
  return der_element(der_tag::kSequence, contents);
}

Bytes der_unsigned_integer(ByteView v) {
  while (v.size() > 1 && v[0] == 0) v = v.subspan(1);
  Bytes contents;
  if (v.empty() || (v[0] & 0x80)) contents.push_back(0);
  contents.insert(contents.end(), v.begin(), v.end());
  return der_element(der_tag::kInteger, contents);
}

DerResult<Bytes> der_oid(std::span<const std::uint64_t> arcs) {
  if (arcs.size() < 2) return std::unexpected(err("object identifier needs two arcs"));
  if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) {
    return std::unexpected(err("invalid first arcs of object identifier"));
  }
  if (arcs[1] > UINT64_MAX - 80) return std::unexpected(err("object identifier arc too large"));
  Bytes contents;
  append_base128(contents, arcs[0] * 40 + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) append_base128(contents, arcs[i]);
  return der_element(der_tag::kOid, contents);
}

Bytes der_null() { return Bytes{der_tag::kNull, 0}; }

Bytes der_bit_string(ByteView bits) {
  Bytes contents;
  contents.reserve(bits.size() + 1);
  contents.push_back(0);
  contents.insert(contents.end(), bits.begin(), bits.end());
  return der_element(der_tag::kBitString, contents);
}

Bytes der_octet_string(ByteView bytes) { return der_element(der_tag::kOctetString, bytes); }

DerResult<Bytes> der_printable_string(std::string_view text) {
  if (auto e = check_printable(text); !e.empty()) return std::unexpected(err(e));
  return text_element(der_tag::kPrintableString, text);
}

DerResult<Bytes> der_ia5_string(std::string_view text) {
  if (auto e = check_ia5(text); !e.empty()) return std::unexpected(err(e));
  return text_element(der_tag::kIa5String, text);
}

DerResult<Bytes> der_utf8_string(std::string_view text) {
  if (auto e = check_utf8(text); !e.empty()) return std::unexpected(err(e));
  return text_element(der_tag::kUtf8String, text);
}

DerResult<Bytes> der_utc_time(const DerTime& t) {
  if (t.year < 1950 || t.year > 2049) return std::unexpected(err("UTCTime takes the years 1950 to 2049"));
  if (!valid_time(t)) return std::unexpected(err("UTCTime is not a valid date and time"));
  return text_element(der_tag::kUtcTime, time_digits(t, false));
}

DerResult<Bytes> der_generalized_time(const DerTime& t) {
  if (t.year < 0 || t.year > 9999) return std::unexpected(err("GeneralizedTime takes the years 0 to 9999"));
  if (!valid_time(t)) return std::unexpected(err("GeneralizedTime is not a valid date and time"));
  return text_element(der_tag::kGeneralizedTime, time_digits(t, true));
}

Bytes der_explicit(std::uint8_t n, ByteView element) { return der_element(der_tag::context(n, true), element); }

Bytes der_sequence_of(std::span<const Bytes> elements) {
  Bytes contents;
  for (const Bytes& e : elements) contents.insert(contents.end(), e.begin(), e.end());
  return der_element(der_tag::kSequence, contents);
}

bool der_set_order_less(ByteView a, ByteView b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

DerResult<Bytes> der_set_of(std::span<const Bytes> members, std::uint8_t tag) {
  std::vector<ByteView> sorted(members.begin(), members.end());
  std::sort(sorted.begin(), sorted.end(), der_set_order_less);
  Bytes contents;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i && std::ranges::equal(sorted[i - 1], sorted[i])) return std::unexpected(err("duplicate member in SET OF"));
    contents.insert(contents.end(), sorted[i].begin(), sorted[i].end());
  }
  return der_element(tag, contents);
}

std::string oid_to_string(std::span<const std::uint64_t> arcs) {
  std::string out;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(arcs[i]);
  }
  return out;
}

}  // namespace foundation
