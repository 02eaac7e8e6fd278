// The provider object, its construction and its description of itself and of the TPM.

#include "common.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "tpm_key_types.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::Task;
using v1::KeyProviderV1Result;

// The two specifications of a key type this provider makes: without user verification and with
// the caller's PIN.
void add_specs(std::vector<foundation::KeySpec>& specs, foundation::KeyType type) {
  for (auto policy : {foundation::KeyUsagePolicy::none(), foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External)}) {
    specs.push_back({std::string(kTpmKeyProviderId), policy, foundation::Exportability::NotExportable,
                     foundation::AttestationCapability::Attested, foundation::KeyLocation::Platform, type});
  }
}

}  // namespace

qnl_error::Result<std::shared_ptr<TpmKeyProvider>> new_tpm_key_provider(std::shared_ptr<qnl_storage::KeyValueStore> store) {
  auto tpm = new_tpm_primitive_context();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  return std::make_shared<TpmKeyProvider>(std::move(*tpm), std::move(store));
}

qnl_runtime::Task<qnl_error::Result<std::shared_ptr<TpmKeyProvider>>> new_tpm_key_provider() {
  auto opened = co_await qnl_storage::open_kv_storage(std::nullopt);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<qnl_storage::KeyValueStore> store = std::move(*opened);
  co_return new_tpm_key_provider(std::move(store));
}

Task<KeyProviderV1Result<foundation::ProviderInfoV1>> TpmKeyProvider::info() const {
  foundation::ProviderInfoV1 info;
  info.id = std::string(kTpmKeyProviderId);
  info.version = foundation::to_string(tpm_provider_version());
  info.extensions.push_back({std::string(kTpmQuoteExtension), {1}, "TPM PCR quote evidence"});
  info.counter = 0;

  const TpmServiceRecord tpm = tpm_;
  auto first = co_await v1::lock_tpm(*tpm);
  if (!first) co_return info;
  auto tpm_info = co_await qnl_tpm::get_tpm_info(tpm->tpm);
  first->unlock();
  if (!tpm_info) co_return info;  // the TPM says nothing about itself: no hardware, no specifications

  foundation::ProviderHardwareV1 hardware;
  if (tpm_info->vendor_string) {
    hardware.name = *tpm_info->vendor_string;
  } else if (tpm_info->manufacturer) {
    hardware.name = qnl_tpm::diagnostic(*tpm_info->manufacturer);
  } else {
    hardware.name = "Unknown TPM";
  }
  hardware.firmware_version = tpm_info->firmware_version.version;
  info.hardware = std::move(hardware);
  std::string description = tpm_info->vendor_string.value_or("");
  if (!tpm_info->spec_revision.empty()) {
    if (!description.empty()) description += "; ";
    description += "spec " + tpm_info->spec_revision;
  }
  if (!description.empty()) info.description = std::move(description);

  auto second = co_await v1::lock_tpm(*tpm);
  if (!second) co_return info;
  auto curves = co_await qnl_tpm::get_supported_ecc_curves(tpm->tpm);  // a failure is tolerated
  second->unlock();
  for (auto type : detail::tpm_key_types(curves ? &*curves : nullptr, tpm_info->algorithms)) add_specs(info.supported_specs, type);
  co_return info;
}

}  // namespace qnl_tpm_prov
