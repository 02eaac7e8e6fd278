#include "foundation/key_creation_properties.hpp"

#include "qnl_wire/record.hpp"

namespace foundation {
namespace {

// Wire shapes of the vocabulary members, converted by value.
enum class LocationWire : std::uint8_t { Platform, Roaming, Software };
enum class ExportWire : std::uint8_t { Exportable, NotExportable };
enum class FactorWire : std::uint8_t { Internal, External };
struct PinWire {
  FactorWire pin = FactorWire::Internal;
};
struct BioWire {
  FactorWire bio = FactorWire::Internal;
};
struct PinBioWire {
  FactorWire pin = FactorWire::Internal;
  FactorWire bio = FactorWire::Internal;
};
struct PolicyWire : qnl_wire::Enum<qnl_wire::Unit, PinWire, BioWire, PinBioWire> {
  using Enum::Enum;
};

// The stored shapes: the vocabulary members whose JSON forms are declared with the identity
// records travel through the local wire shapes above.
struct GeneratorWire {
  KeyVendor vendor = KeyVendor::Unknown;
  std::string name;
  OsKind os = OsKind::Unknown;
  KeyStorage mechanism = KeyStorage::Tpm;
  HardwareKind hardware = HardwareKind::Tpm;
  LocationWire key_location = LocationWire::Platform;
  std::optional<GeneratorTpmInfo> tpm_info;
};
struct PropertiesWire {
  std::string correlation_id;
  qnl_wire::JsonValue entity_id;
  std::vector<KeyFeature> features;
  PolicyWire key_usage_policy;
  LocationWire key_location = LocationWire::Platform;
  ExportWire key_exportable = ExportWire::NotExportable;
  std::optional<AttestationProperties> attestation_properties;
  GeneratorWire generator_properties;
  std::optional<std::string> puk;
  std::optional<std::string> management_key;
  std::optional<std::string> chuid_hex;
  std::optional<qnl_wire::Uuid> cardholder_uuid;
};

}  // namespace
}  // namespace foundation

template <>
inline constexpr auto qnl_wire::schema<foundation::OsKind> = qnl_wire::unit_enum<foundation::OsKind>(
    "OsKind", "unknown", "windows", "linux", "macos", "android", "ios", "chromeos");
template <>
inline constexpr auto qnl_wire::schema<foundation::KeyVendor> =
    qnl_wire::unit_enum<foundation::KeyVendor>("KeyVendor", "unknown", "yubico", "microsoft", "apple", "vadizo");
template <>
inline constexpr auto qnl_wire::schema<foundation::KeyStorage> =
    qnl_wire::unit_enum<foundation::KeyStorage>("KeyStorage", "pcsc", "ncrypt", "tpm");
template <>
inline constexpr auto qnl_wire::schema<foundation::HardwareKind> =
    qnl_wire::unit_enum<foundation::HardwareKind>("HardwareKind", "tpm", "enclave", "piv");
template <>
inline constexpr auto qnl_wire::schema<foundation::KeyFeatureWdl> = qnl_wire::record<foundation::KeyFeatureWdl>(
    "KeyFeature::Wdl", qnl_wire::field<&foundation::KeyFeatureWdl::upn>("upn"));
template <>
inline constexpr auto qnl_wire::schema<foundation::KeyFeature> =
    qnl_wire::record<foundation::KeyFeature>("KeyFeature", qnl_wire::field<&foundation::KeyFeature::wdl>("wdl"));
template <>
inline constexpr auto qnl_wire::schema<foundation::GeneratorTpmInfo> = qnl_wire::record<foundation::GeneratorTpmInfo>(
    "GeneratorTpmInfo", qnl_wire::field<&foundation::GeneratorTpmInfo::manufacturer>("manufacturer"),
    qnl_wire::field<&foundation::GeneratorTpmInfo::model>("model"),
    qnl_wire::field<&foundation::GeneratorTpmInfo::firmware_version>("firmware_version"));
template <>
inline constexpr auto qnl_wire::schema<foundation::AttestationProperties> =
    qnl_wire::record<foundation::AttestationProperties>(
        "AttestationProperties", qnl_wire::field<&foundation::AttestationProperties::attestation>("attestation"),
        qnl_wire::field<&foundation::AttestationProperties::attestation_parsed>("attestation_parsed"));

template <>
inline constexpr auto qnl_wire::schema<foundation::LocationWire> =
    qnl_wire::unit_enum<foundation::LocationWire>("KeyLocation", "platform", "roaming", "software");
template <>
inline constexpr auto qnl_wire::schema<foundation::ExportWire> =
    qnl_wire::unit_enum<foundation::ExportWire>("KeyExportability", "exportable", "not_exportable");
template <>
inline constexpr auto qnl_wire::schema<foundation::FactorWire> =
    qnl_wire::unit_enum<foundation::FactorWire>("FactorLocation", "Internal", "External");
template <>
inline constexpr auto qnl_wire::schema<foundation::PinWire> =
    qnl_wire::struct_variant<foundation::PinWire>("KeyUsagePolicy::Pin", qnl_wire::field<&foundation::PinWire::pin>("pin"));
template <>
inline constexpr auto qnl_wire::schema<foundation::BioWire> =
    qnl_wire::struct_variant<foundation::BioWire>("KeyUsagePolicy::Bio", qnl_wire::field<&foundation::BioWire::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<foundation::PinBioWire> = qnl_wire::struct_variant<foundation::PinBioWire>(
    "KeyUsagePolicy::PinBio", qnl_wire::field<&foundation::PinBioWire::pin>("pin"),
    qnl_wire::field<&foundation::PinBioWire::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<foundation::PolicyWire> =
    qnl_wire::external_enum<foundation::PolicyWire>("KeyUsagePolicy", "none", "pin", "bio", "pin_bio");

template <>
inline constexpr auto qnl_wire::schema<foundation::GeneratorWire> = qnl_wire::record<foundation::GeneratorWire>(
    "GeneratorProperties", qnl_wire::field<&foundation::GeneratorWire::vendor>("vendor"),
    qnl_wire::field<&foundation::GeneratorWire::name>("name"), qnl_wire::field<&foundation::GeneratorWire::os>("os"),
    qnl_wire::field<&foundation::GeneratorWire::mechanism>("mechanism"),
    qnl_wire::field<&foundation::GeneratorWire::hardware>("hardware"),
    qnl_wire::field<&foundation::GeneratorWire::key_location>("key_location"),
    qnl_wire::field<&foundation::GeneratorWire::tpm_info>("tpm_info").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<foundation::PropertiesWire> = qnl_wire::record<foundation::PropertiesWire>(
    "KeyCreationProperties", qnl_wire::field<&foundation::PropertiesWire::correlation_id>("correlation_id"),
    qnl_wire::field<&foundation::PropertiesWire::entity_id>("entity_id"),
    qnl_wire::field<&foundation::PropertiesWire::features>("features"),
    qnl_wire::field<&foundation::PropertiesWire::key_usage_policy>("key_usage_policy"),
    qnl_wire::field<&foundation::PropertiesWire::key_location>("key_location"),
    qnl_wire::field<&foundation::PropertiesWire::key_exportable>("key_exportable"),
    qnl_wire::field<&foundation::PropertiesWire::attestation_properties>("attestation_properties").omit_if_absent(),
    qnl_wire::field<&foundation::PropertiesWire::generator_properties>("generator_properties"),
    qnl_wire::field<&foundation::PropertiesWire::puk>("puk"),
    qnl_wire::field<&foundation::PropertiesWire::management_key>("management_key"),
    qnl_wire::field<&foundation::PropertiesWire::chuid_hex>("chuid_hex"),
    qnl_wire::field<&foundation::PropertiesWire::cardholder_uuid>("cardholder_uuid"));

namespace foundation {

namespace {


PolicyWire policy_to_wire(const KeyUsagePolicy& p) {
  auto f = [](FactorSource s) { return static_cast<FactorWire>(s); };
  switch (p.kind) {
    case KeyUsagePolicy::Kind::None: return PolicyWire(std::in_place_index<0>);
    case KeyUsagePolicy::Kind::Pin: return PolicyWire(std::in_place_index<1>, PinWire{f(p.pin)});
    case KeyUsagePolicy::Kind::Bio: return PolicyWire(std::in_place_index<2>, BioWire{f(p.bio)});
    case KeyUsagePolicy::Kind::PinBio: return PolicyWire(std::in_place_index<3>, PinBioWire{f(p.pin), f(p.bio)});
  }
  return {};
}

KeyUsagePolicy policy_from_wire(const PolicyWire& w) {
  auto f = [](FactorWire s) { return static_cast<FactorSource>(s); };
  switch (w.index()) {
    case 1: return KeyUsagePolicy::with_pin(f(std::get<1>(w).pin));
    case 2: return KeyUsagePolicy::with_bio(f(std::get<2>(w).bio));
    case 3: return KeyUsagePolicy::with_pin_bio(f(std::get<3>(w).pin), f(std::get<3>(w).bio));
    default: return KeyUsagePolicy::none();
  }
}

PropertiesWire to_wire(const KeyCreationProperties& p) {
  const auto& g = p.generator_properties;
  return PropertiesWire{p.correlation_id,
                        p.entity_id,
                        p.features,
                        policy_to_wire(p.key_usage_policy),
                        static_cast<LocationWire>(p.key_location),
                        static_cast<ExportWire>(p.key_exportable),
                        p.attestation_properties,
                        GeneratorWire{g.vendor, g.name, g.os, g.mechanism, g.hardware,
                                      static_cast<LocationWire>(g.key_location), g.tpm_info},
                        p.puk,
                        p.management_key,
                        p.chuid_hex,
                        p.cardholder_uuid};
}

}  // namespace

std::string to_json(const KeyCreationProperties& p) { return qnl_wire::to_json(to_wire(p)); }

std::expected<KeyCreationProperties, std::string> key_creation_properties_from_json(std::string_view text) {
  auto w = qnl_wire::from_json<PropertiesWire>(text);
  if (!w) return std::unexpected(qnl_wire::to_string(w.error()));
  const auto& g = w->generator_properties;
  return KeyCreationProperties{w->correlation_id,
                               w->entity_id,
                               w->features,
                               policy_from_wire(w->key_usage_policy),
                               static_cast<KeyLocation>(w->key_location),
                               static_cast<Exportability>(w->key_exportable),
                               w->attestation_properties,
                               GeneratorProperties{g.vendor, g.name, g.os, g.mechanism, g.hardware,
                                                   static_cast<KeyLocation>(g.key_location), g.tpm_info},
                               w->puk,
                               w->management_key,
                               w->chuid_hex,
                               w->cardholder_uuid};
}

std::string to_string(const KeyCreationPropertiesBuilderError& e) { return "`" + e.field + "` must be initialized"; }

std::expected<KeyCreationProperties, KeyCreationPropertiesBuilderError> KeyCreationPropertiesBuilder::build() const {
  auto missing = [](const char* f) { return std::unexpected(KeyCreationPropertiesBuilderError{f}); };
  if (!correlation_id_) return missing("correlation_id");
  if (!entity_id_) return missing("entity_id");
  if (!features_) return missing("features");
  if (!policy_) return missing("key_usage_policy");
  if (!location_) return missing("key_location");
  if (!exportable_) return missing("key_exportable");
  if (!generator_) return missing("generator_properties");
  KeyCreationProperties p;
  p.correlation_id = *correlation_id_;
  p.entity_id = *entity_id_;
  p.features = *features_;
  p.key_usage_policy = *policy_;
  p.key_location = *location_;
  p.key_exportable = *exportable_;
  p.attestation_properties = attestation_;
  p.generator_properties = *generator_;
  p.puk = puk_;
  p.management_key = management_key_;
  p.chuid_hex = chuid_hex_;
  p.cardholder_uuid = cardholder_uuid_;
  return p;
}

}  // namespace foundation
