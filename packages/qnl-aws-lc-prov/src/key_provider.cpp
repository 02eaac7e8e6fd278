#include "qnl_aws_lc_prov/key_provider.hpp"

// g++ 12 at -O2 and above wrongly reports Asio's coroutine frames (allocated and freed by the
// frame's own operator new and delete) as mismatched.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <exception>
#include <functional>

#include "foundation/certificate.hpp"
#include "foundation/key_certificate.hpp"
#include "ossl.hpp"
#include "qnl_aws_lc_prov/csr.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"
#include "qnl_runtime/runtime.hpp"
#include "signing_key.hpp"

namespace qnl_aws_lc_prov {

using foundation::AuthorizationPolicy;
using foundation::ByteView;
using foundation::Bytes;
using foundation::CreateKeyRequest;
using foundation::KeyInfo;
using foundation::KeyProviderError;
using foundation::KeyProviderV1Error;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::PublicKey;
using foundation::SecretBytes;
using foundation::SigningAlgorithm;
using foundation::UsageSecrets;
using qnl_error::Error;
using qnl_runtime::Task;

namespace {

// ---------------------------------------------------------------- shared pieces
//
// Every awaited call is made into a named operation first and then awaited: g++ 12 destroys
// non-trivial temporaries of a co_await expression twice. Texts and bytes handed to an operation
// as views are named locals too, so that they outlive the operation.

template <class T, class F>
Task<qnl_error::Result<T>> blocking(const char* work, F fn) {
  std::optional<qnl_error::Result<T>> result;
  std::string failure;
  try {
    auto op = qnl_runtime::spawn_blocking(std::move(fn));
    result.emplace(co_await std::move(op));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!result) co_return qnl_error::fail(std::string(work) + " task failed: " + failure);
  co_return std::move(*result);
}

Error crypto_error(const foundation::CryptoError& e) { return Error::from(e); }

struct NewKey {
  SecretBytes pkcs8;
  Bytes sealed;
  PublicKey public_key;
};

qnl_error::Result<SecretBytes> ec_generate(foundation::EccCurve curve, Bytes& point) {
  detail::PkeyPtr key(EVP_EC_gen(detail::group_name(curve)));
  if (!key) return qnl_error::fail("EC key generation failed");
  detail::Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return qnl_error::fail("PKCS#8 encoding failed");
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (len <= 0) return qnl_error::fail("PKCS#8 encoding failed");
  SecretBytes pkcs8(ByteView(der, static_cast<std::size_t>(len)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(len));
  // The document must read back the way signing will read it.
  auto loaded = detail::load_ec_pkcs8(pkcs8.view(), curve);
  if (!loaded) return qnl_error::fail(std::string("generated key unreadable: ") + detail::to_string(loaded.error()));
  std::size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n) != 1)
    return qnl_error::fail("public point unavailable");
  point.resize(n);
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), n, &n) != 1)
    return qnl_error::fail("public point unavailable");
  point.resize(n);
  return pkcs8;
}

// Generation and sealing: CPU and file work for the blocking pool.
qnl_error::Result<NewKey> generate_and_seal(KeyType type, const std::optional<std::filesystem::path>& key_file) {
  if (!key_file) return qnl_error::fail("unable to determine data directory for the key sealing master key");
  NewKey out;
  if (type == KeyType::Rsa2048 || type == KeyType::Rsa4096) {
    auto rsa = rsa_generate_key_pair(type == KeyType::Rsa2048 ? 2048 : 4096);
    if (!rsa) return std::unexpected(crypto_error(rsa.error()));
    auto pub = foundation::rsa_key_from_parts(rsa_exponent_bytes(rsa->exponent), std::move(rsa->modulus));
    if (!pub) return qnl_error::fail(to_string(pub.error()));
    out.public_key = std::move(*pub);
    out.pkcs8 = std::move(rsa->private_key_pkcs8);
  } else {
    auto curve = type == KeyType::EccP256 ? foundation::EccCurve::P256 : foundation::EccCurve::P384;
    Bytes point;
    auto pkcs8 = ec_generate(curve, point);
    if (!pkcs8) return std::unexpected(std::move(pkcs8.error()));
    auto pub = foundation::public_key_from_raw(point);
    if (!pub) return qnl_error::fail(to_string(pub.error()));
    out.public_key = std::move(*pub);
    out.pkcs8 = std::move(*pkcs8);
  }
  auto sealed = seal_private_key(out.pkcs8.view(), *key_file);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  out.sealed = std::move(*sealed);
  return out;
}

struct Created {
  NewKey key;
  std::string id;
  foundation::KeyId uri;
  AwsKeyRecord record;
};

// Generates the key, derives its id from SHA-256(SPKI || 16 random salt bytes) and fills a new
// active record.
Task<qnl_error::Result<Created>> create_record(const SoftwareKeyStore& keys, KeyType type, SigningAlgorithm algorithm,
                                               KeyUsagePolicy policy, std::optional<qnl_wire::JsonValue> metadata) {
  auto key_file = keys.master_key_file;
  auto work = [type, key_file] { return generate_and_seal(type, key_file); };
  auto op1 = blocking<NewKey>("Key generation", std::move(work));
  auto generated = co_await std::move(op1);
  if (!generated) co_return std::unexpected(std::move(generated.error()));
  auto spki = foundation::public_key_to_spki_der(generated->public_key);
  Bytes salt(16, 0);
  if (auto r = random_fill(salt); !r) co_return std::unexpected(crypto_error(r.error()));
  Bytes input = spki;
  input.insert(input.end(), salt.begin(), salt.end());
  auto digest = digest_bytes(foundation::DigestAlgorithm::Sha256, input);
  if (!digest) co_return std::unexpected(crypto_error(digest.error()));
  auto id = qnl_wire::hex_encode(digest->bytes);
  auto uri = aws_lc_key_uri(id);
  if (!uri) co_return qnl_error::fail(to_string(uri.error()));
  AwsKeyRecord record;
  record.version = 1;
  record.created_at = qnl_wire::utc_now();
  record.state = KeyRecordState::Active;
  record.key_type = type;
  record.signing_algorithm = algorithm;
  record.key_usage_policy = policy;
  record.pub_spki_b64 = qnl_wire::base64url_encode(spki);
  record.priv_b64 = qnl_wire::base64url_encode(generated->sealed);
  record.salt_b64 = qnl_wire::base64url_encode(salt);
  record.metadata = std::move(metadata);
  co_return Created{std::move(*generated), std::move(id), std::move(*uri), std::move(record)};
}

// One transaction holding one put.
Task<qnl_error::Result<void>> put_in_transaction(qnl_storage::KeyValueStore& store, std::string key, Bytes value) {
  auto op2 = store.begin();
  auto txn = co_await std::move(op2);
  if (!txn) co_return std::unexpected(std::move(txn.error()));
  auto op3 = (*txn)->put(key, qnl_storage::VersionedValue{std::nullopt, std::move(value)});
  auto put = co_await std::move(op3);
  if (!put) co_return std::unexpected(std::move(put.error()));
  auto op4 = (*txn)->commit();
  co_return co_await std::move(op4);
}

enum class LookupFailure { BadKeyId, NotFound, Store, Parse };
struct LookupError {
  LookupFailure kind;
  std::optional<Error> error;
};
struct Found {
  std::string id;
  AwsKeyRecord record;
};

// Parses the key URI, reads and decodes the record; a deleted record is NotFound.
Task<std::expected<Found, LookupError>> lookup(qnl_storage::KeyValueStore& store, std::string_view prefix,
                                               std::string_view key_id) {
  auto id = parse_aws_lc_key_uri(key_id);
  if (!id) co_return std::unexpected(LookupError{LookupFailure::BadKeyId, std::nullopt});
  std::string storage_key = std::string(prefix) + *id;
  auto op5 = store.get_bytes(storage_key);
  auto bytes = co_await std::move(op5);
  if (!bytes) {
    if (qnl_storage::is_not_found(bytes.error())) co_return std::unexpected(LookupError{LookupFailure::NotFound, std::nullopt});
    co_return std::unexpected(LookupError{LookupFailure::Store, std::move(bytes.error())});
  }
  auto record = parse_aws_key_record(*bytes);
  if (!record) co_return std::unexpected(LookupError{LookupFailure::Parse, std::move(record.error())});
  if (record->state == KeyRecordState::Deleted) co_return std::unexpected(LookupError{LookupFailure::NotFound, std::nullopt});
  co_return Found{std::move(*id), std::move(*record)};
}

qnl_error::Result<PublicKey> record_public_key(const AwsKeyRecord& record) {
  auto der = qnl_wire::base64url_decode(record.pub_spki_b64);
  if (!der) return qnl_error::fail("pub_spki_b64: " + der.error());
  auto key = foundation::public_key_from_spki_der(*der);
  if (!key) return qnl_error::fail(to_string(key.error()));
  return std::move(*key);
}

// An extra write of a record rewrite: a put, or a removal when `value` is absent. Failures of
// optional writes are ignored.
struct ExtraWrite {
  std::string key;
  std::optional<Bytes> value;
  bool optional = true;
};

enum class RewriteFailure { NotFound, Store, Parse };
struct RewriteError {
  RewriteFailure kind;
  std::optional<Error> error;
};

// Reads the record again inside one transaction, checks that it is still active, lets `change`
// modify it (and name further writes), writes it back and commits. Answers the record as read.
// Holding the write lock from the read to the commit orders concurrent label changes and
// deletions: a deletion can never be undone by a writer that read the record before it.
Task<std::expected<AwsKeyRecord, RewriteError>> rewrite_record(
    qnl_storage::KeyValueStore& store, std::string storage_key,
    std::function<std::vector<ExtraWrite>(AwsKeyRecord&)> change) {
  auto op6 = store.begin();
  auto txn = co_await std::move(op6);
  if (!txn) co_return std::unexpected(RewriteError{RewriteFailure::Store, std::move(txn.error())});
  auto op7 = (*txn)->get(storage_key);
  auto current = co_await std::move(op7);
  if (!current) {
    if (qnl_storage::is_not_found(current.error())) co_return std::unexpected(RewriteError{RewriteFailure::NotFound, {}});
    co_return std::unexpected(RewriteError{RewriteFailure::Store, std::move(current.error())});
  }
  auto record = parse_aws_key_record(current->value);
  if (!record) co_return std::unexpected(RewriteError{RewriteFailure::Parse, std::move(record.error())});
  if (record->state == KeyRecordState::Deleted) co_return std::unexpected(RewriteError{RewriteFailure::NotFound, {}});
  AwsKeyRecord as_read = *record;
  auto extra = change(*record);
  auto op8 = (*txn)->put(storage_key, qnl_storage::VersionedValue{std::nullopt, aws_key_record_to_vec(*record)});
  auto put = co_await std::move(op8);
  if (!put) co_return std::unexpected(RewriteError{RewriteFailure::Store, std::move(put.error())});
  for (auto& w : extra) {
    qnl_error::Result<void> r;
    if (w.value) {
      auto op9 = (*txn)->put(w.key, qnl_storage::VersionedValue{std::nullopt, std::move(*w.value)});
      r = co_await std::move(op9);
    } else {
      auto op10 = (*txn)->remove(w.key);
      r = co_await std::move(op10);
    }
    if (!r && !w.optional) co_return std::unexpected(RewriteError{RewriteFailure::Store, std::move(r.error())});
  }
  auto op11 = (*txn)->commit();
  auto commit = co_await std::move(op11);
  if (!commit) co_return std::unexpected(RewriteError{RewriteFailure::Store, std::move(commit.error())});
  co_return as_read;
}

void soft_delete(AwsKeyRecord& r) {
  r.state = KeyRecordState::Deleted;
  r.priv_b64.clear();
}

// The private key of a record, opened. Empty "priv_b64" answers an empty buffer.
qnl_error::Result<SecretBytes> record_private_key(const AwsKeyRecord& record,
                                                  const std::optional<std::filesystem::path>& key_file) {
  auto stored = qnl_wire::base64url_decode(record.priv_b64);
  if (!stored) return qnl_error::fail("priv_b64: " + stored.error());
  SecretBytes sealed(*stored);
  foundation::secure_wipe(stored->data(), stored->size());
  if (sealed.empty()) return SecretBytes();
  if (!key_file) return qnl_error::fail("unable to determine data directory for the key sealing master key");
  return open_private_key(sealed.view(), *key_file);
}

bool is_provider_algorithm(SigningAlgorithm a) {
  return a == SigningAlgorithm::RsaWithSha256 || a == SigningAlgorithm::RsaWithSha512 ||
         a == SigningAlgorithm::EcdsaWithSha256 || a == SigningAlgorithm::EcdsaWithSha384;
}
bool is_ecdsa(SigningAlgorithm a) { return a == SigningAlgorithm::EcdsaWithSha256 || a == SigningAlgorithm::EcdsaWithSha384; }

// Signs once on the blocking pool (certificate requests); the key copy belongs to the task and is
// wiped with it.
Task<qnl_error::Result<Bytes>> sign_blocking(SecretBytes pkcs8, SigningAlgorithm algorithm, ByteView message) {
  auto key = std::make_shared<SecretBytes>(std::move(pkcs8));
  auto work = [key, algorithm, msg = Bytes(message.begin(), message.end())] {
    return sign_with_software_key(key->view(), algorithm, msg);
  };
  auto op12 = blocking<Bytes>("Signing", std::move(work));
  co_return co_await std::move(op12);
}

// Opens a private key for signing on the blocking pool; the key copy belongs to the task and is
// wiped with it.
Task<qnl_error::Result<std::shared_ptr<const detail::SigningKey>>> open_blocking(SecretBytes pkcs8,
                                                                              SigningAlgorithm algorithm) {
  auto key = std::make_shared<SecretBytes>(std::move(pkcs8));
  auto work = [key, algorithm]() -> qnl_error::Result<std::shared_ptr<const detail::SigningKey>> {
    auto opened = detail::SigningKey::open(key->view(), algorithm);
    if (!opened) return std::unexpected(Error::from(std::move(opened.error())));
    return std::move(*opened);
  };
  auto op12b = blocking<std::shared_ptr<const detail::SigningKey>>("Signing", std::move(work));
  co_return co_await std::move(op12b);
}

// Signs with an opened key: ECDSA on the calling thread (tens of microseconds, less than a trip
// to the blocking pool), RSA on the blocking pool.
Task<qnl_error::Result<Bytes>> sign_opened(std::shared_ptr<const detail::SigningKey> key, ByteView message) {
  if (is_ecdsa(key->algorithm())) {
    auto sig = key->sign(message);
    if (!sig) co_return std::unexpected(Error::from(std::move(sig.error())));
    co_return std::move(*sig);
  }
  auto work = [key, msg = Bytes(message.begin(), message.end())]() -> qnl_error::Result<Bytes> {
    auto sig = key->sign(msg);
    if (!sig) return std::unexpected(Error::from(std::move(sig.error())));
    return std::move(*sig);
  };
  auto op13 = blocking<Bytes>("Signing", std::move(work));
  co_return co_await std::move(op13);
}

std::string mismatch_text(SigningAlgorithm stored, SigningAlgorithm requested) {
  return "algorithm mismatch: key stored as " + std::string(to_string(stored)) + ", requested " +
         std::string(to_string(requested));
}

KeyInfo key_info(PublicKey key, std::string key_id, const AwsKeyRecord& record) {
  KeyInfo info;
  info.public_key = std::move(key);
  info.key_id = std::move(key_id);
  info.label = foundation::attribute_label(record.metadata);
  info.usage_policy = record.key_usage_policy;
  info.exportability = foundation::Exportability::NotExportable;
  info.location = foundation::KeyLocation::Software;
  return info;
}

// Every key id under `prefix`, paging through the store.
Task<qnl_error::Result<std::vector<std::string>>> list_ids(qnl_storage::KeyValueStore& store, std::string_view prefix) {
  qnl_storage::ListOptions options;
  options.prefix = std::string(prefix);
  options.keys_only = true;
  auto op13 = store.list_all(std::move(options));
  auto entries = co_await std::move(op13);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  std::vector<std::string> keys;
  for (auto& e : *entries) keys.push_back(std::move(e.key));
  co_return keys;
}

std::string strip_prefix(std::string key, std::string_view prefix) {
  std::string_view v = key;
  while (v.starts_with(prefix)) v.remove_prefix(prefix.size());
  return std::string(v);
}

// ---------------------------------------------------------------- second generation: errors

KeyProviderError v2_lookup_error(LookupError e, std::string_view key_id) {
  switch (e.kind) {
    case LookupFailure::BadKeyId:
      return KeyProviderError::invalid_argument("invalid key id: " + to_string(KeyProviderV1Error::unsupported_operation()));
    case LookupFailure::NotFound: return KeyProviderError::key_not_found(std::string(key_id));
    default: return KeyProviderError::internal(std::move(*e.error));
  }
}

KeyProviderError v2_rewrite_error(RewriteError e, std::string_view key_id) {
  if (e.kind == RewriteFailure::NotFound) return KeyProviderError::key_not_found(std::string(key_id));
  return KeyProviderError::internal(std::move(*e.error));
}

}  // namespace

// ---------------------------------------------------------------- AwsLcKeyProvider2

Task<foundation::KeyProviderResult<foundation::ProviderInfo>> AwsLcKeyProvider2::info() const {
  foundation::ProviderInfo info;
  info.id = std::string(kAwsLcKeyProviderV2Id);
  info.name = "AWS-LC";
  info.version = "1.0";
  info.package_version = *foundation::parse_semver("0.1.52");
  info.key_types = {KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096};
  info.signing_algorithms = {SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::EcdsaWithSha384,
                             SigningAlgorithm::RsaWithSha256, SigningAlgorithm::RsaWithSha512};
  info.capability_flags = 1;
  co_return info;
}

Task<foundation::KeyProviderResult<foundation::CreateKeyResult>> AwsLcKeyProvider2::create_key(
    CreateKeyRequest request, UsageSecrets secrets, std::optional<AuthorizationPolicy> policy,
    std::optional<foundation::ProviderData> provider_data) const {
  using UV = foundation::UserVerification::Kind;
  const bool caller_policy = policy.has_value();
  AuthorizationPolicy in_force = caller_policy ? std::move(*policy)
                                               : foundation::authorization_policy_from_usage(request.usage_policy);
  if (caller_policy && in_force.platform_state)
    co_return std::unexpected(KeyProviderError::policy_violation(
        "Software provider cannot enforce platform_state policies (no hardware backing)"));
  if (caller_policy && in_force.operation_restrictions)
    co_return std::unexpected(KeyProviderError::policy_violation(
        "Software provider does not enforce operation_restrictions (no hardware backing)"));
  if (in_force.nv_state)
    co_return std::unexpected(KeyProviderError::policy_violation(
        "Software provider does not support nv_state binding (no hardware backing)"));
  switch (in_force.user_verification.kind) {
    case UV::MultiPath:
      co_return std::unexpected(KeyProviderError::policy_violation("Software provider does not support multi-path policies"));
    case UV::NoSecrets:
      if (secrets.has_secrets())
        co_return std::unexpected(
            KeyProviderError::policy_violation("auth_policy requires no secrets, but usage_secrets provided"));
      break;
    case UV::PinBio:
      co_return std::unexpected(
          KeyProviderError::policy_violation("Software provider does not support combined PIN+Bio authentication"));
    case UV::Bio:
      co_return std::unexpected(
          KeyProviderError::policy_violation("Software provider does not support biometric authentication"));
    case UV::Pin:
      if (!foundation::pin_from_usage_secrets(secrets))
        co_return std::unexpected(KeyProviderError::policy_violation("missing required PIN secret"));
      break;
  }
  if (provider_data) co_return std::unexpected(KeyProviderError::unsupported_provider("provider_data not supported"));
  if (request.exportability == foundation::Exportability::Exportable)
    co_return std::unexpected(KeyProviderError::policy_violation(
        "unsupported exportability: " + std::string(debug_name(request.exportability))));
  if (request.extensions) {
    for (const auto& e : *request.extensions) {
      if (e.critical)
        co_return std::unexpected(KeyProviderError::unsupported_extension("extension '" + e.id + "' not supported"));
    }
  }
  auto algorithm = foundation::default_signing_algorithm(request.key_type);
  if (!algorithm) co_return std::unexpected(KeyProviderError::unsupported_key_type(request.key_type));

  auto metadata = foundation::attributes_with_label(std::nullopt, request.label);
  auto op14 = create_record(keys_, request.key_type, *algorithm, request.usage_policy, std::move(metadata));
  auto created = co_await std::move(op14);
  if (!created) co_return std::unexpected(KeyProviderError::internal(std::move(created.error())));
  auto op15 = put_in_transaction(*keys_.store, aws_lc_v2_key_record_key(created->id), aws_key_record_to_vec(created->record));
  auto stored = co_await std::move(op15);
  if (!stored) co_return std::unexpected(KeyProviderError::internal(std::move(stored.error())));
  foundation::CreateKeyResult result;
  result.info = key_info(std::move(created->key.public_key), created->uri.text(), created->record);
  co_return result;
}

Task<foundation::KeyProviderResult<foundation::AttestationEvidence>> AwsLcKeyProvider2::attest(
    std::string_view, foundation::AttestationRequest) const {
  co_return std::unexpected(KeyProviderError::unsupported_provider("attestation not supported"));
}

Task<foundation::KeyProviderResult<KeyInfo>> AwsLcKeyProvider2::get_key(std::string_view key_id) const {
  auto op16 = lookup(*keys_.store, kV2KeyRecordPrefix, key_id);
  auto found = co_await std::move(op16);
  if (!found) co_return std::unexpected(v2_lookup_error(std::move(found.error()), key_id));
  auto pub = record_public_key(found->record);
  if (!pub) co_return std::unexpected(KeyProviderError::internal(std::move(pub.error())));
  co_return key_info(std::move(*pub), std::string(key_id), found->record);
}

Task<foundation::KeyProviderResult<std::vector<KeyInfo>>> AwsLcKeyProvider2::list_keys() const {
  auto op17 = list_ids(*keys_.store, kV2KeyRecordPrefix);
  auto keys = co_await std::move(op17);
  if (!keys) co_return std::unexpected(KeyProviderError::internal(std::move(keys.error())));
  std::vector<KeyInfo> out;
  for (auto& storage_key : *keys) {
    auto op18 = keys_.store->get_bytes(storage_key);
    auto bytes = co_await std::move(op18);
    if (!bytes) continue;
    auto record = parse_aws_key_record(*bytes);
    if (!record || record->state == KeyRecordState::Deleted) continue;
    auto pub = record_public_key(*record);
    if (!pub) continue;
    auto uri = aws_lc_key_uri(strip_prefix(storage_key, kV2KeyRecordPrefix));
    if (!uri) co_return std::unexpected(KeyProviderError::internal(Error::from(uri.error())));
    out.push_back(key_info(std::move(*pub), uri->text(), *record));
  }
  co_return out;
}

AwsLcKeyProvider2::AwsLcKeyProvider2(SoftwareKeyStore keys)
    : keys_(std::move(keys)), opened_(std::make_shared<detail::OpenedKeys>()) {}

Task<foundation::KeyProviderResult<foundation::Signature>> AwsLcKeyProvider2::sign(std::string_view key_id,
                                                                                  const UsageSecrets& secrets,
                                                                                  SigningAlgorithm algorithm,
                                                                                  ByteView message) const {
  auto scheme = foundation::key_id_scheme(key_id);
  if (scheme != "aws-lc") co_return std::unexpected(KeyProviderError::unsupported_provider(std::string(scheme)));
  auto op19 = lookup(*keys_.store, kV2KeyRecordPrefix, key_id);
  auto found = co_await std::move(op19);
  if (!found) co_return std::unexpected(v2_lookup_error(std::move(found.error()), key_id));
  const auto& record = found->record;
  const auto& policy = record.key_usage_policy;
  if (policy.kind == KeyUsagePolicy::Kind::None) {
    if (secrets.has_secrets())
      co_return std::unexpected(KeyProviderError::policy_violation("unexpected secrets for None policy"));
  } else if (policy.kind == KeyUsagePolicy::Kind::Pin && policy.pin == foundation::FactorSource::External) {
    // The PIN is verified elsewhere; only its presence is required here.
    if (!foundation::pin_from_usage_secrets(secrets))
      co_return std::unexpected(KeyProviderError::policy_violation("missing required PIN secret"));
  } else {
    co_return std::unexpected(KeyProviderError::unsupported_usage_policy(policy));
  }
  if (algorithm != record.signing_algorithm)
    co_return std::unexpected(KeyProviderError::signing_failure(mismatch_text(record.signing_algorithm, algorithm)));
  auto opened = opened_->find(found->id, record.priv_b64, algorithm);
  if (!opened) {
    auto pkcs8 = record_private_key(record, keys_.master_key_file);
    if (!pkcs8) co_return std::unexpected(KeyProviderError::internal(std::move(pkcs8.error())));
    if (pkcs8->empty()) co_return std::unexpected(KeyProviderError::signing_failure("private key missing (deleted?)"));
    if (!is_provider_algorithm(algorithm))
      co_return std::unexpected(
          KeyProviderError::signing_failure("unsupported signing algorithm: " + std::string(to_string(algorithm))));
    auto op20 = open_blocking(std::move(*pkcs8), algorithm);
    auto key = co_await std::move(op20);
    if (!key) co_return std::unexpected(KeyProviderError::internal(std::move(key.error())));
    opened = std::move(*key);
    opened_->keep(found->id, record.priv_b64, opened);
  }
  auto op20b = sign_opened(std::move(opened), message);
  auto sig = co_await std::move(op20b);
  if (!sig) co_return std::unexpected(KeyProviderError::internal(std::move(sig.error())));
  if (is_ecdsa(algorithm)) {
    auto s = foundation::signature_from_der(*sig);
    if (!s) co_return std::unexpected(KeyProviderError::internal(to_string(s.error())));
    co_return std::move(*s);
  }
  co_return foundation::signature_from_raw(*sig);
}

Task<foundation::KeyProviderResult<KeyInfo>> AwsLcKeyProvider2::set_label(std::string_view key_id,
                                                                          std::optional<std::string> label) const {
  auto op21 = lookup(*keys_.store, kV2KeyRecordPrefix, key_id);
  auto found = co_await std::move(op21);
  if (!found) co_return std::unexpected(v2_lookup_error(std::move(found.error()), key_id));
  if (label) {
    auto change = [&label](AwsKeyRecord& r) {
      r.metadata = foundation::attributes_with_label(r.metadata, label);
      if (r.version < 255) ++r.version;
      return std::vector<ExtraWrite>{};
    };
    auto op22 = rewrite_record(*keys_.store, aws_lc_v2_key_record_key(found->id), std::move(change));
    auto rewritten = co_await std::move(op22);
    opened_->forget(found->id);
    if (!rewritten) co_return std::unexpected(v2_rewrite_error(std::move(rewritten.error()), key_id));
  }
  auto op23 = get_key(key_id);
  co_return co_await std::move(op23);
}

Task<foundation::KeyProviderResult<KeyInfo>> AwsLcKeyProvider2::delete_key(std::string_view key_id) const {
  auto op24 = lookup(*keys_.store, kV2KeyRecordPrefix, key_id);
  auto found = co_await std::move(op24);
  if (!found) co_return std::unexpected(v2_lookup_error(std::move(found.error()), key_id));
  auto pub = record_public_key(found->record);
  if (!pub) co_return std::unexpected(KeyProviderError::internal(std::move(pub.error())));
  auto tomb_key = aws_lc_v2_tombstone_key(found->id);
  auto change = [&tomb_key](AwsKeyRecord& r) {
    soft_delete(r);
    return std::vector<ExtraWrite>{{tomb_key, key_tombstone_to_vec(qnl_wire::utc_now()), true}};
  };
  auto op25 = rewrite_record(*keys_.store, aws_lc_v2_key_record_key(found->id), std::move(change));
  auto as_read = co_await std::move(op25);
  opened_->forget(found->id);
  if (!as_read) co_return std::unexpected(v2_rewrite_error(std::move(as_read.error()), key_id));
  co_return key_info(std::move(*pub), std::string(key_id), *as_read);
}

// ---------------------------------------------------------------- AwsLcKeyProvider (first generation)

namespace {

KeyProviderV1Error v1_lookup_error(LookupError e, std::string_view key_id) {
  switch (e.kind) {
    case LookupFailure::BadKeyId: return KeyProviderV1Error::unsupported_operation();
    case LookupFailure::NotFound: return KeyProviderV1Error::key_not_found(std::string(key_id));
    default: return KeyProviderV1Error::internal(std::move(*e.error));
  }
}

KeyProviderV1Error v1_rewrite_error(RewriteError e, std::string_view key_id) {
  if (e.kind == RewriteFailure::NotFound) return KeyProviderV1Error::key_not_found(std::string(key_id));
  return KeyProviderV1Error::internal(std::move(*e.error));
}

bool v1_policy_supported(const KeyUsagePolicy& p) {
  return p.kind == KeyUsagePolicy::Kind::None ||
         (p.kind == KeyUsagePolicy::Kind::Pin && p.pin == foundation::FactorSource::External);
}

}  // namespace

std::vector<foundation::KeySpec> AwsLcKeyProvider::supported_specs() {
  std::vector<foundation::KeySpec> specs;
  for (auto t : {KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096}) {
    for (auto p : {KeyUsagePolicy::none(), KeyUsagePolicy::with_pin(foundation::FactorSource::External)}) {
      specs.push_back({std::string(kAwsLcKeyProviderId), p, foundation::Exportability::NotExportable,
                       foundation::AttestationCapability::Unattested, foundation::KeyLocation::Software, t});
    }
  }
  return specs;
}

Task<foundation::KeyProviderV1Result<foundation::ProviderInfoV1>> AwsLcKeyProvider::info() const {
  foundation::ProviderInfoV1 info;
  info.id = std::string(kAwsLcKeyProviderId);
  info.version = "0.1.52";
  info.library = foundation::ProviderLibrary{"AWS-LC", "1.0"};
  info.supported_specs = supported_specs();
  co_return info;
}

Task<foundation::KeyProviderV1Result<foundation::CreateKeyResultV1>> AwsLcKeyProvider::create_key(
    foundation::KeySpec spec, foundation::KeyCreationContext context, UsageSecrets secrets,
    std::optional<std::vector<foundation::KeyExtensionRequest>> extensions,
    std::optional<foundation::ProviderData> provider_data) const {
  provider_data.reset();  // never read; its key is wiped now
  if (spec.provider_id != kAwsLcKeyProviderId)
    co_return std::unexpected(KeyProviderV1Error::unsupported_provider(spec.provider_id));
  if (spec.location != foundation::KeyLocation::Software)
    co_return std::unexpected(KeyProviderV1Error::unsupported_location(spec.location));
  if (spec.exportability != foundation::Exportability::NotExportable)
    co_return std::unexpected(KeyProviderV1Error::unsupported_key_export(spec.exportability));
  if (spec.attestation != foundation::AttestationCapability::Unattested)
    co_return std::unexpected(KeyProviderV1Error::unsupported_attestation_capability(spec.attestation));
  if (!v1_policy_supported(spec.usage_policy))
    co_return std::unexpected(KeyProviderV1Error::unsupported_key_usage(spec.usage_policy));
  if (extensions && !extensions->empty())
    co_return std::unexpected(KeyProviderV1Error::unsupported_extension("extensions not supported"));
  auto wanted_form = spec.usage_policy.kind == KeyUsagePolicy::Kind::None ? UsageSecrets::Form::None
                                                                           : UsageSecrets::Form::Pin;
  if (secrets.form() != wanted_form) co_return std::unexpected(KeyProviderV1Error::unsupported_key_usage_secret());
  auto algorithm = foundation::default_signing_algorithm(spec.key_type);
  if (!algorithm) co_return std::unexpected(KeyProviderV1Error::unsupported_key_type(spec.key_type));
  auto algorithm_id = csr_algorithm_identifier(*algorithm);
  if (!algorithm_id) co_return std::unexpected(std::move(algorithm_id.error()));

  auto op26 = create_record(keys_, spec.key_type, *algorithm, spec.usage_policy, std::nullopt);
  auto created = co_await std::move(op26);
  if (!created) co_return std::unexpected(KeyProviderV1Error::internal(std::move(created.error())));

  // The request is built and signed before the record is stored, so a failure leaves no key.
  auto subject = encode_common_name_subject(context.subject);
  Bytes no_extensions = foundation::der_sequence({});
  auto info_der = encode_certification_request_info(subject, created->key.public_key, no_extensions);
  auto op27 = sign_blocking(created->key.pkcs8.clone(), *algorithm, info_der);
  auto signature = co_await std::move(op27);
  if (!signature) co_return std::unexpected(KeyProviderV1Error::internal(std::move(signature.error())));
  auto pem = csr_to_pem(info_der, *algorithm_id, *signature);

  auto op28 = put_in_transaction(*keys_.store, aws_lc_key_record_key(created->id), aws_key_record_to_vec(created->record));
  auto stored = co_await std::move(op28);
  if (!stored) co_return std::unexpected(KeyProviderV1Error::internal(std::move(stored.error())));
  foundation::CreateKeyResultV1 result;
  result.info = key_info(std::move(created->key.public_key), created->uri.text(), created->record);
  result.creation = foundation::KeyCreationResult::make(std::move(pem), "{}");
  co_return result;
}

Task<foundation::KeyProviderV1Result<KeyInfo>> AwsLcKeyProvider::delete_key(
    std::string_view key_id, std::optional<foundation::ProviderData> provider_data) const {
  if (provider_data)
    co_return std::unexpected(KeyProviderV1Error::unsupported_provider_data(provider_data));
  auto op29 = lookup(*keys_.store, kKeyRecordPrefix, key_id);
  auto found = co_await std::move(op29);
  if (!found) co_return std::unexpected(v1_lookup_error(std::move(found.error()), key_id));
  auto pub = record_public_key(found->record);
  if (!pub) co_return std::unexpected(KeyProviderV1Error::internal(std::move(pub.error())));
  auto tomb_key = aws_lc_tombstone_key(found->id);
  auto certs_key = aws_lc_certs_key(found->id);
  auto change = [&](AwsKeyRecord& r) {
    soft_delete(r);
    return std::vector<ExtraWrite>{{tomb_key, key_tombstone_to_vec(qnl_wire::utc_now()), true},
                                   {certs_key, std::nullopt, true}};
  };
  auto op30 = rewrite_record(*keys_.store, aws_lc_key_record_key(found->id), std::move(change));
  auto as_read = co_await std::move(op30);
  opened_->forget(found->id);
  if (!as_read) co_return std::unexpected(v1_rewrite_error(std::move(as_read.error()), key_id));
  co_return key_info(std::move(*pub), std::string(key_id), *as_read);
}

Task<foundation::KeyProviderV1Result<KeyInfo>> AwsLcKeyProvider::get_key(std::string_view key_id) const {
  auto op31 = lookup(*keys_.store, kKeyRecordPrefix, key_id);
  auto found = co_await std::move(op31);
  if (!found) co_return std::unexpected(v1_lookup_error(std::move(found.error()), key_id));
  auto pub = record_public_key(found->record);
  if (!pub) co_return std::unexpected(KeyProviderV1Error::internal(std::move(pub.error())));
  auto info = key_info(std::move(*pub), std::string(key_id), found->record);
  auto certs_key = aws_lc_certs_key(found->id);
  auto op32 = keys_.store->get_string(certs_key);
  auto cert = co_await std::move(op32);
  if (cert) {
    info.certificate = foundation::KeyCertificate{std::move(*cert), foundation::CertificateFormat::Pem};
  } else if (!qnl_storage::is_not_found(cert.error())) {
    co_return std::unexpected(KeyProviderV1Error::internal(std::move(cert.error())));
  }
  co_return info;
}

Task<foundation::KeyProviderV1Result<std::vector<KeyInfo>>> AwsLcKeyProvider::list_keys() const {
  auto op33 = list_ids(*keys_.store, kKeyRecordPrefix);
  auto keys = co_await std::move(op33);
  if (!keys) co_return std::unexpected(KeyProviderV1Error::internal(std::move(keys.error())));
  std::vector<KeyInfo> out;
  for (auto& storage_key : *keys) {
    auto op34 = keys_.store->get_bytes(storage_key);
    auto bytes = co_await std::move(op34);
    if (!bytes) continue;
    auto record = parse_aws_key_record(*bytes);
    if (!record || record->state == KeyRecordState::Deleted) continue;
    auto pub = record_public_key(*record);
    if (!pub) continue;
    auto id = strip_prefix(storage_key, kKeyRecordPrefix);
    auto uri = aws_lc_key_uri(id);
    if (!uri) co_return std::unexpected(std::move(uri.error()));
    auto info = key_info(std::move(*pub), uri->text(), *record);
    auto certs_key = aws_lc_certs_key(id);
    auto op35 = keys_.store->get_string(certs_key);
    auto cert = co_await std::move(op35);
    if (cert)
      info.certificate = foundation::KeyCertificate{std::move(*cert), foundation::CertificateFormat::Pem};
    out.push_back(std::move(info));
  }
  co_return out;
}

AwsLcKeyProvider::AwsLcKeyProvider(SoftwareKeyStore keys)
    : keys_(std::move(keys)), opened_(std::make_shared<detail::OpenedKeys>()) {}

Task<foundation::KeyProviderV1Result<foundation::Signature>> AwsLcKeyProvider::sign(std::string_view key_id,
                                                                                   const UsageSecrets& secrets,
                                                                                   SigningAlgorithm algorithm,
                                                                                   ByteView message) const {
  auto scheme = foundation::key_id_scheme(key_id);
  if (scheme != "aws-lc") co_return std::unexpected(KeyProviderV1Error::unsupported_provider(std::string(scheme)));
  auto op36 = lookup(*keys_.store, kKeyRecordPrefix, key_id);
  auto found = co_await std::move(op36);
  if (!found) co_return std::unexpected(v1_lookup_error(std::move(found.error()), key_id));
  const auto& record = found->record;
  const auto& policy = record.key_usage_policy;
  if (policy.kind == KeyUsagePolicy::Kind::None) {
    if (secrets.form() != UsageSecrets::Form::None)
      co_return std::unexpected(KeyProviderV1Error::unsupported_key_usage_secret());
  } else if (v1_policy_supported(policy)) {
    if (!foundation::pin_from_usage_secrets(secrets))
      co_return std::unexpected(KeyProviderV1Error::unsupported_key_usage_secret());
  } else {
    co_return std::unexpected(KeyProviderV1Error::unsupported_key_usage(policy));
  }
  if (algorithm != record.signing_algorithm)
    co_return std::unexpected(KeyProviderV1Error::unsupported_algorithm(mismatch_text(record.signing_algorithm, algorithm)));
  auto opened = opened_->find(found->id, record.priv_b64, algorithm);
  if (!opened) {
    auto pkcs8 = record_private_key(record, keys_.master_key_file);
    if (!pkcs8) co_return std::unexpected(KeyProviderV1Error::internal(std::move(pkcs8.error())));
    if (pkcs8->empty()) co_return std::unexpected(KeyProviderV1Error::internal("private key missing (deleted?)"));
    if (!is_provider_algorithm(algorithm))
      co_return std::unexpected(KeyProviderV1Error::internal("unsupported signing algorithm: " + std::string(to_string(algorithm))));
    auto op37 = open_blocking(std::move(*pkcs8), algorithm);
    auto key = co_await std::move(op37);
    if (!key) co_return std::unexpected(KeyProviderV1Error::internal(std::move(key.error())));
    opened = std::move(*key);
    opened_->keep(found->id, record.priv_b64, opened);
  }
  auto op37b = sign_opened(std::move(opened), message);
  auto sig = co_await std::move(op37b);
  if (!sig) co_return std::unexpected(KeyProviderV1Error::internal(std::move(sig.error())));
  if (is_ecdsa(algorithm)) {
    auto s = foundation::signature_from_der(*sig);
    if (!s) co_return std::unexpected(KeyProviderV1Error::internal(to_string(s.error())));
    co_return std::move(*s);
  }
  co_return foundation::signature_from_raw(*sig);
}

Task<foundation::KeyProviderV1Result<void>> AwsLcKeyProvider::put_certificates(
    std::string_view key_id, std::optional<qnl_wire::JsonValue>, std::optional<foundation::ProviderData> provider_data,
    std::optional<foundation::KeyCertificate> certificate) const {
  provider_data.reset();  // never read; its key is wiped now
  auto op38 = lookup(*keys_.store, kKeyRecordPrefix, key_id);
  auto found = co_await std::move(op38);
  if (!found) {
    if (found.error().kind == LookupFailure::BadKeyId) co_return std::unexpected(KeyProviderV1Error::unsupported_operation());
    if (found.error().kind == LookupFailure::Parse) co_return std::unexpected(KeyProviderV1Error::internal(std::move(*found.error().error)));
    co_return std::unexpected(KeyProviderV1Error::key_not_found(std::string(key_id)));
  }
  std::optional<std::string> text;
  if (certificate) {
    auto t = foundation::key_certificate_pem(*certificate);
    if (!t) co_return std::unexpected(std::move(t.error()));
    text = std::move(*t);
  }
  // The record is read again under the write lock so that a certificate is only ever written
  // beside an active record (a concurrent deletion removes it).
  auto certs_key = aws_lc_certs_key(found->id);
  auto op39 = keys_.store->begin();
  auto txn = co_await std::move(op39);
  if (!txn) co_return std::unexpected(KeyProviderV1Error::internal(std::move(txn.error())));
  auto record_key = aws_lc_key_record_key(found->id);
  auto op40 = (*txn)->get(record_key);
  auto current = co_await std::move(op40);
  if (!current) co_return std::unexpected(KeyProviderV1Error::key_not_found(std::string(key_id)));
  auto record = parse_aws_key_record(current->value);
  if (!record) co_return std::unexpected(KeyProviderV1Error::internal(std::move(record.error())));
  if (record->state == KeyRecordState::Deleted)
    co_return std::unexpected(KeyProviderV1Error::key_not_found(std::string(key_id)));
  qnl_error::Result<void> written;
  if (text) {
    auto op41 = (*txn)->put(certs_key, qnl_storage::VersionedValue{std::nullopt, Bytes(text->begin(), text->end())});
    written = co_await std::move(op41);
  } else {
    auto op42 = (*txn)->remove(certs_key);
    written = co_await std::move(op42);
  }
  if (!written) co_return std::unexpected(KeyProviderV1Error::internal(std::move(written.error())));
  auto op43 = (*txn)->commit();
  auto commit = co_await std::move(op43);
  if (!commit) co_return std::unexpected(KeyProviderV1Error::internal(std::move(commit.error())));
  co_return foundation::KeyProviderV1Result<void>{};
}

// ---------------------------------------------------------------- construction

namespace {

Task<qnl_error::Result<SoftwareKeyStore>> open_keys(std::optional<std::string> storage_path,
                                                    std::optional<std::filesystem::path> master_key_file) {
  std::optional<std::filesystem::path> path;
  if (storage_path) path = std::filesystem::path(*storage_path);
  auto op44 = qnl_storage::open_kv_storage(std::move(path));
  auto store = co_await std::move(op44);
  if (!store) co_return std::unexpected(std::move(store.error()));
  SoftwareKeyStore keys;
  keys.store = std::move(*store);
  keys.master_key_file = master_key_file ? std::move(master_key_file) : default_master_key_path();
  co_return keys;
}

}  // namespace

Task<qnl_error::Result<std::shared_ptr<AwsLcKeyProvider2>>> new_aws_lc_key_provider_v2(
    std::optional<std::string> storage_path, std::optional<std::filesystem::path> master_key_file) {
  auto op45 = open_keys(std::move(storage_path), std::move(master_key_file));
  auto keys = co_await std::move(op45);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  co_return std::make_shared<AwsLcKeyProvider2>(std::move(*keys));
}

Task<qnl_error::Result<std::shared_ptr<AwsLcKeyProvider>>> new_aws_lc_key_provider(
    std::optional<std::string> storage_path, std::optional<std::filesystem::path> master_key_file) {
  auto op46 = open_keys(std::move(storage_path), std::move(master_key_file));
  auto keys = co_await std::move(op46);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  co_return std::make_shared<AwsLcKeyProvider>(std::move(*keys));
}

std::shared_ptr<const foundation::KeyAgreementProvider> new_key_agreement_with_storage(SoftwareKeyStore keys) {
  auto shared = std::make_shared<const SoftwareKeyStore>(std::move(keys));
  StoredKeyLoader loader = [shared](std::string_view key_id) -> foundation::Task<foundation::CryptoResult<SecretBytes>> {
    using foundation::CryptoError;
    using foundation::ProviderKind;
    std::string id_text(key_id);
    auto op47 = lookup(*shared->store, kV2KeyRecordPrefix, id_text);
    auto found = co_await std::move(op47);
    if (!found) {
      if (found.error().kind == LookupFailure::NotFound)
        co_return std::unexpected(CryptoError::key_not_found(ProviderKind::KeyAgreement, id_text));
      if (found.error().kind == LookupFailure::BadKeyId)
        co_return std::unexpected(CryptoError::internal(ProviderKind::KeyAgreement, "invalid key id: unsupported operation"));
      co_return std::unexpected(CryptoError::internal(ProviderKind::KeyAgreement, std::move(*found.error().error)));
    }
    auto pkcs8 = record_private_key(found->record, shared->master_key_file);
    if (!pkcs8) co_return std::unexpected(CryptoError::internal(ProviderKind::KeyAgreement, std::move(pkcs8.error())));
    if (pkcs8->empty())
      co_return std::unexpected(CryptoError::internal(ProviderKind::KeyAgreement, "private key missing (deleted?)"));
    co_return std::move(*pkcs8);
  };
  return new_with_key_loader(std::move(loader));
}

}  // namespace qnl_aws_lc_prov
