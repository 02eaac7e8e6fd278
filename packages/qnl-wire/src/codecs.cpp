#include "qnl_wire/codecs.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "qnl_error/diag_writer.hpp"
#include "qnl_error/utf8.hpp"

namespace qnl_wire {

// ---------------------------------------------------------------- base64
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kNoValue = 0xFF;

struct Table {
  std::uint8_t v[256];
  constexpr explicit Table(const char* alphabet) : v{} {
    for (auto& x : v) x = kNoValue;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
};
constexpr Table kStdTable(kStd);
constexpr Table kUrlTable(kUrl);

std::string encode(std::span<const std::uint8_t> b, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = b.size() - i;
  if (rest == 1) {
    std::uint32_t n = b[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (b[i] << 16) | (b[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::string invalid_symbol(std::size_t offset, unsigned char b) {
  return "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + ".";
}

// Strict decoding; `require_padding` is the canonical-padding mode, otherwise no '=' at all.
TextResult<Bytes> decode(std::string_view in, const Table& t, bool require_padding) {
  const std::size_t len = in.size();
  const std::size_t rem = len % 4;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  if (rem == 1) {
    unsigned char last = byte(len - 1);
    if (last != '=' && t.v[last] == kNoValue) return std::unexpected(invalid_symbol(len - 1, last));
  }
  std::size_t body = len - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;
  Bytes out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t m = t.v[byte(i + k)];
      if (m == kNoValue) return std::unexpected(invalid_symbol(i + k, byte(i + k)));
      n = (n << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  // The final group of at most four symbols.
  std::size_t morsels_count = 0, padding = 0, first_pad = 0;
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    unsigned char b = byte(body + k);
    if (b == '=') {
      if (k < 2) return std::unexpected(invalid_symbol(body + k, b));
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    if (padding > 0) return std::unexpected(invalid_symbol(body + first_pad, '='));
    last_symbol = b;
    std::uint8_t m = t.v[b];
    if (m == kNoValue) return std::unexpected(invalid_symbol(body + k, b));
    morsels[morsels_count++] = m;
  }
  if (len != 0 && morsels_count < 2)
    return std::unexpected("Invalid input length: " + std::to_string(body + morsels_count));
  if (require_padding) {
    if ((padding + morsels_count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  } else if (padding > 0) {
    return std::unexpected(std::string("Invalid padding"));
  }
  std::size_t extra = morsels_count * 6 / 8;
  std::uint32_t n = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                    (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
  std::uint32_t mask = extra >= 4 ? 0 : (~0u >> (extra * 8));
  if ((n & mask) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + morsels_count - 1) + ".");
  }
  for (std::size_t k = 0; k < extra; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> b) { return encode(b, kStd, true); }
TextResult<Bytes> base64_decode(std::string_view t) { return decode(t, kStdTable, true); }
std::string base64url_encode(std::span<const std::uint8_t> b) { return encode(b, kUrl, false); }
TextResult<Bytes> base64url_decode(std::string_view t) { return decode(t, kUrlTable, false); }

// ---------------------------------------------------------------- hex
std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

TextResult<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = val(text[i]), lo = val(text[i + 1]);
    if (hi < 0 || lo < 0) {
      std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected("Invalid character '" + std::string(1, text[at]) + "' at position " +
                             std::to_string(at));
    }
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// ---------------------------------------------------------------- timestamps
namespace {
// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : d[m - 1];
}
}  // namespace

CivilTime to_civil(UtcTimestamp t) {
  std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  std::int64_t sod = t.seconds - days * 86400;
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod / 60 % 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.nanos = t.nanos;
  if (c.nanos >= 1'000'000'000) {
    c.second += 1;
    c.nanos -= 1'000'000'000;
  }
  return c;
}

UtcTimestamp from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                        unsigned minute, unsigned second, std::uint32_t nanos) {
  if (second == 60) {
    second = 59;
    nanos += 1'000'000'000;
  }
  std::int64_t s = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return UtcTimestamp{s, nanos};
}

std::string format_rfc3339(UtcTimestamp t, OffsetStyle offset) {
  CivilTime c = to_civil(t);
  char buf[96];
  int n;
  if (c.year >= 0 && c.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
  } else {
    n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(c.year));
  }
  n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02uT%02u:%02u:%02u", c.month, c.day, c.hour,
                     c.minute, c.second);
  if (c.nanos != 0) {
    if (c.nanos % 1'000'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03u", c.nanos / 1'000'000);
    } else if (c.nanos % 1'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06u", c.nanos / 1'000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%09u", c.nanos);
    }
  }
  std::string out(buf, n);
  out += offset == OffsetStyle::Z ? "Z" : "+00:00";
  return out;
}

namespace {
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
void skip_space(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Between `min` and `max` decimal digits.
TextResult<std::int64_t> number(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (n < max && n < s.size() && s[n] >= '0' && s[n] <= '9') {
    if (v > (INT64_MAX - 9) / 10) return std::unexpected(std::string(kOutOfRange));
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n < min) return std::unexpected(std::string(s.empty() ? kTooShort : kInvalid));
  s.remove_prefix(n);
  return v;
}

std::expected<void, std::string> literal(std::string_view& s, char c) {
  if (s.empty()) return std::unexpected(std::string(kTooShort));
  if (s.front() != c) return std::unexpected(std::string(kInvalid));
  s.remove_prefix(1);
  return {};
}
}  // namespace

TextResult<UtcTimestamp> parse_rfc3339(std::string_view s) {
#define QW_TRY(expr)                                         \
  do {                                                       \
    auto _r = (expr);                                        \
    if (!_r) return std::unexpected(std::move(_r.error()));  \
  } while (0)
  std::int64_t year;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    bool neg = s.front() == '-';
    s.remove_prefix(1);
    auto v = number(s, 1, SIZE_MAX);
    if (!v) return std::unexpected(v.error());
    year = neg ? -*v : *v;
  } else {
    auto v = number(s, 1, 4);
    if (!v) return std::unexpected(v.error());
    year = *v;
  }
  skip_space(s);
  QW_TRY(literal(s, '-'));
  auto month = number(s, 1, 2);
  if (!month) return std::unexpected(month.error());
  if (*month < 1 || *month > 12) return std::unexpected(std::string(kOutOfRange));
  skip_space(s);
  QW_TRY(literal(s, '-'));
  auto day = number(s, 1, 2);
  if (!day) return std::unexpected(day.error());
  if (*day < 1 || *day > 31) return std::unexpected(std::string(kOutOfRange));
  if (s.empty()) return std::unexpected(std::string(kTooShort));
  if (s.front() != 'T' && s.front() != 't' && s.front() != ' ') return std::unexpected(std::string(kInvalid));
  s.remove_prefix(1);
  auto hour = number(s, 1, 2);
  if (!hour) return std::unexpected(hour.error());
  if (*hour > 23) return std::unexpected(std::string(kOutOfRange));
  skip_space(s);
  QW_TRY(literal(s, ':'));
  auto minute = number(s, 1, 2);
  if (!minute) return std::unexpected(minute.error());
  if (*minute > 59) return std::unexpected(std::string(kOutOfRange));
  skip_space(s);
  QW_TRY(literal(s, ':'));
  auto second = number(s, 1, 2);
  if (!second) return std::unexpected(second.error());
  if (*second > 60) return std::unexpected(std::string(kOutOfRange));
  std::uint32_t nanos = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    std::size_t n = 0;
    std::uint32_t scale = 100'000'000;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      if (n < 9) {
        nanos += static_cast<std::uint32_t>(s[n] - '0') * scale;
        scale /= 10;
      }
      ++n;
    }
    if (n == 0) return std::unexpected(std::string(s.empty() ? kTooShort : kInvalid));
    s.remove_prefix(n);
  }
  skip_space(s);
  std::int64_t offset = 0;
  if (s.size() >= 3 && (s[0] | 0x20) == 'u' && (s[1] | 0x20) == 't' && (s[2] | 0x20) == 'c') {
    s.remove_prefix(3);
  } else if (!s.empty() && (s.front() == 'Z' || s.front() == 'z')) {
    s.remove_prefix(1);
  } else {
    if (s.empty()) return std::unexpected(std::string(kTooShort));
    bool negative;
    if (s.front() == '+') {
      negative = false;
      s.remove_prefix(1);
    } else if (s.front() == '-') {
      negative = true;
      s.remove_prefix(1);
    } else if (s.starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
      negative = true;
      s.remove_prefix(3);
    } else {
      return std::unexpected(std::string(kInvalid));
    }
    if (s.size() < 2) return std::unexpected(std::string(kTooShort));
    if (!(s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9')) return std::unexpected(std::string(kInvalid));
    std::int64_t oh = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    while (!s.empty() && (s.front() == ':' || is_space(s.front()))) s.remove_prefix(1);
    if (s.size() < 2) return std::unexpected(std::string(kTooShort));
    std::int64_t om;
    if (s[0] >= '0' && s[0] <= '5' && s[1] >= '0' && s[1] <= '9') {
      om = (s[0] - '0') * 10 + (s[1] - '0');
    } else if (s[0] >= '6' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9') {
      return std::unexpected(std::string(kOutOfRange));
    } else {
      return std::unexpected(std::string(kInvalid));
    }
    s.remove_prefix(2);
    offset = oh * 3600 + om * 60;
    if (negative) offset = -offset;
  }
  skip_space(s);
  if (!s.empty()) return std::unexpected(std::string(kTooLong));
  if (offset <= -86400 || offset >= 86400) return std::unexpected(std::string(kOutOfRange));
  // A calendar date that does not exist is out of range (as are years beyond +-262143).
  if (*day > days_in_month(year, static_cast<unsigned>(*month))) return std::unexpected(std::string(kOutOfRange));
  if (year < -262143 || year > 262142) return std::unexpected(std::string(kOutOfRange));
  unsigned sec = static_cast<unsigned>(*second);
  if (sec == 60) {
    sec = 59;
    nanos += 1'000'000'000;
  }
  UtcTimestamp t = from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                              static_cast<unsigned>(*hour), static_cast<unsigned>(*minute), sec, nanos);
  t.seconds -= offset;
  return t;
#undef QW_TRY
}

UtcTimestamp utc_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::int64_t s = ns / 1'000'000'000;
  std::int64_t r = ns % 1'000'000'000;
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  return UtcTimestamp{s, static_cast<std::uint32_t>(r)};
}

// ---------------------------------------------------------------- UUID
std::string format_uuid(const Uuid& u) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[u.bytes[i] >> 4];
    out += hex[u.bytes[i] & 0xF];
  }
  return out;
}

namespace {
int hexv(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_simple(std::string_view s, Uuid& u) {
  for (int i = 0; i < 16; ++i) {
    int h = hexv(s[2 * i]), l = hexv(s[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    u.bytes[i] = static_cast<std::uint8_t>(h << 4 | l);
  }
  return true;
}

bool parse_hyphenated(std::string_view s, Uuid& u) {
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  std::string simple;
  for (char c : s)
    if (c != '-') simple += c;
  if (simple.size() != 32) return false;
  return parse_simple(simple, u);
}

// Describes why `input` is not a UUID.
std::string uuid_error(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    simple = false;
  } else if (input.starts_with("urn:uuid:")) {
    body = input.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::size_t bounds[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // The whole UTF-8 character is shown.
      std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      return "invalid character: found `" + std::string(body.substr(i, n)) + "` at " +
             std::to_string(i + offset + 1);
    }
    if (c == '-') {
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hexv(static_cast<char>(c)) < 0) {
      return "invalid character: found `" + std::string(1, static_cast<char>(c)) + "` at " +
             std::to_string(i + offset + 1);
    }
  }
  if (hyphens == 0 && simple)
    return "invalid length: expected length 32 for simple format, found " + std::to_string(input.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  static constexpr std::size_t starts[5] = {0, 9, 14, 19, 24};
  static constexpr std::size_t lens[5] = {8, 4, 4, 4, 12};
  for (int i = 0; i < 4; ++i) {
    if (bounds[i] != starts[i + 1] - 1)
      return "invalid group length in group " + std::to_string(i) + ": expected " +
             std::to_string(lens[i]) + ", found " + std::to_string(bounds[i] - starts[i]);
  }
  if (input.size() >= starts[4] && input.size() - starts[4] != 12)
    return "invalid group length in group 4: expected 12, found " + std::to_string(input.size() - starts[4]);
  return "failed to parse a UUID";
}
}  // namespace

TextResult<Uuid> parse_uuid(std::string_view s) {
  Uuid u;
  bool ok = false;
  if (s.size() == 32) {
    ok = parse_simple(s, u);
  } else if (s.size() == 36) {
    ok = parse_hyphenated(s, u);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    ok = parse_hyphenated(s.substr(1, 36), u);
  } else if (s.size() == 45 && s.starts_with("urn:uuid:")) {
    ok = parse_hyphenated(s.substr(9), u);
  }
  if (ok) return u;
  return std::unexpected(uuid_error(s));
}

TextResult<Uuid> uuid_from_bytes(std::span<const std::uint8_t> b) {
  if (b.size() != 16) return std::unexpected("invalid length: expected 16 bytes, found " + std::to_string(b.size()));
  Uuid u;
  std::memcpy(u.bytes.data(), b.data(), 16);
  return u;
}

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

Uuid uuid_v4() {
  Uuid u;
  fill_random(u.bytes);
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

Uuid uuid_v7() {
  Uuid u;
  fill_random(u.bytes);
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  for (int i = 0; i < 6; ++i) u.bytes[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x70;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
  return u;
}

// ---------------------------------------------------------------- semantic versions
namespace {

enum class VerPart { Major, Minor, Patch, Pre, Build };

const char* part_name(VerPart p) {
  switch (p) {
    case VerPart::Major: return "major version number";
    case VerPart::Minor: return "minor version number";
    case VerPart::Patch: return "patch version number";
    case VerPart::Pre: return "pre-release identifier";
    case VerPart::Build: return "build metadata";
  }
  return "";
}

// The next character as a quoted character literal ('x', '\0', '\n'); a whole UTF-8 sequence.
std::string quoted_char(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  if (n > s.size()) return qnl_error::debug_quoted_char(0xFFFD);
  char32_t cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return qnl_error::debug_quoted_char(cp);
}

using VerError = std::unexpected<std::string>;

VerError unexpected_end(VerPart p) { return VerError(std::string("unexpected end of input while parsing ") + part_name(p)); }
VerError unexpected_char(VerPart p, std::string_view at) {
  return VerError("unexpected character " + quoted_char(at) + " while parsing " + part_name(p));
}
VerError unexpected_after(VerPart p, std::string_view at) {
  return VerError("unexpected character " + quoted_char(at) + " after " + part_name(p));
}

TextResult<std::uint64_t> numeric_identifier(std::string_view& s, VerPart p) {
  std::size_t len = 0;
  std::uint64_t value = 0;
  while (len < s.size() && s[len] >= '0' && s[len] <= '9') {
    if (value == 0 && len > 0) return VerError(std::string("invalid leading zero in ") + part_name(p));
    std::uint64_t d = static_cast<std::uint64_t>(s[len] - '0');
    if (value > (UINT64_MAX - d) / 10) return VerError(std::string("value of ") + part_name(p) + " exceeds u64::MAX");
    value = value * 10 + d;
    ++len;
  }
  if (len > 0) {
    s.remove_prefix(len);
    return value;
  }
  if (!s.empty()) return unexpected_char(p, s);
  return unexpected_end(p);
}

std::expected<void, std::string> dot(std::string_view& s, VerPart p) {
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    return {};
  }
  if (!s.empty()) return unexpected_after(p, s);
  return unexpected_end(p);
}

TextResult<std::string> identifier(std::string_view& s, VerPart p) {
  std::size_t acc = 0, seg = 0;
  bool nondigit = false;
  while (true) {
    std::size_t at = acc + seg;
    char c = at < s.size() ? s[at] : '\0';
    bool end = at >= s.size();
    if (!end && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
      ++seg;
      nondigit = true;
    } else if (!end && c >= '0' && c <= '9') {
      ++seg;
    } else {
      bool boundary_dot = !end && c == '.';
      if (seg == 0) {
        if (acc == 0 && !boundary_dot) return std::string();
        return VerError(std::string("empty identifier segment in ") + part_name(p));
      }
      if (p == VerPart::Pre && seg > 1 && !nondigit && s[acc] == '0')
        return VerError(std::string("invalid leading zero in ") + part_name(p));
      acc += seg;
      if (boundary_dot) {
        acc += 1;
        seg = 0;
        nondigit = false;
      } else {
        std::string out(s.substr(0, acc));
        s.remove_prefix(acc);
        return out;
      }
    }
  }
}

}  // namespace

std::string format_semver(const SemVer& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

TextResult<SemVer> parse_semver(std::string_view s) {
  if (s.empty()) return VerError(std::string("empty string, expected a semver version"));
  SemVer v;
  VerPart pos = VerPart::Major;
  auto major = numeric_identifier(s, pos);
  if (!major) return VerError(major.error());
  if (auto d = dot(s, pos); !d) return VerError(d.error());
  pos = VerPart::Minor;
  auto minor = numeric_identifier(s, pos);
  if (!minor) return VerError(minor.error());
  if (auto d = dot(s, pos); !d) return VerError(d.error());
  pos = VerPart::Patch;
  auto patch = numeric_identifier(s, pos);
  if (!patch) return VerError(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (s.empty()) return v;
  if (s.front() == '-') {
    s.remove_prefix(1);
    pos = VerPart::Pre;
    auto pre = identifier(s, pos);
    if (!pre) return VerError(pre.error());
    if (pre->empty()) return VerError(std::string("empty identifier segment in ") + part_name(pos));
    v.pre = std::move(*pre);
  }
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    pos = VerPart::Build;
    auto build = identifier(s, pos);
    if (!build) return VerError(build.error());
    if (build->empty()) return VerError(std::string("empty identifier segment in ") + part_name(pos));
    v.build = std::move(*build);
  }
  if (!s.empty()) return unexpected_after(pos, s);
  return v;
}

// ---------------------------------------------------------------- ULID
namespace {
constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
}

std::string format_ulid(const Ulid& u) {
  std::string out(26, '0');
  unsigned __int128 v = u.value;
  for (int i = 25; i >= 0; --i) {
    out[i] = kCrockford[static_cast<unsigned>(v & 31)];
    v >>= 5;
  }
  return out;
}

TextResult<Ulid> parse_ulid(std::string_view s) {
  if (s.size() != 26) return std::unexpected(std::string("invalid length"));
  // 26 characters carry 130 bits: a first character above '7' would not fit in 128 bits.
  if (s[0] > '7' && s[0] <= '9') return std::unexpected(std::string("invalid character"));
  if ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) return std::unexpected(std::string("invalid character"));
  unsigned __int128 v = 0;
  for (char c : s) {
    char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    const char* p = up ? std::strchr(kCrockford, up) : nullptr;
    if (!p) return std::unexpected(std::string("invalid character"));
    v = (v << 5) | static_cast<unsigned>(p - kCrockford);
  }
  return Ulid{v};
}

Ulid ulid_new() {
  std::uint8_t r[10];
  fill_random(r);
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  unsigned __int128 v = static_cast<unsigned __int128>(ms & 0xFFFFFFFFFFFFull) << 80;
  for (int i = 0; i < 10; ++i) v |= static_cast<unsigned __int128>(r[i]) << (72 - 8 * i);
  return Ulid{v};
}

// ---------------------------------------------------------------- UTF-8
void append_utf8(std::string& out, char32_t cp) { qnl_error::append_utf8(out, cp); }

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if ((v & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
      if (c < 0xC2) return false;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < n + 1) return false;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace qnl_wire
