#pragma once
// The records and TPM structures that travel in worker requests and responses. TPM structures
// are held in their decoded tpm2-tss form and wiped when released; byte strings that carry
// secrets (private parts, authorization values, digests of policies, nonces) are SecretBytes.

#include <tss2/tss2_tpm2_types.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qnl_tpm/algorithms.hpp"
#include "qnl_tpm/secret.hpp"

namespace qnl_error {
class DiagWriter;
}

namespace qnl_tpm {

using qnl_error::DiagWriter;

using Bytes = std::vector<std::uint8_t>;

// An object handle as the worker's ESAPI context issued it (ESYS_TR); meaningful only on that
// worker.
struct KeyHandle {
  std::uint32_t value = 0;
  friend auto operator<=>(const KeyHandle&, const KeyHandle&) = default;
};
void render(DiagWriter& w, KeyHandle h);

// TPM structures.
struct TpmPublic : Wiped<TPMT_PUBLIC> {
  using Wiped::Wiped;
};
struct TpmName : Wiped<TPM2B_NAME> {
  using Wiped::Wiped;
};
struct TpmSignature : Wiped<TPMT_SIGNATURE> {
  using Wiped::Wiped;
};
struct TpmEccPoint : Wiped<TPMS_ECC_POINT> {
  using Wiped::Wiped;
};
struct TpmPcrSelection : Wiped<TPML_PCR_SELECTION> {
  using Wiped::Wiped;
};
// The marshalled attestation structure (TPM2B_ATTEST) as the TPM signed it.
struct TpmAttest : Wiped<TPM2B_ATTEST> {
  using Wiped::Wiped;
};
// A policy session of the worker's context.
struct PolicySession {
  std::uint32_t handle = 0;  // ESYS_TR
  TPM2_SE session_type = TPM2_SE_POLICY;
};
// A DER SubjectPublicKeyInfo.
struct SubjectPublicKeyInfo {
  Bytes der;
};

void render(DiagWriter& w, const TpmPublic& v);
void render(DiagWriter& w, const TpmName& v);
void render(DiagWriter& w, const TpmSignature& v);
void render(DiagWriter& w, const TpmEccPoint& v);
void render(DiagWriter& w, const TpmPcrSelection& v);
void render(DiagWriter& w, const TpmAttest& v);
void render(DiagWriter& w, const PolicySession& v);
void render(DiagWriter& w, const SubjectPublicKeyInfo& v);

// A TPM ECC curve identifier (TPM2_ECC_CURVE).
struct EccCurve {
  std::uint16_t id = 0;
  friend auto operator<=>(const EccCurve&, const EccCurve&) = default;
};
void render(DiagWriter& w, EccCurve c);

// A TPM object as created under a parent, ready to be loaded again.
struct TpmObjectBlob {
  SecretBytes out_private;  // the TPM2B_PRIVATE buffer as the TPM returned it
  TpmPublic out_public;
};
void render(DiagWriter& w, const TpmObjectBlob& v);

// ---------------------------------------------------------------------------------------------
// Persistent slots and primary requests

enum class EkCertificateIndex : std::uint32_t {
  EkRsa2048 = 0x01C00002,
  EkEccNistP256 = 0x01C0000A,
  EkEccNistP384 = 0x01C00016,
  EkEccNistP521 = 0x01C00022,
  EkEccBrainpoolP256r1 = 0x01C00026,
  EkEccBrainpoolP384r1 = 0x01C00027,
  EkEccBrainpoolP512r1 = 0x01C00028,
  PlatformCertificate = 0x01C08000,
};
void render(DiagWriter& w, EkCertificateIndex i);

struct PersistentSlot {
  enum class Kind : std::uint8_t { WellKnownSrk, StandardEk };
  Kind kind = Kind::WellKnownSrk;
  EkCertificateIndex ek = EkCertificateIndex::EkRsa2048;  // for StandardEk

  static PersistentSlot well_known_srk() { return {}; }
  static PersistentSlot standard_ek(EkCertificateIndex i) { return {Kind::StandardEk, i}; }

  // The slot's persistent handle (0x81000001 for the SRK, 0x81010000 to 0x81010007 for the EK
  // slots; 0x81010000 for an index outside the table).
  std::uint32_t handle_value() const;
  // The slot whose handle `h` is; only 0x81000001 and 0x81010001 to 0x81010007 have one.
  static std::optional<PersistentSlot> from_handle_value(std::uint32_t h);
  // "0x81000001"
  std::string display() const;

  friend bool operator==(const PersistentSlot&, const PersistentSlot&) = default;
};
void render(DiagWriter& w, const PersistentSlot& s);

// "0x" and eight lower-case hexadecimal digits.
std::string handle_hex(std::uint32_t h);

enum class TpmHierarchy : std::uint8_t { Owner, Platform, Endorsement, Null };
enum class TpmStorageKind : std::uint8_t { Ecc, Rsa };
void render(DiagWriter& w, TpmHierarchy h);
void render(DiagWriter& w, TpmStorageKind k);

struct TpmPrimaryParams {
  TpmHierarchy hierarchy = TpmHierarchy::Owner;
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
  TpmStorageKind storage_kind = TpmStorageKind::Ecc;
  friend bool operator==(const TpmPrimaryParams&, const TpmPrimaryParams&) = default;
};
void render(DiagWriter& w, const TpmPrimaryParams& p);

struct TpmPrimaryStrategy {
  enum class Kind : std::uint8_t { AlwaysCreate, UsePersistent, PreferPersistent, EnsurePersistent };
  Kind kind = Kind::AlwaysCreate;
  PersistentSlot slot;  // for every kind but AlwaysCreate
  friend bool operator==(const TpmPrimaryStrategy&, const TpmPrimaryStrategy&) = default;
};
void render(DiagWriter& w, const TpmPrimaryStrategy& s);

struct TpmPrimaryRequest {
  TpmPrimaryStrategy strategy;
  TpmPrimaryParams params;
  friend bool operator==(const TpmPrimaryRequest&, const TpmPrimaryRequest&) = default;
};
void render(DiagWriter& w, const TpmPrimaryRequest& r);

// ---------------------------------------------------------------------------------------------
// Authorization of a key's use, and the policy a new key is created with

struct SignAuth {
  struct None {};
  struct AuthValue {
    SecretBytes auth_value;
  };
  struct PolicySignedWithWorkerSession {
    std::uint64_t session_id = 0;
    SecretBytes nonce_tpm;
    TpmSignature signature;
  };
  struct PolicyCommandCode {
    std::optional<SecretBytes> auth_value;
  };
  struct PolicyOr {
    std::uint64_t branch_index = 0;
    std::unique_ptr<SignAuth> branch_auth;  // satisfies the chosen branch
    std::vector<SecretBytes> branches;      // one policy digest per branch
  };
  struct PolicyPcr {
    TpmPcrSelection pcr_selection;
    std::optional<SecretBytes> auth_value;
  };
  std::variant<None, AuthValue, PolicySignedWithWorkerSession, PolicyCommandCode, PolicyOr, PolicyPcr> value;
};
void render(DiagWriter& w, const SignAuth& a);
void render(DiagWriter& w, const std::unique_ptr<SignAuth>& a);

struct KeyPolicy {
  struct None {};
  struct AuthValue {
    SecretBytes auth_value;
  };
  struct PolicySigned {
    TpmPublic authorizing_public_key;
  };
  struct PolicySignedPrecomputed {
    SecretBytes policy_digest;
  };
  struct PolicyCommandCode {
    std::vector<std::uint32_t> allowed_commands;
    std::optional<SecretBytes> auth_value;
  };
  struct PolicyOr {
    std::vector<SecretBytes> branches;
    // The key's authorization value, for branches that end in TPM2_PolicyAuthValue (a PIN). It is
    // asked for through those branches only: the key does not get userWithAuth.
    std::optional<SecretBytes> auth_value;
  };
  struct PolicyPcr {
    TpmPcrSelection pcr_selection;
    std::optional<SecretBytes> auth_value;
  };
  std::variant<None, AuthValue, PolicySigned, PolicySignedPrecomputed, PolicyCommandCode, PolicyOr, PolicyPcr> value;
};
void render(DiagWriter& w, const KeyPolicy& p);

// What key CreateSigningChild makes and how it is authorized.
struct SigningChildRequest {
  KeyPolicy policy;
  std::optional<std::uint16_t> rsa_key_bits;  // absent: 2048
  std::optional<EccCurve> ecc_curve;          // absent: the signing algorithm's default
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
  SignatureAlgorithm signing_alg = SignatureAlgorithm::EcdsaWithSha256;
};
void render(DiagWriter& w, const SigningChildRequest& r);

struct AkPolicySpec {
  struct None {};
  struct Pcr {
    TpmPcrSelection pcr_selection;
  };
  struct Signed {
    Bytes first;
    Bytes second;
  };
  struct Authorize {
    Bytes first;
    Bytes second;
  };
  std::variant<None, Pcr, Signed, Authorize> value;
};

// The authorization set before an NV read.
struct NvReadAuth {
  enum class Kind : std::uint8_t { None, Owner, Object };
  Kind kind = Kind::None;
  std::uint32_t handle = 0;  // for Object: the ESYS handle whose authorization is emptied
};

// ---------------------------------------------------------------------------------------------
// Records of the responses

struct TpmPrimary {
  KeyHandle handle;
  TpmPublic public_area;  // "public"
  TpmName name;
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
};
void render(DiagWriter& w, const TpmPrimary& v);

struct PcrValue {
  std::uint32_t index = 0;
  Bytes digest;
};
void render(DiagWriter& w, const PcrValue& v);

struct QuoteBundle {
  TpmAttest attestation;
  TpmSignature signature;
  TpmPcrSelection pcr_selection;
  SubjectPublicKeyInfo ak_subject_public_key_info;
  TpmName ak_name;
  TpmHashAlgorithm hashing_algorithm = TpmHashAlgorithm::Sha256;
  std::uint32_t ak_attributes = 0;
};
void render(DiagWriter& w, const QuoteBundle& v);

struct CertifyBundle {
  TpmAttest attestation;
  TpmSignature signature;
  TpmName certified_name;
  Bytes object_spki;
  TpmName ak_name;
  TpmHashAlgorithm hashing_algorithm = TpmHashAlgorithm::Sha256;
  std::uint32_t ak_attributes = 0;
};
void render(DiagWriter& w, const CertifyBundle& v);

}  // namespace qnl_tpm
