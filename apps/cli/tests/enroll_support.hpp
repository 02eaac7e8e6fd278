#pragma once
// Reading what the enroll commands printed and what the attesting ACME server recorded.

#include <string>
#include <string_view>

#include "qnl_wire/value.hpp"

namespace cli::testing {

// The text of member `key`, or "" when it is absent or no text.
inline std::string text_of(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// What follows `label` on its line of `out` ("" when the label is not there).
inline std::string line_value(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

}  // namespace cli::testing
