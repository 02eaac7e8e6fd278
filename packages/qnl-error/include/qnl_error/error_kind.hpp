#pragma once
// A base for error kinds whose variants carry nothing, one text or one error. The kind lists its
// variants once in a table (name, fixed text, payload) and gets its display text, diagnostic
// rendering and cause from it:
//
//   enum class TokenVariant : std::uint8_t { MalformedToken, Expired };
//   class TokenError : public qnl_error::BasicErrorKind<TokenError, TokenVariant> {
//    public:
//     static constexpr qnl_error::VariantInfo kVariants[] = {
//         {"MalformedToken", "malformed token: ", qnl_error::Payload::Text},
//         {"Expired", "token expired", qnl_error::Payload::None}};
//     using BasicErrorKind::BasicErrorKind;
//   };
//
// Display: None -> the text; Text -> text + payload; Facility and Wrapped -> text + the error's
// message; Transparent -> the error's message alone. Diagnostic: Name, Name("text"),
// Name("facility message") or Name(wrapped message with its causes).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"

namespace qnl_error {

enum class Payload : std::uint8_t {
  None,         // no fields
  Text,         // one text
  Facility,     // the error of a facility (JSON, base64, HTTP, I/O, ...), cause of the variant
  Wrapped,      // a general error with its chain, cause of the variant
  Transparent,  // a general error shown as it is
};

struct VariantInfo {
  std::string_view name;
  std::string_view text;
  Payload payload;
};

namespace detail {
std::string basic_display(const VariantInfo& v, const std::string& text, const qnl_error::Error* error);
std::string basic_debug(const VariantInfo& v, const std::string& text, const qnl_error::Error* error, bool pretty);
}  // namespace detail

template <class Derived, class VariantEnum>
class BasicErrorKind {
 public:
  using Variant = VariantEnum;

  // A variant without payload, or with a text.
  explicit BasicErrorKind(Variant v, std::string text = {}) : variant_(v), text_(std::move(text)) {}
  // A variant that carries an error.
  BasicErrorKind(Variant v, qnl_error::Error error) : variant_(v), error_(std::move(error)) {}

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  // The carried error of Facility, Wrapped and Transparent variants; null otherwise.
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }

  const VariantInfo& info() const { return Derived::kVariants[static_cast<std::size_t>(variant_)]; }
  std::string display() const { return detail::basic_display(info(), text_, cause()); }
  std::string debug_string(bool pretty = false) const { return detail::basic_debug(info(), text_, cause(), pretty); }

 private:
  Variant variant_;
  std::string text_;
  std::optional<qnl_error::Error> error_;
};

template <class D, class V>
std::string to_string(const BasicErrorKind<D, V>& e) {
  return e.display();
}
template <class D, class V>
std::ostream& operator<<(std::ostream& os, const BasicErrorKind<D, V>& e) {
  return os << e.display();
}

}  // namespace qnl_error
