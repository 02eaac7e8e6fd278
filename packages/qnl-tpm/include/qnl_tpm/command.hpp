#pragma once
// The requests a TPM worker carries out: one kind per TPM operation, each owning its arguments
// (byte strings are the command's own copies; secrets are SecretBytes, wiped when the command is
// released, sent or not).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

namespace cmd {
struct SignDigest {
  std::optional<SignAuth> auth;
  Bytes digest;
  KeyHandle key_handle;
  SignatureAlgorithm scheme = SignatureAlgorithm::RsaWithSha256;
};
struct SealDataObject {
  SecretBytes data;
  KeyHandle parent_handle;
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
};
struct UnsealDataObject {
  TpmObjectBlob blob;
  KeyHandle parent_handle;
};
struct SealDataObjectWithPcrPolicy {
  SecretBytes data;
  TpmPcrSelection pcr_selection;
  KeyHandle parent_handle;
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
};
struct UnsealDataObjectWithPcr {
  TpmObjectBlob blob;
  TpmPcrSelection pcr_selection;
  KeyHandle parent_handle;
};
struct ReadPublicName {
  KeyHandle handle;
};
struct LoadExternalPublicFromSpki {
  Bytes spki;
  TpmHashAlgorithm name_alg = TpmHashAlgorithm::Sha256;
};
struct RandomBytes {
  std::uint64_t count = 0;
};
struct ReadPcrs {
  TpmPcrSelection pcr_selection;
};
struct NvRead {
  std::optional<std::uint64_t> size;
  NvReadAuth auth;
  std::uint32_t nv_index = 0;
};
struct GetTpmInfo {};
struct GetSupportedDigestAlgorithms {};
struct GetSupportedEccCurves {};
struct CreatePrimary {
  TpmPrimaryParams params;
};
struct CreateSigningChild {
  SigningChildRequest request;
  KeyHandle parent_handle;
};
struct LoadObject {
  TpmObjectBlob blob;
  KeyHandle parent_handle;
};
struct Quote {
  TpmPcrSelection pcr_selection;
  Bytes qualifying_data;
  KeyHandle ak_handle;
};
struct Certify {
  std::optional<SignAuth> object_auth;
  Bytes qualifying_data;
  KeyHandle ak_handle;
  KeyHandle object_handle;
};
struct CertifyExternalPublicSpki {
  Bytes spki;
  Bytes qualifying_data;
  KeyHandle ak_handle;
  TpmHashAlgorithm name_alg = TpmHashAlgorithm::Sha256;
};
struct CreateAk {
  AkPolicySpec policy;
  std::uint32_t attributes = 0x00050072;
  std::uint16_t rsa_key_bits = 2048;
  std::uint8_t scheme = 0;
  std::uint8_t key_kind = 8;
  DigestAlgorithm name_alg = DigestAlgorithm::Sha256;
};
struct FlushObject {
  KeyHandle handle;
};
struct ActivateCredential {
  SecretBytes credential_blob;
  SecretBytes secret;
  KeyHandle activate_handle;
  KeyHandle key_handle;
};
struct MakeCredentialTpm {
  SecretBytes credential;
  KeyHandle key_handle;
  TpmName object_name;
};
struct StartPolicySignedSession {
  TpmPublic authorizing_public_key;
  TpmHashAlgorithm hash_alg = TpmHashAlgorithm::Sha256;
};
struct PolicySignedSignDigest {
  TpmSignature authorization;
  Bytes digest;
  std::uint64_t session_id = 0;
  KeyHandle key_handle;
  SignatureAlgorithm scheme = SignatureAlgorithm::RsaWithSha256;
};
struct VerifySignatureDigest {
  TpmSignature signature;
  Bytes digest;
  KeyHandle key_handle;
};
struct ComputePolicyPcrDigest {
  TpmPcrSelection pcr_selection;
};
struct ComputeHash {
  Bytes data;
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
};
struct ComputeHmac {
  SecretBytes key;
  std::vector<Bytes> data;
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
};
struct SymmetricCipher {
  SecretBytes key;
  Bytes iv;
  Bytes data;
  bool encrypt = true;
};
struct CheckPersistent {
  PersistentSlot slot;
};
struct CreateAndPersistPrimary {
  PersistentSlot slot;
  TpmPrimaryParams params;
};
struct ListPersistentHandles {};
struct EvictPersistent {
  PersistentSlot slot;
};
struct GetPrimary {
  TpmPrimaryRequest request;
};
struct PolicySecret {
  KeyHandle auth_handle;
  PolicySession session;
};
struct PolicyAuthValue {
  PolicySession session;
};
struct ComputeEkPolicyDigest {
  KeyHandle ek_handle;
};
struct ActivateCredentialWithPolicy {
  SecretBytes credential_blob;
  SecretBytes secret;
  KeyHandle activate_handle;
  KeyHandle key_handle;
  // Authorize the key with PolicySecret on the endorsement hierarchy (an endorsement key's policy)
  // even when its public area carries no policy.
  bool use_ek_policy = false;
};
struct EcdhZGen {
  TpmEccPoint peer_point;
  KeyHandle key_handle;
};
struct ComputePolicyCommandCodeDigest {
  std::vector<std::uint32_t> commands;
  std::optional<SecretBytes> auth_value;
};
}  // namespace cmd

// The 41 kinds, in their fixed order.
using TpmWorkerCommand = std::variant<
    cmd::SignDigest, cmd::SealDataObject, cmd::UnsealDataObject, cmd::SealDataObjectWithPcrPolicy,
    cmd::UnsealDataObjectWithPcr, cmd::ReadPublicName, cmd::LoadExternalPublicFromSpki, cmd::RandomBytes,
    cmd::ReadPcrs, cmd::NvRead, cmd::GetTpmInfo, cmd::GetSupportedDigestAlgorithms, cmd::GetSupportedEccCurves,
    cmd::CreatePrimary, cmd::CreateSigningChild, cmd::LoadObject, cmd::Quote, cmd::Certify,
    cmd::CertifyExternalPublicSpki, cmd::CreateAk, cmd::FlushObject, cmd::ActivateCredential,
    cmd::MakeCredentialTpm, cmd::StartPolicySignedSession, cmd::PolicySignedSignDigest,
    cmd::VerifySignatureDigest, cmd::ComputePolicyPcrDigest, cmd::ComputeHash, cmd::ComputeHmac,
    cmd::SymmetricCipher, cmd::CheckPersistent, cmd::CreateAndPersistPrimary, cmd::ListPersistentHandles,
    cmd::EvictPersistent, cmd::GetPrimary, cmd::PolicySecret, cmd::PolicyAuthValue, cmd::ComputeEkPolicyDigest,
    cmd::ActivateCredentialWithPolicy, cmd::EcdhZGen, cmd::ComputePolicyCommandCodeDigest>;

// The kind's fixed name as the worker logs it ("SignDigest", ... "ComputePolicyCommandCodeDigest").
std::string_view name(const TpmWorkerCommand& c);
std::string_view command_name(std::size_t index);

}  // namespace qnl_tpm
