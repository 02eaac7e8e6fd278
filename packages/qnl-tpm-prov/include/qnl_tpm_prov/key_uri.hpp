#pragma once
// How TPM keys are named towards callers, and under which primary they live.
//
//   auto uri = qnl_tpm_prov::tpm_key_uri("0a1B", PersistentSlot::well_known_srk());
//   // "tpm://key?v=1&id=0a1B&ph=srk"
//   auto id = qnl_tpm_prov::parse_tpm_key_uri(uri->text());             // "0a1B"
//   auto req = qnl_tpm_prov::tpm_key_uri_primary_request(uri->text());  // UsePersistent of the SRK
//
// The pair `ph` names the key's persistent primary by its well-known id ("srk", "ek-rsa2048",
// ... "ek-bp512r1"); a key under a transient primary has none. Every failure of the URI
// functions is the key error UnsupportedOperation, with no further text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/key_id.hpp"
#include "foundation/key_options.hpp"
#include "foundation/key_provider_error.hpp"
#include "qnl_tpm/info.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm_prov {

using qnl_tpm::PersistentSlot;
using qnl_tpm::TpmPrimaryRequest;

// "srk" and "custom" name the SRK slot, "ek-rsa2048" ... "ek-bp512r1" the endorsement-key slots;
// exact and case-sensitive; anything else (also "platform-cert") is no well-known id.
std::optional<PersistentSlot> parse_well_known_key_id(std::string_view text);
// "srk", "ek-rsa2048", ..., and "platform-cert" for the platform-certificate slot.
std::string_view well_known_key_id_text(const PersistentSlot& slot);

// "tpm://key?v=1&id=<id>" and "&ph=<primary>" when one is given; the id must be non-empty
// hexadecimal (either case).
std::expected<foundation::KeyId, foundation::KeyProviderV1Error> tpm_key_uri(std::string_view id,
                                                                             std::optional<PersistentSlot> primary);
// The id of a key URI, exactly as written. The last `v` must read as the unsigned 8-bit number 1,
// the last `id` must be non-empty hexadecimal; scheme "tpm" (any case), host exactly "key".
std::expected<std::string, foundation::KeyProviderV1Error> parse_tpm_key_uri(std::string_view key_id);
// The primary named by the first `ph`, or none; `v` and `id` are not looked at.
std::expected<std::optional<PersistentSlot>, foundation::KeyProviderV1Error> tpm_key_uri_primary(
    std::string_view key_id);
// UsePersistent of the URI's primary, AlwaysCreate without one.
std::expected<TpmPrimaryRequest, foundation::KeyProviderV1Error> tpm_key_uri_primary_request(std::string_view key_id);

// The parameters of every primary the providers ask for: RSA storage key, owner hierarchy, SHA-256.
qnl_tpm::TpmPrimaryParams tpm_provider_primary_params();

// The strategies of the key-creation extension: "always-create", "use-persistent",
// "prefer-persistent", "ensure-persistent" (of the SRK), or a well-known id (EnsurePersistent of
// it). Anything else is unrecognised (nothing).
std::optional<TpmPrimaryRequest> parse_primary_strategy(std::string_view text);

// The provider's configured primary when a request names none (the provider's setting 0 to 3).
enum class DefaultPrimaryMode : std::uint8_t { Transient = 0, PersistentSrk = 1, PersistentEk = 2, PreferPersistentSrk = 3 };
// Transient: AlwaysCreate; PersistentSrk: EnsurePersistent of the SRK; PersistentEk:
// EnsurePersistent of the endorsement key for the type (rsa1024 the SRK, RSA the RSA 2048 EK, ECC
// the P-256 EK); PreferPersistentSrk: PreferPersistent of the SRK.
TpmPrimaryRequest default_primary_request(DefaultPrimaryMode mode, foundation::KeyType key_type);
// The primary of a new key: no strategy text gives the default quietly; an unrecognised text logs
// WARN "unrecognized TPM primary strategy in extension, using config default" and gives it too.
TpmPrimaryRequest primary_request_for_creation(const std::optional<std::string>& strategy, DefaultPrimaryMode mode,
                                               foundation::KeyType key_type);

// 0.1.52.
foundation::SemVer tpm_provider_version();

// The TPM as a key's description names it: manufacturer (its debug form, "WellKnown(Intel)" or
// "Unknown(1234)"), model (the vendor string) and firmware version; "unknown" where missing.
struct KeyTpmInfo {
  std::string manufacturer;
  std::string model;
  std::string firmware_version;
};
KeyTpmInfo key_tpm_info(const std::optional<qnl_tpm::TpmInfo>& info);

}  // namespace qnl_tpm_prov
