#pragma once
// Diagnostic renderings: the developer-facing form of a value built from its declaration.
//
//   NotFound                       a variant without fields
//   UnsupportedKeyType(EccP256)    unnamed fields, ", " between them
//   Pin { pin: Internal }          named fields
//   "text"  7  None  Some(x)  [a, b]  30s
//
// With `pretty` every field goes on a line of its own, indented by four spaces per level and
// followed by ",". The builders take the renderings of the fields, made with the same flag.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnl_error {

class Error;

// A text in double quotes with escapes (\" \\ \n \r \t \0, other control characters as \u{..}).
std::string diag_quote(std::string_view text);

// Name(f1, f2); the name alone without fields.
std::string diag_tuple(bool pretty, std::string_view name, std::initializer_list<std::string> fields);
std::string diag_tuple(bool pretty, std::string_view name, const std::vector<std::string>& fields);

using DiagField = std::pair<std::string_view, std::string>;
// Name { a: x, b: y }; the name alone without fields.
std::string diag_record(bool pretty, std::string_view name, std::initializer_list<DiagField> fields);
std::string diag_record(bool pretty, std::string_view name, const std::vector<DiagField>& fields);

// [a, b]
std::string diag_list(bool pretty, const std::vector<std::string>& elements);

// None, or Some(x) for a rendering x.
std::string diag_option(bool pretty, const std::optional<std::string>& rendered);
inline std::string diag_optional_text(bool pretty, const std::optional<std::string>& text) {
  return diag_option(pretty, text ? std::optional<std::string>(diag_quote(*text)) : std::nullopt);
}

// 30s, 1.5s, 250ms, 1.000001s, 12µs, 7ns.
std::string diag_duration(std::chrono::nanoseconds d);

// The message of a general error and, when it has causes, its "Caused by:" section.
std::string diag_error(const qnl_error::Error& e);

}  // namespace qnl_error
