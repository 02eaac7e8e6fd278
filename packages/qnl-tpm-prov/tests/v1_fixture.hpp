#pragma once
// The first-generation provider over the scripted TPM and store file of the second generation's
// fixture; the scripted TPM describes itself as a swtpm of IBM's make.

#include "fake_tpm.hpp"
#include "qnl_tpm_prov/key_provider.hpp"

namespace tpm_prov_test {

template <class T>
std::string v1_text(const foundation::KeyProviderV1Result<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

struct V1Fixture : ProviderFixture {
  V1Fixture() {
    tpm.on("GetTpmInfo", [](qnl_tpm::TpmWorkerCommand&) -> qnl_tpm::TpmReply {
      qnl_tpm::TpmInfo info;
      info.vendor_string = "SW   TPM";
      info.manufacturer = qnl_tpm::TpmManufacturer{0x49424D00};
      info.firmware_version.version = "1.2.3";
      return qnl_tpm::resp::TpmInfo{info};
    });
  }
  std::shared_ptr<qnl_tpm_prov::TpmKeyProvider> v1 = std::make_shared<qnl_tpm_prov::TpmKeyProvider>(tpm.record(), store.store);

  foundation::KeyProviderV1Result<foundation::Signature> sign1(
      const std::string& key, const foundation::UsageSecrets& secrets = {},
      foundation::SigningAlgorithm alg = foundation::SigningAlgorithm::EcdsaWithSha256) {
    const foundation::Bytes message = bytes_of("hello");
    return await(v1->sign(key, secrets, alg, message));
  }
  // A stored key of the first generation: under a transient primary, so its URI has no `ph`.
  std::string v1_key(std::function<void(qnl_tpm_prov::TpmKeyRecord&)> change = {}) {
    return stored_key(std::move(change), false);
  }
};

}  // namespace tpm_prov_test
