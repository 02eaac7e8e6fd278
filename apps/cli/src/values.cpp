#include "cli/values.hpp"

#include <arpa/inet.h>

#include <limits>

#include <qnl_wire/codecs.hpp>

namespace cli {

bool is_valid_utf8(std::string_view s) { return qnl_wire::valid_utf8(s); }

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

std::unexpected<ValueError> reason(std::string r) {
  return std::unexpected(ValueError{ValueError::Kind::Reason, std::move(r)});
}

std::unexpected<ValueError> bad_utf8() {
  return std::unexpected(ValueError{ValueError::Kind::InvalidUtf8, {}});
}

}  // namespace

std::expected<std::int64_t, std::string> read_i64(std::string_view word) {
  if (word.empty()) return std::unexpected(kEmpty);
  bool negative = false;
  std::string_view digits = word;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(kInvalidDigit);
  }
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t acc = 0;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
    if (overflow) continue;  // keep checking the remaining digits
    int d = c - '0';
    if (acc < (min + d) / 10) {
      overflow = true;
      continue;
    }
    acc = acc * 10 - d;
  }
  if (overflow) return std::unexpected(negative ? kTooSmall : kTooLarge);
  if (negative) return acc;
  if (acc == min) return std::unexpected(kTooLarge);
  return -acc;
}

std::expected<std::uint64_t, std::string> read_u64(std::string_view word) {
  if (word.empty()) return std::unexpected(kEmpty);
  std::string_view digits = word;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(kInvalidDigit);
  }
  std::uint64_t acc = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
    if (overflow) continue;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (acc > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      overflow = true;
      continue;
    }
    acc = acc * 10 + d;
  }
  if (overflow) return std::unexpected(kTooLarge);
  return acc;
}

std::expected<IpAddress, std::string> read_ip_address(std::string_view word) {
  std::string w(word);
  IpAddress ip;
  if (w.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, w.c_str(), ip.bytes.data()) == 1) return ip;
  } else if (::inet_pton(AF_INET6, w.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::unexpected("invalid IP address syntax");
}

namespace values {

ValueParser text() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            return Value(std::string(w));
          },
          {}};
}

ValueParser path() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (w.empty()) return std::unexpected(ValueError{ValueError::Kind::MissingValue, {}});
            return Value(std::filesystem::path(std::string(w)));
          },
          {}};
}

ValueParser u16_integer() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            auto n = read_i64(w);
            if (!n) return reason(n.error());
            if (*n < 0 || *n > 65535) return reason(std::to_string(*n) + " is not in 0..=65535");
            return Value(static_cast<std::uint16_t>(*n));
          },
          {}};
}

ValueParser i64_integer() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            auto n = read_i64(w);
            if (!n) return reason(n.error());
            return Value(*n);
          },
          {}};
}

ValueParser u64_integer() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            auto n = read_u64(w);
            if (!n) return reason(n.error());
            return Value(*n);
          },
          {}};
}

ValueParser ip_address() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            auto ip = read_ip_address(w);
            if (!ip) return reason(ip.error());
            return Value(*ip);
          },
          {}};
}

ValueParser url() {
  return {[](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            auto u = parse_absolute_url(w);
            if (!u) return reason(u.error());
            return Value(Url{*u});
          },
          {}};
}

ValueParser listed(std::vector<PossibleValue> possible) {
  std::vector<std::string> names;
  for (const auto& p : possible) names.push_back(p.name);
  return {[names](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return std::unexpected(ValueError{ValueError::Kind::NotPossible, {}});
            for (std::size_t i = 0; i < names.size(); ++i) {
              if (names[i] == w) return Value(EnumValue{i});
            }
            return std::unexpected(ValueError{ValueError::Kind::NotPossible, {}});
          },
          std::move(possible)};
}

ValueParser named(std::vector<std::string> names) {
  return {[names](std::string_view w) -> std::expected<Value, ValueError> {
            if (!is_valid_utf8(w)) return bad_utf8();
            for (std::size_t i = 0; i < names.size(); ++i) {
              if (names[i] == w) return Value(EnumValue{i});
            }
            return reason("Matching variant not found");
          },
          {}};
}

}  // namespace values
}  // namespace cli
