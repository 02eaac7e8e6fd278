// The first-generation TPM key provider from a shell: kp1-create makes a key in a store file and
// prints its URI, writing the certificate request to DIR/csr.pem, the creation properties returned
// with the key to DIR/metadata.json and the PEM public key to DIR/key.pem; kp1-sign signs a file
// with a stored key (DER for ECDSA, the bare signature for RSA).

#include <iostream>

#include "foundation/certificate.hpp"
#include "foundation/public_key.hpp"
#include "probe.hpp"
#include "provider_sign.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider.hpp"
#include "tpm_common.hpp"

namespace probe {

namespace {

namespace fs = std::filesystem;

qnl_error::Result<std::shared_ptr<qnl_tpm_prov::TpmKeyProvider>> open_provider(qnl_runtime::Runtime& rt,
                                                                               const std::string& store_path) {
  auto store = rt.block_on(qnl_storage::open_kv_storage(fs::path(store_path)));
  if (!store) return std::unexpected(std::move(store.error()));
  return qnl_tpm_prov::new_tpm_key_provider(*store);
}

qnl_error::Result<void> kp1_create(const Options& o) {
  if (auto ok = o.only({"store", "type", "subject", "quote", "pcr-values", "pin", "out"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto type_text = o.required("type");
  if (!type_text) return std::unexpected(std::move(type_text.error()));
  auto type = foundation::key_type_from_text(*type_text);
  if (!type) return fail("unknown key type '" + *type_text + "'");
  auto subject = o.required("subject");
  if (!subject) return std::unexpected(std::move(subject.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));

  foundation::KeySpec spec{std::string(qnl_tpm_prov::kTpmKeyProviderId), foundation::KeyUsagePolicy::none(),
                           foundation::Exportability::NotExportable, foundation::AttestationCapability::Attested,
                           foundation::KeyLocation::Platform, *type};
  if (o.get("pin")) spec.usage_policy = foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External);
  foundation::KeyCreationContext context;
  context.entity_id = qnl_wire::JsonValue::Object{{"device", "probe"}};
  context.correlation_id = "probe";
  context.subject = *subject;
  std::optional<std::vector<foundation::KeyExtensionRequest>> extensions;
  if (auto q = o.get("quote")) {
    qnl_wire::JsonValue params = qnl_wire::JsonValue::Object{{"pcrs", *q}, {"read_pcr_values", o.get("pcr-values").has_value()}};
    extensions = std::vector<foundation::KeyExtensionRequest>{{"com.quennel.tpm.quote", std::move(params), 1, true}};
  }

  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto created = rt.block_on((*provider)->create_key(std::move(spec), std::move(context), secrets_of(o),
                                                     std::move(extensions), std::nullopt));
  if (!created) return fail(to_string(created.error()));
  std::error_code ec;
  fs::create_directories(*out, ec);
  const auto spki = foundation::public_key_to_spki_der(created->info.public_key);
  if (auto ok = write_file(fs::path(*out) / "key.pem", foundation::pem_encode("PUBLIC KEY", spki)); !ok) return ok;
  if (auto ok = write_file(fs::path(*out) / "csr.pem", created->creation.csr_pem); !ok) return ok;
  if (auto ok = write_file(fs::path(*out) / "metadata.json", created->creation.properties_json); !ok) return ok;
  std::cout << created->info.key_id << "\n";
  return {};
}

qnl_error::Result<void> kp1_sign(const Options& o) { return sign_with_provider(o, &open_provider); }

const Registration kCreate{"kp1-create",
                           "--store FILE --type p256|p384|rsa2048|rsa4096 --subject DN [--quote <bank>:<i,j,...>] "
                           "[--pcr-values] [--pin TEXT] --out DIR",
                           &kp1_create};
const Registration kSign{"kp1-sign", "--store FILE --key URI --alg NAME [--pin TEXT] --in FILE --out FILE", &kp1_sign};

}  // namespace

}  // namespace probe
