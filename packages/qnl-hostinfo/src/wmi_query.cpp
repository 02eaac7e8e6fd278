#include <algorithm>

#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_platform/cim.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {

// The next character of UTF-8 text (the text comes from our own declarations or callers, so a
// malformed byte is taken as a character outside every allowed range).
char32_t next_char(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0x110000;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

bool identifier_start(char32_t c) {
  return c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x80 && c <= 0xFFEF);
}

}  // namespace

std::expected<std::string_view, WmiQueryError> check_wql_identifier(std::string_view text) {
  if (text.empty())
    return std::unexpected(WmiQueryError::message("An empty string is not a valid namespace, class, or property name"));
  std::size_t i = 0;
  if (!identifier_start(next_char(text, i)))
    return std::unexpected(WmiQueryError::message("An identifier must start with '_' or an alphabetic character"));
  while (i < text.size()) {
    char32_t c = next_char(text, i);
    if (!identifier_start(c) && !(c >= U'0' && c <= U'9'))
      return std::unexpected(
          WmiQueryError::message("An identifier must only consist of '_', alphabetic, or numeric characters"));
  }
  return text;
}

std::expected<WmiClassAndProperties, WmiQueryError> checked_class_and_properties(
    std::string_view wmi_class, const std::vector<std::string_view>& properties) {
  if (auto c = check_wql_identifier(wmi_class); !c) return std::unexpected(std::move(c.error()));
  for (auto p : properties)
    if (auto c = check_wql_identifier(p); !c) return std::unexpected(std::move(c.error()));
  return WmiClassAndProperties{wmi_class, properties};
}

std::string select_text(const WmiClassAndProperties& c) {
  std::string out = "SELECT ";
  for (std::size_t i = 0; i < c.properties.size(); ++i) {
    if (i) out += ',';
    out += c.properties[i];
  }
  out += " FROM ";
  out += c.wmi_class;
  out += ' ';
  return out;
}

std::expected<std::vector<qnl_platform::WmiRow>, WmiQueryError> exec_wql(qnl_platform::WmiConnection& connection,
                                                                          std::string_view wql) {
  std::vector<qnl_platform::WmiRow> rows;
  std::u16string text = qnl_platform::utf8_to_utf16(wql);
  auto hr = connection.exec_query(text, qnl_platform::cim::kFlagForwardOnly | qnl_platform::cim::kFlagReturnImmediately,
                                  &rows);
  if (hr < 0) return std::unexpected(WmiQueryError::hresult(hr));
  return rows;
}

std::expected<WmiValue, WmiQueryError> wmi_get(const qnl_platform::WmiRow& object, std::string_view name) {
  std::u16string wname = qnl_platform::utf8_to_utf16(name);
  // Get() matches property names without regard to case.
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  auto it = std::find_if(object.begin(), object.end(), [&](const auto& p) {
    return p.first.size() == wname.size() &&
           std::equal(p.first.begin(), p.first.end(), wname.begin(), [&](char16_t a, char16_t b) { return fold(a) == fold(b); });
  });
  if (it == object.end()) return std::unexpected(WmiQueryError::hresult(qnl_platform::cim::kWbemNotFound));
  return wmi_value_from_cim(it->second);
}

}  // namespace qnl_hostinfo
