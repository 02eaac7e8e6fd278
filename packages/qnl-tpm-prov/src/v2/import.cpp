// Importing a key that this TPM made elsewhere: the request reduced to its blobs, the blobs loaded
// under the key's primary (and its root key) to check that they belong to this TPM, the key named by
// the TPM and the record written in the provider's own blob forms.

#include "qnl_tpm_prov/import.hpp"

#include <openssl/sha.h>

#include "common.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"

namespace qnl_tpm_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::SecretBytes;
using foundation::Task;
using v2::KeyProviderError;
using v2::KeyProviderResult;

constexpr std::string_view kImportTarget = "qnl_tpm_prov::import";

// Both members of an attribute pair, decoded, or neither.
std::optional<std::pair<foundation::Bytes, foundation::Bytes>> attribute_pair(const foundation::AttributeMap& attributes,
                                                                             std::string_view pub_name,
                                                                             std::string_view priv_name) {
  auto pub = foundation::attribute_bytes(attributes, pub_name);
  auto priv = foundation::attribute_bytes(attributes, priv_name);
  if (!pub || !priv) {
    if (priv) foundation::secure_wipe(priv->data(), priv->size());
    return std::nullopt;
  }
  return std::pair{std::move(*pub), std::move(*priv)};
}

KeyProviderResult<qnl_tpm::TpmObjectBlob> parse_blobs(const SecretBytes& priv, std::span<const std::uint8_t> pub,
                                                      std::string_view what) {
  auto blob = qnl_tpm::parse_tpm_key_blobs(priv.view(), pub);
  if (!blob) return std::unexpected(KeyProviderError::invalid_argument(std::string(what) + blob.error().message()));
  return std::move(*blob);
}

// The blobs in the record's forms (TPM2B_PRIVATE, TPMT_PUBLIC), base64url.
KeyProviderResult<std::pair<std::string, std::string>> normalized(const qnl_tpm::TpmObjectBlob& blob, std::string_view what) {
  auto blobs = qnl_tpm::marshal_tpm_key_blobs(blob);
  if (!blobs) return std::unexpected(KeyProviderError::internal(std::string(what) + blobs.error().message()));
  const SecretBytes priv = SecretBytes::take(std::move(blobs->first));
  return std::pair{qnl_wire::base64url_encode(priv.view()), qnl_wire::base64url_encode(blobs->second)};
}

std::string sha256_hex(std::string_view b64) {
  auto bytes = decode_record_b64(b64);
  if (!bytes) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes->data(), bytes->size(), digest);
  return qnl_wire::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

// Under the mutex: the primary, the root key and the key loaded, the key's name read, all flushed.
Task<KeyProviderResult<qnl_tpm::TpmName>> load_and_name(const qnl_tpm::TpmContextHandle& h,
                                                       qnl_tpm::TpmPrimaryRequest request,
                                                       const std::optional<qnl_tpm::TpmObjectBlob>& root,
                                                       const qnl_tpm::TpmObjectBlob& key) {
  auto primary = co_await qnl_tpm::get_primary(h, request);
  if (!primary) co_return std::unexpected(KeyProviderError::internal(std::move(primary.error())));
  const qnl_tpm::KeyHandle primary_handle = primary->handle;
  std::optional<qnl_tpm::KeyHandle> root_handle;
  if (root) {
    TLOG_DEBUG(v2::kTarget, "Two-level key hierarchy detected, loading root key under primary");
    auto loaded = co_await qnl_tpm::load_object(h, *root, primary_handle);
    if (!loaded) {
      co_await v2::flush_quietly(h, primary_handle);
      co_return std::unexpected(KeyProviderError::invalid_argument("Failed to load root key: " + loaded.error().message()));
    }
    root_handle = *loaded;
  }
  auto loaded = co_await qnl_tpm::load_object(h, key, root_handle ? *root_handle : primary_handle);
  KeyProviderResult<qnl_tpm::TpmName> name = std::unexpected(KeyProviderError::internal("key not loaded"));
  if (!loaded) {
    name = std::unexpected(KeyProviderError::invalid_argument("Failed to load key: " + loaded.error().message()));
  } else {
    auto read = co_await qnl_tpm::read_public_name(h, *loaded);
    if (read) {
      name = std::move(read->name);
    } else {
      name = std::unexpected(KeyProviderError::internal(std::move(read.error())));
    }
    co_await v2::flush_quietly(h, *loaded);
  }
  if (root_handle) co_await v2::flush_quietly(h, *root_handle);
  co_await v2::flush_quietly(h, primary_handle);
  co_return name;
}

}  // namespace

KeyProviderResult<TpmImportPlan> tpm_import_plan(const foundation::ImportKeyRequest& request) {
  if (!request.key_material_private) {
    return std::unexpected(
        KeyProviderError::invalid_argument("TPM import requires key_material_private (TPM2B_PRIVATE blob)"));
  }
  TpmImportPlan plan;
  plan.out_pub = request.key_material_public;
  plan.out_priv = request.key_material_private->clone();
  plan.key_type = request.key_type;
  plan.label = request.label;
  plan.persistent_handle = foundation::attribute_text(request.attributes, "tpm.persistent_handle");
  if (auto root = attribute_pair(request.attributes, "tpm.root_key_pub", "tpm.root_key_priv")) {
    plan.root_pub = std::move(root->first);
    plan.root_priv = SecretBytes::take(std::move(root->second));
  }
  if (auto sealed = attribute_pair(request.attributes, "tpm.sealed_aes_pub", "tpm.sealed_aes_priv")) {
    plan.sealed_aes_pub = std::move(sealed->first);
    plan.sealed_aes_priv = SecretBytes::take(std::move(sealed->second));
  }
  return plan;
}

Task<KeyProviderResult<foundation::KeyInfo>> TpmKeyProvider2::import_key(foundation::ImportKeyRequest request) const {
  auto planned = tpm_import_plan(request);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  const TpmImportPlan& plan = *planned;
  auto key = parse_blobs(plan.out_priv, plan.out_pub, "Invalid signing key blobs: ");
  if (!key) co_return std::unexpected(std::move(key.error()));
  std::optional<qnl_tpm::TpmObjectBlob> sealed;
  if (plan.sealed_aes_pub) {
    auto parsed = parse_blobs(*plan.sealed_aes_priv, *plan.sealed_aes_pub, "Invalid sealed AES key blobs: ");
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    sealed = std::move(*parsed);
  }
  std::optional<qnl_tpm::TpmObjectBlob> root;
  if (plan.root_pub) {
    auto parsed = parse_blobs(*plan.root_priv, *plan.root_pub, "Invalid root key blobs: ");
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    root = std::move(*parsed);
  }
  std::optional<PersistentSlot> primary_slot;
  if (plan.persistent_handle) primary_slot = parse_well_known_key_id(*plan.persistent_handle);
  qnl_tpm::TpmPrimaryRequest request_primary = default_primary_request(primary_mode_, plan.key_type);
  if (primary_slot) {
    request_primary = qnl_tpm::TpmPrimaryRequest{
        qnl_tpm::TpmPrimaryStrategy{qnl_tpm::TpmPrimaryStrategy::Kind::UsePersistent, *primary_slot},
        tpm_provider_primary_params()};
  }

  const TpmServiceRecord tpm = tpm_;
  auto guard = co_await v2::lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto name = co_await load_and_name(tpm->tpm, request_primary, root, *key);
  guard->unlock();
  if (!name) co_return std::unexpected(std::move(name.error()));

  auto key_blobs = normalized(*key, "Failed to normalize signing key blobs: ");
  if (!key_blobs) co_return std::unexpected(std::move(key_blobs.error()));
  std::optional<std::pair<std::string, std::string>> sealed_blobs;
  if (sealed) {
    auto n = normalized(*sealed, "Failed to normalize sealed AES key blobs: ");
    if (!n) co_return std::unexpected(std::move(n.error()));
    sealed_blobs = std::move(*n);
  }
  const auto& n = name->value;
  auto key_id = tpm_key_id(std::span<const std::uint8_t>(n.name, std::min<std::size_t>(n.size, sizeof n.name)),
                           plan.out_pub, plan.out_priv.view());
  if (!key_id) co_return std::unexpected(KeyProviderError::internal(std::move(key_id.error())));
  auto algorithm = foundation::default_signing_algorithm(plan.key_type);
  if (!algorithm) {
    co_return std::unexpected(
        KeyProviderError::internal("Unsupported key type: " + std::string(foundation::debug_name(plan.key_type))));
  }
  TpmKeyRecordBuilder builder;
  builder.id_hex(*key_id)
      .out_priv_b64(key_blobs->first)
      .out_pub_b64(key_blobs->second)
      .key_type(plan.key_type)
      .signing_algorithm(*algorithm)
      .key_usage_policy(foundation::KeyUsagePolicy::none())
      .metadata(foundation::attributes_with_label(std::nullopt, plan.label))
      .persistent_handle(plan.persistent_handle);
  if (sealed_blobs) {
    auto label = plan.label.value_or("");
    TLOG_DEBUG(kImportTarget, "Storing normalized sealed AES key blobs during import", log::field("label", label),
               log::field("aes_pub_blob_len", decode_record_b64(sealed_blobs->second)->size()),
               log::field("aes_priv_blob_len", decode_record_b64(sealed_blobs->first)->size()),
               log::field("aes_pub_sha256", sha256_hex(sealed_blobs->second)),
               log::field("aes_priv_sha256", sha256_hex(sealed_blobs->first)));
    builder.sealed_aes_pub_b64(sealed_blobs->second).sealed_aes_priv_b64(sealed_blobs->first);
  }
  if (root) {
    auto root_blobs = normalized(*root, "Failed to normalize root key blobs: ");
    if (!root_blobs) co_return std::unexpected(std::move(root_blobs.error()));
    builder.root_pub_b64(root_blobs->second).root_priv_b64(root_blobs->first);
  }
  auto record = builder.build();
  if (!record) co_return std::unexpected(KeyProviderError::internal(to_string(record.error())));
  const TpmKeyRecord stored = *record;
  auto written = co_await write_tpm_key_record(*store_, *key_id, std::move(*record));
  if (!written) co_return std::unexpected(std::move(written.error()));

  auto uri = tpm_key_uri(*key_id, primary_slot);
  if (!uri) co_return std::unexpected(KeyProviderError::internal(foundation::to_string(uri.error())));
  auto public_key = v2::public_key_of(key->out_public.value);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  co_return v2::key_info_of(stored, uri->text(), std::move(public_key->key));
}

}  // namespace qnl_tpm_prov
