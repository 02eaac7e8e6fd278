#pragma once
// What travels with key creation: key-creation extensions and their readers, the
// first-generation creation result, provider-specific creation data (PIV), and the operations
// over a key's attribute map (a JSON object; "label" holds the key's label).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/der.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_error {
class DiagWriter;
}

namespace foundation {

using AttributeMap = qnl_wire::JsonValue;  // always an object

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const SemVer&, const SemVer&) = default;
};
// "1.2.3" (no pre-release or build parts); nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& v);

// One entry of a creation request's extension list.
struct KeyExtension {
  std::string id;                                      // reverse-DNS
  qnl_wire::JsonValue params = qnl_wire::JsonValue::object();
  bool critical = false;
};

inline constexpr std::string_view kTpmEkPolicyExtension = "com.quennel.tpm.ek.policy";
inline constexpr std::string_view kKeyCreateSelectionExtension = "com.quennel.key.create.selection";
inline constexpr std::string_view kTpmPrimaryStrategyExtension = "com.quennel.tpm.primary.strategy";

struct TpmEkPolicy {
  bool enable_policy_activation = false;
  bool verify_ek_cert = false;
  friend bool operator==(const TpmEkPolicy&, const TpmEkPolicy&) = default;
};
// Each looks at the first entry with its id; absent lists, entries and parameters and parameters
// of another JSON type read as "not present".
std::optional<TpmEkPolicy> tpm_ek_policy(const std::optional<std::vector<KeyExtension>>& extensions);
bool key_create_selection_is_strict(const std::optional<std::vector<KeyExtension>>& extensions);
std::optional<std::string> tpm_primary_strategy(const std::optional<std::vector<KeyExtension>>& extensions);

// The first-generation creation record: the CSR PEM, the properties JSON and the format version.
struct KeyCreationResult {
  std::string csr_pem;
  std::string properties_json;
  SemVer version;
  // Copies both texts; the version is always 2024.3.20.
  static KeyCreationResult make(std::string csr_pem, std::string properties_json) {
    return {std::move(csr_pem), std::move(properties_json), SemVer{2024, 3, 20}};
  }
};

// A feature requested for a key: {"wdl":{"upn":<text or null>}}.
struct KeyFeatureWdl {
  std::optional<std::string> upn;
  friend bool operator==(const KeyFeatureWdl&, const KeyFeatureWdl&) = default;
};
struct KeyFeature {
  KeyFeatureWdl wdl;
  friend bool operator==(const KeyFeature&, const KeyFeature&) = default;
};

// ---- provider data ----
enum class PivFlag : std::uint8_t { NoFlags = 0, WipeDevice = 1, SetSecrets = 2, SetCHUID = 4, SkipKeyCreate = 8 };
struct PivFlags {
  std::uint8_t bits = 0;
  bool contains(PivFlag f) const { return (bits & static_cast<std::uint8_t>(f)) == static_cast<std::uint8_t>(f); }
  friend bool operator==(const PivFlags&, const PivFlags&) = default;
};
// "FlagSet(" + the contained flag names in table order joined by " | " + ")": "NoFlags" always
// comes first.
std::string debug_string(PivFlags f);

struct ReqPivProviderData {
  SecretBytes management_key;  // wiped when released
  PivFlags flags;
};
// Provider-specific creation data; today only the PIV form.
struct ProviderData {
  ReqPivProviderData piv;
  ProviderData clone() const { return {{piv.management_key.clone(), piv.flags}}; }
};
// "PivData(ReqPivProviderData { management_key: ***SECRET***, flags: FlagSet(..) })": the
// management key is a secret and is never rendered.
std::string debug_string(const ProviderData& d);
// "None" or "Some(...)".
std::string debug_string(const std::optional<ProviderData>& d);
void render(qnl_error::DiagWriter& w, PivFlags f);
void render(qnl_error::DiagWriter& w, const ProviderData& d);

// ---- attribute maps ----
// The "label" attribute when it is text.
std::optional<std::string> attribute_label(const std::optional<AttributeMap>& attributes);
// Starts from the given object (anything else gives an empty map); a label is trimmed (Unicode
// white space) and set, a blank label removes "label" (the last entry moves into its place).
// Answers nothing when the map ends up empty.
std::optional<AttributeMap> attributes_with_label(const std::optional<qnl_wire::JsonValue>& attributes,
                                                  const std::optional<std::string>& label);
std::optional<std::string> attribute_text(const AttributeMap& attributes, std::string_view name);
// The attribute's standard base64 text decoded; nothing when missing, not text or not base64.
std::optional<Bytes> attribute_bytes(const AttributeMap& attributes, std::string_view name);
// Writes `value` at the nested path, making objects on the way. An empty path changes nothing.
// A value on the path that is not an object is replaced by an object.
void set_attribute_path(AttributeMap& attributes, const std::vector<std::string>& path, qnl_wire::JsonValue value);

}  // namespace foundation
