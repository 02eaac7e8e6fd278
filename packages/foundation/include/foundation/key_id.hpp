#pragma once
// Key identifiers: the text "<scheme>://<opaque part>" by which every key of every provider is
// named. The scheme names the provider family ("aws-lc", "tpm"); the opaque part is the owning
// provider's business. A `KeyId` keeps the text exactly as given.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace foundation {

struct KeyIdError {
  enum class Variant : std::uint8_t { UrlParse, MissingScheme, InvalidScheme, EmptyOpaque };
  Variant variant = Variant::MissingScheme;
  std::string url_error;  // UrlParse: the URL parser's description
  // Parse("..."), MissingScheme, InvalidScheme or EmptyOpaque.
  std::string debug_string(bool expanded = false) const;
  friend bool operator==(const KeyIdError&, const KeyIdError&) = default;
};
// "url parse error: ...", "missing scheme (expected <scheme>://)", "invalid scheme",
// "empty opaque part after scheme".
std::string to_string(const KeyIdError& e);

class KeyId {
 public:
  const std::string& text() const { return text_; }
  // The part before the first "://".
  std::string_view scheme() const;
  friend auto operator<=>(const KeyId&, const KeyId&) = default;

 private:
  friend std::expected<KeyId, KeyIdError> key_id_from_string(std::string text);
  explicit KeyId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};
inline const std::string& to_string(const KeyId& id) { return id.text(); }

// Checks, in order: a "://" exists, it does not start the text, the whole text is an absolute
// URL, something follows the "://".
std::expected<KeyId, KeyIdError> parse_key_id(std::string_view text);
std::expected<KeyId, KeyIdError> key_id_from_string(std::string text);

// The text before the first "://"; empty when there is none. Never fails.
std::string_view key_id_scheme(std::string_view key_id);

}  // namespace foundation
