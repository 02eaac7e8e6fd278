#include "foundation/der.hpp"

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

}  // namespace

std::optional<std::uint8_t> DerReader::peek_tag() const {
  if (data_.empty()) return std::nullopt;
  return data_[0];
}

DerResult<ByteView> DerReader::read(std::uint8_t tag) {
  if (data_.empty()) return std::unexpected(err("unexpected end of input"));
  if (data_[0] != tag) {
    return std::unexpected(err("unexpected tag " + hex_byte(data_[0]) + ", expected " + hex_byte(tag)));
  }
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
  ByteView contents = data_.subspan(pos, len);
  data_ = data_.subspan(pos + len);
  return contents;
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

std::string oid_to_string(std::span<const std::uint64_t> arcs) {
  std::string out;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(arcs[i]);
  }
  return out;
}

}  // namespace foundation
