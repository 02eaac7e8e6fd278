#pragma once
// An import request reduced to what the TPM provider imports: the key's blobs as given, its type,
// label and persistent-primary text, and the optional root-key and sealed-AES blob pairs of its
// attributes ("tpm.root_key_pub"/"tpm.root_key_priv", "tpm.sealed_aes_pub"/"tpm.sealed_aes_priv",
// standard padded base64; a pair with a missing or undecodable member is dropped whole).
//
//   auto plan = qnl_tpm_prov::tpm_import_plan(request);   // InvalidArgument without a private blob

#include <optional>
#include <string>

#include "foundation/key_provider.hpp"

namespace qnl_tpm_prov {

struct TpmImportPlan {
  foundation::Bytes out_pub;
  foundation::SecretBytes out_priv;
  std::optional<foundation::Bytes> sealed_aes_pub;
  std::optional<foundation::SecretBytes> sealed_aes_priv;
  std::optional<std::string> persistent_handle;  // "tpm.persistent_handle", not checked
  std::optional<std::string> label;
  std::optional<foundation::Bytes> root_pub;
  std::optional<foundation::SecretBytes> root_priv;
  foundation::KeyUsagePolicy key_usage_policy;  // always none
  foundation::KeyType key_type = foundation::KeyType::EccP256;
};

// InvalidArgument "TPM import requires key_material_private (TPM2B_PRIVATE blob)" when the request
// has no private blob; nothing else fails here.
foundation::KeyProviderResult<TpmImportPlan> tpm_import_plan(const foundation::ImportKeyRequest& request);

}  // namespace qnl_tpm_prov
