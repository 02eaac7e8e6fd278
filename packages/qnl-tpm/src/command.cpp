#include "qnl_tpm/command.hpp"

#include <array>

namespace qnl_tpm {

namespace {
constexpr std::array<std::string_view, 41> kNames = {
    "SignDigest", "SealDataObject", "UnsealDataObject", "SealDataObjectWithPcrPolicy",
    "UnsealDataObjectWithPcr", "ReadPublicName", "LoadExternalPublicFromSpki", "RandomBytes", "ReadPcrs",
    "NvRead", "GetTpmInfo", "GetSupportedDigestAlgorithms", "GetSupportedEccCurves", "CreatePrimary",
    "CreateSigningChild", "LoadObject", "Quote", "Certify", "CertifyExternalPublicSpki", "CreateAk",
    "FlushObject", "ActivateCredential", "MakeCredentialTpm", "StartPolicySignedSession",
    "PolicySignedSignDigest", "VerifySignatureDigest", "ComputePolicyPcrDigest", "ComputeHash", "ComputeHmac",
    "SymmetricCipher", "CheckPersistent", "CreateAndPersistPrimary", "ListPersistentHandles",
    "EvictPersistent", "GetPrimary", "PolicySecret", "PolicyAuthValue", "ComputeEkPolicyDigest",
    "ActivateCredentialWithPolicy", "EcdhZGen", "ComputePolicyCommandCodeDigest"};
static_assert(kNames.size() == std::variant_size_v<TpmWorkerCommand>);
}  // namespace

std::string_view command_name(std::size_t index) { return kNames.at(index); }
std::string_view name(const TpmWorkerCommand& c) { return kNames.at(c.index()); }

}  // namespace qnl_tpm
