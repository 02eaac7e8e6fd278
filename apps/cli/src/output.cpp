#include "cli/output.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>

#include <qnl_wire/json_writer.hpp>

#include "cli/style.hpp"

namespace cli {
namespace {

constexpr std::array<std::string_view, 10> kStandardLogMembers = {
    "timestamp", "level", "target", "message", "filename", "line_number", "threadId", "threadName", "span", "spans"};

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string format_system_time_utc(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t sod = secs - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u %02d:%02d:%02d UTC", y, m, d, static_cast<int>(sod / 3600),
                static_cast<int>(sod % 3600 / 60), static_cast<int>(sod % 60));
  return buf;
}

bool is_extra_log_field(std::string_view key) {
  return std::find(kStandardLogMembers.begin(), kStandardLogMembers.end(), key) == kStandardLogMembers.end();
}

qnl_wire::JsonValue extra_log_members(const qnl_wire::JsonValue::Object& members) {
  qnl_wire::JsonValue out = qnl_wire::JsonValue::object();
  for (const auto& [key, value] : members) {
    if (is_extra_log_field(key)) out.insert(key, value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> log_extra_fields(const qnl_wire::JsonValue& record, bool detail) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!record.is_object()) return out;
  for (const auto& [key, value] : record.as_object()) {
    if (!is_extra_log_field(key)) continue;
    std::string text = value.is_string() ? value.as_string() : qnl_wire::to_json_text(value);
    if (!detail) {
      if (const auto lf = text.find('\n'); lf != std::string::npos) {
        text.resize(lf);
        text += "\u2026";
      }
    }
    out.emplace_back(key, std::move(text));
  }
  return out;
}

std::vector<std::string> format_extra_fields(const std::vector<std::pair<std::string, std::string>>& fields,
                                             bool color) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const auto& [key, value] : fields) out.push_back(paint(key + "=" + value, {Style::Dim}, color));
  return out;
}

std::vector<std::string> format_extra_fields(const std::vector<std::pair<std::string, std::string>>& fields) {
  return format_extra_fields(fields, color_enabled());
}

std::vector<std::pair<std::string, std::string>> header_text_pairs(const qnl_net::Headers& headers) {
  std::vector<std::string> names;
  for (const auto& h : headers) {
    std::string lower = qnl_net::ascii_lower(h.name);
    if (std::find(names.begin(), names.end(), lower) == names.end()) names.push_back(std::move(lower));
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : names) {
    for (const auto& h : headers) {
      if (!qnl_net::iequals(h.name, name)) continue;
      out.emplace_back(name, qnl_net::is_visible_ascii(h.value) ? h.value : std::string("<non-utf8>"));
    }
  }
  return out;
}

std::vector<std::size_t> column_widths(const std::vector<std::string>& header,
                                       const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(header.size());
  for (const auto& h : header) widths.push_back(h.size());
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  return widths;
}

std::string table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string out;
  bool first = true;
  for (const auto& cell : pad_cells(cells, widths)) {
    if (!first) out += "   ";
    out += cell;
    first = false;
  }
  return out;
}

void print_table_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths, std::FILE* out) {
  const std::string line = table_row(cells, widths) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
}

}  // namespace cli
