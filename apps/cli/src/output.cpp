#include "cli/output.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>

#include <qnl_wire/codecs.hpp>
#include <qnl_wire/json_writer.hpp>

#include "term_style/style.hpp"

namespace cli {

using namespace term_style;
namespace {

constexpr std::array<std::string_view, 10> kStandardLogMembers = {
    "timestamp", "level", "target", "message", "filename", "line_number", "threadId", "threadName", "span", "spans"};

// The length of `text` without its trailing white space (the Unicode White_Space characters).
std::size_t without_trailing_space(std::string_view text) {
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  std::size_t end = text.size();
  for (;;) {
    const std::string_view head = text.substr(0, end);
    if (!head.empty() && (head.back() == ' ' || (head.back() >= '\t' && head.back() <= '\r'))) {
      --end;
      continue;
    }
    const auto space = std::find_if(std::begin(kMultiByte), std::end(kMultiByte),
                                    [&](std::string_view s) { return head.ends_with(s); });
    if (space == std::end(kMultiByte)) return end;
    end -= space->size();
  }
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string first_line_of(std::string text) {
  const auto lf = text.find('\n');
  if (lf == std::string::npos) return text;
  text.resize(without_trailing_space(std::string_view(text).substr(0, lf)));
  text += "\u2026";
  return text;
}

std::string format_system_time_utc(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const qnl_wire::CivilTime c = qnl_wire::to_civil(qnl_wire::UtcTimestamp{secs, 0});
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u %02d:%02d:%02d UTC", c.year, c.month, c.day,
                static_cast<int>(c.hour), static_cast<int>(c.minute), static_cast<int>(c.second));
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
    if (!detail) text = first_line_of(std::move(text));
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
