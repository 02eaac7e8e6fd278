#pragma once
// The key-provider interfaces: the second-generation `KeyProvider2`, which every current caller
// uses, and the first-generation `KeyProvider`; the values that cross them and the behaviour an
// implementation inherits for operations it does not supply. Providers are held through shared
// handles and serve many concurrent tasks; they carry no per-call state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/attestation_blob.hpp"
#include "foundation/crypto_providers.hpp"
#include "foundation/key_options.hpp"
#include "foundation/key_provider_error.hpp"
#include "foundation/public_key.hpp"
#include "foundation/secret_bytes.hpp"
#include "foundation/signature.hpp"

namespace foundation {

// The user-verification material offered with a call.
class UsageSecrets {
 public:
  enum class Form : std::uint8_t { None, Pin, Bio, PinBio };

  UsageSecrets() = default;
  static UsageSecrets none() { return {}; }
  static UsageSecrets pin(std::optional<SecretBytes> pin) { return UsageSecrets(Form::Pin, std::move(pin)); }
  static UsageSecrets bio() { return UsageSecrets(Form::Bio, std::nullopt); }
  static UsageSecrets pin_bio(std::optional<SecretBytes> pin) { return UsageSecrets(Form::PinBio, std::move(pin)); }
  UsageSecrets clone() const {
    return UsageSecrets(form_, pin_ ? std::optional<SecretBytes>(pin_->clone()) : std::nullopt);
  }

  Form form() const { return form_; }
  // Whether any secrets are offered (the None form offers none).
  bool has_secrets() const { return form_ != Form::None; }

 private:
  friend std::optional<SecretBytes> pin_from_usage_secrets(const UsageSecrets& s);
  UsageSecrets(Form f, std::optional<SecretBytes> pin) : form_(f), pin_(std::move(pin)) {}
  Form form_ = Form::None;
  std::optional<SecretBytes> pin_;
};
// A fresh copy of the PIN when the form carries one.
std::optional<SecretBytes> pin_from_usage_secrets(const UsageSecrets& s);

// The authorization policy of a new key.
struct UserVerification {
  enum class Kind : std::uint8_t { NoSecrets, Pin, Bio, PinBio, MultiPath };
  Kind kind = Kind::NoSecrets;
  std::vector<UserVerification> paths;  // MultiPath: the alternatives
};
// An operation a key may be restricted to.
enum class KeyOperation : std::uint8_t { Sign, Decrypt, Derive, Attest, All };
// "sign", "decrypt", "derive", "attest", "all".
std::string_view debug_name(KeyOperation op);
// A binding of the key to the platform's state: PCR values (by index) and secure boot.
struct PlatformStateBinding {
  std::optional<std::vector<std::uint8_t>> pcr_indices;
  bool secure_boot = false;
  std::optional<qnl_wire::JsonValue> extra;
};
struct AuthorizationPolicy {
  std::optional<std::vector<KeyOperation>> operation_restrictions;
  UserVerification user_verification;
  std::optional<PlatformStateBinding> platform_state;
  std::optional<qnl_wire::JsonValue> nv_state;
  std::optional<qnl_wire::JsonValue> extra;
};
// None -> no secrets, Pin -> PIN, Bio -> biometric, PinBio -> both; other elements absent.
AuthorizationPolicy authorization_policy_from_usage(const KeyUsagePolicy& p);

struct CreateKeyRequest {
  std::optional<std::string> label;
  std::optional<std::vector<KeyExtension>> extensions;
  KeyUsagePolicy usage_policy;
  Exportability exportability = Exportability::NotExportable;
  KeyType key_type = KeyType::EccP256;
  // Where the key should live. An aggregating provider chooses its providers by it and hands
  // each the location it stands for; a single provider does not read it.
  KeyLocation location = KeyLocation::Platform;
};

struct KeyCertificate {
  std::string data;
  CertificateFormat format = CertificateFormat::Pem;
  friend bool operator==(const KeyCertificate&, const KeyCertificate&) = default;
};

struct KeyInfo {
  PublicKey public_key;
  std::string key_id;
  std::optional<std::string> label;
  std::optional<KeyCertificate> certificate;
  KeyUsagePolicy usage_policy;
  Exportability exportability = Exportability::NotExportable;
  KeyLocation location = KeyLocation::Software;
};

struct CreateKeyResult {
  KeyInfo info;
  std::optional<qnl_wire::JsonValue> attestation;  // filled by hardware providers
  std::optional<qnl_wire::JsonValue> extra;
};

struct ExtensionCapability {
  std::string id;
  std::uint32_t flags = 0;
  // Hardware providers describe their extensions further: a text, two version numbers and a flag.
  std::string description;
  std::uint16_t min_version = 0;
  std::uint16_t max_version = 0;
  bool supported = false;
};

// The device behind a hardware provider.
struct ProviderHardware {
  std::string manufacturer;
  std::optional<std::string> model;
  std::string firmware_version;
};

// What PCR quotes a provider can give: the banks and the range of PCR indices.
struct QuoteSupport {
  std::optional<std::string> name;
  std::vector<DigestAlgorithm> digests;
  std::uint8_t lowest_pcr = 0;
  std::uint8_t highest_pcr = 0;
};

struct ProviderInfo {
  std::string id;
  std::string name;     // the key backend's name (empty for a hardware provider)
  std::string version;  // the key backend's version
  SemVer package_version;
  std::vector<KeyType> key_types;
  std::vector<SigningAlgorithm> signing_algorithms;
  std::vector<ExtensionCapability> extensions;
  std::vector<std::string> policy_capabilities;
  std::vector<std::string> attestation_formats;
  std::optional<qnl_wire::JsonValue> details;
  std::uint8_t capability_flags = 0;
  std::optional<ProviderHardware> hardware;
  std::vector<QuoteSupport> quote_support;
  std::uint8_t capability_flags2 = 0;
  std::uint8_t capability_flags3 = 0;
};

enum class SymmetricKeyType : std::uint8_t { Aes256, Aes128 };
// "Aes256", "Aes128".
std::string_view debug_name(SymmetricKeyType t);
// 32 or 16.
std::size_t symmetric_key_size(SymmetricKeyType t);

// A quote of PCRs requested with an attestation: the PCRs in the caller's order, whether their
// values are read too, whether indices past 23 (and ones a selection cannot hold) are refused
// rather than dropped, and the bank.
struct TpmQuoteRequest {
  std::vector<std::uint32_t> pcr_indices;
  bool include_pcr_values = false;
  bool strict = false;
  DigestAlgorithm bank = DigestAlgorithm::Sha256;
};
// An item of evidence a provider does not produce, kept by its kind.
struct OtherAttestationItem {
  std::string kind;
};
using AttestationItem = std::variant<TpmQuoteRequest, OtherAttestationItem>;

struct AttestationRequest {
  std::vector<AttestationItem> items;
  std::optional<Bytes> nonce;
  std::optional<qnl_wire::JsonValue> options;
};
// One element of an attestation result: what kind of evidence it is ("certify", "tpm_quote"),
// the evidence itself with its attestation type, and optionally its members as JSON.
struct AttestationArtifact {
  std::string kind;
  AttestationBlob attestation;
  std::optional<qnl_wire::JsonValue> parsed;
};
struct AttestationEvidence {
  std::vector<AttestationArtifact> artifacts;
};
// The first artifact of that kind (exact, case-sensitive).
const AttestationArtifact* attestation_artifact(const std::vector<AttestationArtifact>& artifacts,
                                                std::string_view name);

// A key made elsewhere, handed to a provider: its public and (optional) private key material in
// the provider's own form, its type, a label and provider-specific attributes (texts).
struct ImportKeyRequest {
  Bytes key_material_public;
  std::optional<SecretBytes> key_material_private;
  std::optional<std::string> label;
  AttributeMap attributes = qnl_wire::JsonValue::object();
  KeyType key_type = KeyType::EccP256;
};

class KeyProvider2 {
 public:
  virtual ~KeyProvider2() = default;

  virtual std::string_view id() const = 0;
  virtual Task<KeyProviderResult<ProviderInfo>> info() const = 0;
  virtual Task<KeyProviderResult<CreateKeyResult>> create_key(CreateKeyRequest request, UsageSecrets secrets,
                                                              std::optional<AuthorizationPolicy> policy,
                                                              std::optional<ProviderData> provider_data) const = 0;
  virtual Task<KeyProviderResult<AttestationEvidence>> attest(std::string_view key_id,
                                                              AttestationRequest request) const = 0;
  virtual Task<KeyProviderResult<KeyInfo>> get_key(std::string_view key_id) const = 0;
  virtual Task<KeyProviderResult<std::vector<KeyInfo>>> list_keys() const = 0;
  virtual Task<KeyProviderResult<Signature>> sign(std::string_view key_id, const UsageSecrets& secrets,
                                                  SigningAlgorithm algorithm, ByteView message) const = 0;
  virtual Task<KeyProviderResult<KeyInfo>> set_label(std::string_view key_id,
                                                     std::optional<std::string> label) const = 0;
  virtual Task<KeyProviderResult<KeyInfo>> delete_key(std::string_view key_id) const = 0;

  // Defaults: "put_symmetric_key not supported by this provider", absent, false, "encrypt not
  // supported by this provider", "decrypt not supported by this provider", "key import not
  // supported by this provider".
  virtual Task<KeyProviderResult<void>> put_symmetric_key(std::string_view key_id, SymmetricKeyType type,
                                                          SecretBytes key) const;
  virtual Task<KeyProviderResult<std::optional<SecretBytes>>> get_symmetric_key(std::string_view key_id,
                                                                                SymmetricKeyType type) const;
  virtual Task<KeyProviderResult<bool>> has_symmetric_key(std::string_view key_id, SymmetricKeyType type) const;
  virtual Task<KeyProviderResult<Bytes>> encrypt(std::string_view key_id, ByteView data) const;
  virtual Task<KeyProviderResult<Bytes>> decrypt(std::string_view key_id, ByteView data) const;
  virtual Task<KeyProviderResult<KeyInfo>> import_key(ImportKeyRequest request) const;
};

// ---- first generation ----

struct KeySpec {
  std::string provider_id;
  KeyUsagePolicy usage_policy;
  Exportability exportability = Exportability::NotExportable;
  AttestationCapability attestation = AttestationCapability::Unattested;
  KeyLocation location = KeyLocation::Software;
  KeyType key_type = KeyType::EccP256;
  friend bool operator==(const KeySpec&, const KeySpec&) = default;
};

struct KeyCreationContext {
  qnl_wire::JsonValue entity_id;  // the principal in its JSON form
  std::string correlation_id;
  std::string subject;  // the commonName of the certificate request
  std::vector<KeyFeature> features;
};

// A key-creation extension a first-generation provider offers: its id, the versions it accepts
// and a description. Compared on all three members.
struct ExtensionDescriptor {
  std::string id;
  std::vector<std::uint32_t> versions;
  std::string description;
  friend bool operator==(const ExtensionDescriptor&, const ExtensionDescriptor&) = default;
};

// The device behind a first-generation hardware provider, and the library behind a software one.
struct ProviderHardwareV1 {
  std::string name;
  std::string firmware_version;
  friend bool operator==(const ProviderHardwareV1&, const ProviderHardwareV1&) = default;
};
struct ProviderLibrary {
  std::string name;
  std::string version;
  friend bool operator==(const ProviderLibrary&, const ProviderLibrary&) = default;
};

struct ProviderInfoV1 {
  std::string id;
  std::string version;
  std::optional<ProviderHardwareV1> hardware;
  std::optional<ProviderLibrary> library;
  std::optional<std::string> description;
  std::vector<KeySpec> supported_specs;            // a set: no two equal
  std::vector<ExtensionDescriptor> extensions;     // a set: no two equal
  std::optional<std::uint64_t> optional_counter;
  std::uint64_t counter = 0;
};

// One extension asked of a first-generation key creation: its id, JSON parameters, the version
// of the extension the caller speaks and whether a failure of it fails the creation.
struct KeyExtensionRequest {
  std::string id;
  qnl_wire::JsonValue params = qnl_wire::JsonValue::object();
  std::uint32_t version = 1;
  bool critical = false;
};

struct CreateKeyResultV1 {
  KeyInfo info;
  KeyCreationResult creation;
  std::optional<qnl_wire::JsonValue> extra;
};

class KeyProvider {
 public:
  virtual ~KeyProvider() = default;

  virtual Task<KeyProviderV1Result<ProviderInfoV1>> info() const = 0;
  virtual Task<KeyProviderV1Result<CreateKeyResultV1>> create_key(KeySpec spec, KeyCreationContext context,
                                                                  UsageSecrets secrets,
                                                                  std::optional<std::vector<KeyExtensionRequest>> extensions,
                                                                  std::optional<ProviderData> provider_data) const = 0;
  virtual Task<KeyProviderV1Result<KeyInfo>> delete_key(std::string_view key_id,
                                                        std::optional<ProviderData> provider_data) const = 0;
  virtual Task<KeyProviderV1Result<KeyInfo>> get_key(std::string_view key_id) const = 0;
  virtual Task<KeyProviderV1Result<std::vector<KeyInfo>>> list_keys() const = 0;
  virtual Task<KeyProviderV1Result<Signature>> sign(std::string_view key_id, const UsageSecrets& secrets,
                                                    SigningAlgorithm algorithm, ByteView message) const = 0;
  // Stores the key's certificate (absent: removes it). `chain` is passed through by aggregating
  // providers and not read by the providers that hold keys.
  virtual Task<KeyProviderV1Result<void>> put_certificates(std::string_view key_id,
                                                           std::optional<qnl_wire::JsonValue> chain,
                                                           std::optional<ProviderData> provider_data,
                                                           std::optional<KeyCertificate> certificate) const = 0;
  // Defaults: both secrets are wiped and released, then "unsupported operation".
  virtual Task<KeyProviderV1Result<void>> change_secret(SecretBytes current, SecretBytes next) const;
  virtual Task<KeyProviderV1Result<void>> reset_secret(SecretBytes puk, SecretBytes next) const;
};

}  // namespace foundation
