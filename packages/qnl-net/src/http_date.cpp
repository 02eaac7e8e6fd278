#include "qnl_net/http_date.hpp"

#include <array>
#include <cstdint>

namespace qnl_net {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text with the small readers the three forms need.
struct Reader {
  std::string_view s;
  bool lit(std::string_view t) {
    if (!s.starts_with(t)) return false;
    s.remove_prefix(t.size());
    return true;
  }
  // Exactly `n` digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (s.size() < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    s.remove_prefix(n);
    return v;
  }
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    for (unsigned i = 0; i < N; ++i) {
      if (lit(names[i])) return i;
    }
    return std::nullopt;
  }
};

struct Fields {
  unsigned weekday;
  std::int64_t year;
  unsigned month;  // 1-12
  unsigned day, hour, minute, second;
};

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDaysIn[m - 1];
}

// 0 = Sunday.
unsigned weekday_of(qnl_wire::UtcTimestamp t) {
  const std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::optional<qnl_wire::UtcTimestamp> build(const Fields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const auto t = qnl_wire::from_civil(f.year, f.month, f.day, f.hour, f.minute, f.second, 0);
  if (weekday_of(t) != f.weekday) return std::nullopt;
  return t;
}

bool time_of_day(Reader& r, Fields& f) {
  auto h = r.digits(2);
  if (!h || !r.lit(":")) return false;
  auto m = r.digits(2);
  if (!m || !r.lit(":")) return false;
  auto s = r.digits(2);
  if (!s) return false;
  f.hour = *h;
  f.minute = *m;
  f.second = *s;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<qnl_wire::UtcTimestamp> imf_fixdate(std::string_view text) {
  Reader r{text};
  Fields f{};
  auto wd = r.name(kDays);
  if (!wd || !r.lit(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.lit(" ")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.lit(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.lit(" ") || !time_of_day(r, f) || !r.lit(" GMT") || !r.s.empty()) return std::nullopt;
  f.weekday = *wd;
  f.day = *day;
  f.month = *month + 1;
  f.year = *year;
  return build(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<qnl_wire::UtcTimestamp> rfc850(std::string_view text, qnl_wire::UtcTimestamp now) {
  Reader r{text};
  Fields f{};
  auto wd = r.name(kLongDays);
  if (!wd || !r.lit(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.lit("-")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.lit("-")) return std::nullopt;
  auto yy = r.digits(2);
  if (!yy || !r.lit(" ") || !time_of_day(r, f) || !r.lit(" GMT") || !r.s.empty()) return std::nullopt;
  const std::int64_t now_year = qnl_wire::to_civil(now).year;
  std::int64_t year = now_year - (((now_year % 100) + 100) % 100) + *yy;
  if (year > now_year + 50) year -= 100;
  f.weekday = *wd;
  f.day = *day;
  f.month = *month + 1;
  f.year = year;
  return build(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<qnl_wire::UtcTimestamp> asctime(std::string_view text) {
  Reader r{text};
  Fields f{};
  auto wd = r.name(kDays);
  if (!wd || !r.lit(" ")) return std::nullopt;
  auto month = r.name(kMonths);
  if (!month || !r.lit(" ")) return std::nullopt;
  std::optional<unsigned> day;
  if (r.lit(" ")) {
    day = r.digits(1);
  } else {
    day = r.digits(2);
  }
  if (!day || !r.lit(" ") || !time_of_day(r, f) || !r.lit(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.s.empty()) return std::nullopt;
  f.weekday = *wd;
  f.day = *day;
  f.month = *month + 1;
  f.year = *year;
  return build(f);
}

}  // namespace

std::optional<qnl_wire::UtcTimestamp> parse_http_date(std::string_view text, qnl_wire::UtcTimestamp now) {
  if (auto t = imf_fixdate(text)) return t;
  if (auto t = rfc850(text, now)) return t;
  return asctime(text);
}

std::string format_http_date(qnl_wire::UtcTimestamp t) {
  const auto c = qnl_wire::to_civil(t);
  auto two = [](unsigned v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; };
  std::string year = std::to_string(c.year);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return std::string(kDays[weekday_of(t)]) + ", " + two(c.day) + " " + std::string(kMonths[c.month - 1]) + " " + year +
         " " + two(c.hour) + ":" + two(c.minute) + ":" + two(c.second) + " GMT";
}

}  // namespace qnl_net
