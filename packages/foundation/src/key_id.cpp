#include "foundation/key_id.hpp"
#include "qnl_error/diag_writer.hpp"

#include "qnl_net/url.hpp"

namespace foundation {

std::string to_string(const KeyIdError& e) {
  switch (e.variant) {
    case KeyIdError::Variant::UrlParse: return "url parse error: " + e.url_error;
    case KeyIdError::Variant::MissingScheme: return "missing scheme (expected <scheme>://)";
    case KeyIdError::Variant::InvalidScheme: return "invalid scheme";
    case KeyIdError::Variant::EmptyOpaque: return "empty opaque part after scheme";
  }
  return {};
}

std::string KeyIdError::debug_string(bool expanded) const {
  switch (variant) {
    case Variant::UrlParse: {
      qnl_error::DiagWriter w(expanded);
      w.tuple("Parse").entry(url_error).finish();
      return w.take();
    }
    case Variant::MissingScheme: return "MissingScheme";
    case Variant::InvalidScheme: return "InvalidScheme";
    case Variant::EmptyOpaque: return "EmptyOpaque";
  }
  return {};
}

std::string_view key_id_scheme(std::string_view key_id) {
  auto pos = key_id.find("://");
  if (pos == std::string_view::npos) return {};
  return key_id.substr(0, pos);
}

std::string_view KeyId::scheme() const { return key_id_scheme(text_); }

std::expected<KeyId, KeyIdError> key_id_from_string(std::string text) {
  auto pos = text.find("://");
  if (pos == std::string::npos) return std::unexpected(KeyIdError{KeyIdError::Variant::MissingScheme, {}});
  if (pos == 0) return std::unexpected(KeyIdError{KeyIdError::Variant::InvalidScheme, {}});
  if (auto url = qnl_net::Url::parse(text); !url)
    return std::unexpected(KeyIdError{KeyIdError::Variant::UrlParse, qnl_net::to_string(url.error())});
  if (pos + 3 == text.size()) return std::unexpected(KeyIdError{KeyIdError::Variant::EmptyOpaque, {}});
  return KeyId(std::move(text));
}

std::expected<KeyId, KeyIdError> parse_key_id(std::string_view text) { return key_id_from_string(std::string(text)); }

}  // namespace foundation
