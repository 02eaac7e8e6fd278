#pragma once
// The properties of a key at creation (who asked, for which principal, with which policy, where it
// lives, what generated and what attests it), their builder and their compact JSON form, which the
// first-generation hardware providers put into the creation result.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/attestation_blob.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "foundation/key_options.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/value.hpp"

namespace foundation {

enum class OsKind : std::uint8_t { Unknown, Windows, Linux, Macos, Android, Ios, Chromeos };
enum class KeyVendor : std::uint8_t { Unknown, Yubico, Microsoft, Apple, Vadizo };

struct GeneratorTpmInfo {
  std::string manufacturer;
  std::string model;
  std::string firmware_version;
};

struct GeneratorProperties {
  KeyVendor vendor = KeyVendor::Unknown;
  std::string name;
  OsKind os = OsKind::Unknown;
  KeyStorage mechanism = KeyStorage::Tpm;
  HardwareKind hardware = HardwareKind::Tpm;
  KeyLocation key_location = KeyLocation::Platform;
  std::optional<GeneratorTpmInfo> tpm_info;
};

struct AttestationProperties {
  AttestationBlob attestation;
  std::map<std::string, qnl_wire::JsonValue> attestation_parsed;
};

struct KeyCreationProperties {
  std::string correlation_id;
  qnl_wire::JsonValue entity_id;  // the principal in its JSON form
  std::vector<KeyFeature> features;
  KeyUsagePolicy key_usage_policy;
  KeyLocation key_location = KeyLocation::Platform;
  Exportability key_exportable = Exportability::NotExportable;
  std::optional<AttestationProperties> attestation_properties;  // left out when absent
  GeneratorProperties generator_properties;
  std::optional<std::string> puk;              // null when absent
  std::optional<std::string> management_key;   // null when absent
  std::optional<std::string> chuid_hex;        // null when absent
  std::optional<qnl_wire::Uuid> cardholder_uuid;  // null when absent
};

// Compact JSON, members in field order.
std::string to_json(const KeyCreationProperties& p);
// The JSON reader's message on failure.
std::expected<KeyCreationProperties, std::string> key_creation_properties_from_json(std::string_view text);

struct KeyCreationPropertiesBuilderError {
  std::string field;
};
// "`<field>` must be initialized".
std::string to_string(const KeyCreationPropertiesBuilderError& e);

class KeyCreationPropertiesBuilder {
 public:
  KeyCreationPropertiesBuilder& correlation_id(std::string v) { return set(correlation_id_, std::move(v)); }
  KeyCreationPropertiesBuilder& entity_id(qnl_wire::JsonValue v) { return set(entity_id_, std::move(v)); }
  KeyCreationPropertiesBuilder& features(std::vector<KeyFeature> v) { return set(features_, std::move(v)); }
  KeyCreationPropertiesBuilder& key_usage_policy(KeyUsagePolicy v) { return set(policy_, v); }
  KeyCreationPropertiesBuilder& key_location(KeyLocation v) { return set(location_, v); }
  KeyCreationPropertiesBuilder& key_exportable(Exportability v) { return set(exportable_, v); }
  KeyCreationPropertiesBuilder& attestation_properties(std::optional<AttestationProperties> v) {
    attestation_ = std::move(v);
    return *this;
  }
  KeyCreationPropertiesBuilder& generator_properties(GeneratorProperties v) { return set(generator_, std::move(v)); }
  KeyCreationPropertiesBuilder& puk(std::optional<std::string> v) { return set(puk_, std::move(v)); }
  KeyCreationPropertiesBuilder& management_key(std::optional<std::string> v) { return set(management_key_, std::move(v)); }
  KeyCreationPropertiesBuilder& chuid_hex(std::optional<std::string> v) { return set(chuid_hex_, std::move(v)); }
  KeyCreationPropertiesBuilder& cardholder_uuid(std::optional<qnl_wire::Uuid> v) { return set(cardholder_uuid_, v); }

  // Checks the required slots in field order; the builder keeps its values.
  std::expected<KeyCreationProperties, KeyCreationPropertiesBuilderError> build() const;

 private:
  template <class T, class U>
  KeyCreationPropertiesBuilder& set(std::optional<T>& slot, U&& v) {
    slot = std::forward<U>(v);
    return *this;
  }
  std::optional<std::string> correlation_id_;
  std::optional<qnl_wire::JsonValue> entity_id_;
  std::optional<std::vector<KeyFeature>> features_;
  std::optional<KeyUsagePolicy> policy_;
  std::optional<KeyLocation> location_;
  std::optional<Exportability> exportable_;
  std::optional<AttestationProperties> attestation_;
  std::optional<GeneratorProperties> generator_;
  std::optional<std::string> puk_, management_key_, chuid_hex_;
  std::optional<qnl_wire::Uuid> cardholder_uuid_;
};


}  // namespace foundation
