#include "qnl_error/error_kind.hpp"

#include "qnl_error/diagnostic.hpp"

namespace qnl_error::detail {

std::string basic_display(const VariantInfo& v, const std::string& text, const qnl_error::Error* error) {
  switch (v.payload) {
    case Payload::None: return std::string(v.text);
    case Payload::Text: return std::string(v.text) + text;
    case Payload::Facility:
    case Payload::Wrapped: return std::string(v.text) + (error ? error->message() : std::string());
    case Payload::Transparent: return error ? error->message() : std::string();
  }
  return {};
}

std::string basic_debug(const VariantInfo& v, const std::string& text, const qnl_error::Error* error, bool pretty) {
  switch (v.payload) {
    case Payload::None: return std::string(v.name);
    case Payload::Text: return diag_tuple(pretty, v.name, {diag_quote(text)});
    case Payload::Facility: return diag_tuple(pretty, v.name, {diag_quote(error ? error->message() : std::string())});
    case Payload::Wrapped:
    case Payload::Transparent: return diag_tuple(pretty, v.name, {error ? diag_error(*error) : std::string()});
  }
  return {};
}

}  // namespace qnl_error::detail
