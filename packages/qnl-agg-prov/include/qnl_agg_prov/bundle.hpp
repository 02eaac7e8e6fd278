#pragma once
// The primitive crypto providers wired together: every TPM-backed provider that can be made (each
// over a TPM context of its own) and every software provider, kind by kind, in a registry; the
// registry turned into one aggregate per kind (aggregate.hpp), the digest providers in the order
// the configuration asks for; and the first-generation aggregate key provider beside them.
//
//   auto bundle = co_await qnl_agg_prov::autowire_default_bundle(std::nullopt, std::nullopt);
//   auto d = co_await bundle->digest->digest(DigestAlgorithm::Sha256, data);  // software first
//
// Kinds, in this order everywhere: digest, verifier, random, HMAC, RSA, symmetric, key agreement
// (kind words "digest", "verifier", "random", "hmac", "rsa", "symmetric", "kagree"); TPM providers
// exist for the first four and symmetric, named "tpm.<word>", software ones for all, named
// "aws-lc.<word>". A TPM that cannot be opened only costs a warning per kind.
//
// Events, target "qnl_agg_prov::autowire": the key agreement's INFO "Initializing aws-lc
// KeyAgreement provider with storage support" or DEBUG "... without storage (in-memory mode)";
// per TPM kind INFO "enabled TPM <kind> provider" or WARN "TPM <kind> unavailable; falling back if
// possible"; INFO "added aws-lc key agreement provider"; DEBUG "Digest providers ordered: ...";
// INFO "initialized default aggregate bundle"; WARN "aggregate key provider unavailable;
// continuing without".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_agg_prov/aggregate.hpp"
#include "qnl_agg_prov/config.hpp"
#include "qnl_error/error.hpp"

namespace qnl_storage {
class KeyValueStore;
}

namespace qnl_agg_prov {

template <class P>
using Shared = std::shared_ptr<const P>;

// Per kind the providers in insertion order (TPM before software) and their identifier texts.
struct PrimitiveProviderRegistry {
  std::vector<Shared<foundation::DigestProvider>> digests;
  std::vector<Shared<foundation::VerifierProvider>> verifiers;
  std::vector<Shared<foundation::RandomProvider>> randoms;
  std::vector<Shared<foundation::HmacProvider>> hmacs;
  std::vector<Shared<foundation::RsaEncryptProvider>> rsas;
  std::vector<Shared<foundation::SymmetricCipherProvider>> symmetrics;
  std::vector<Shared<foundation::KeyAgreementProvider>> key_agreements;
  std::vector<std::string> digest_ids, verifier_ids, random_ids, hmac_ids, rsa_ids, symmetric_ids, key_agreement_ids;
};

// Never fails. The key agreement works over `store` when one is given, in memory otherwise.
PrimitiveProviderRegistry autowire_primitive_providers(std::shared_ptr<qnl_storage::KeyValueStore> store);

struct AggregateBundle {
  std::shared_ptr<const AggregateDigestProvider> digest;
  std::shared_ptr<const AggregateVerifierProvider> verifier;
  std::shared_ptr<const AggregateRandomProvider> random;
  std::shared_ptr<const AggregateHmacProvider> hmac;                  // when the kind has providers
  std::shared_ptr<const AggregateRsaProvider> rsa;                    // likewise
  std::shared_ptr<const AggregateSymmetricProvider> symmetric;        // likewise
  std::shared_ptr<const AggregateKeyAgreementProvider> key_agreement;  // likewise
  std::shared_ptr<const foundation::KeyProvider> key_provider;        // set by autowire_default_bundle
};

class AggregateBundleBuilder {
 public:
  // `digest_order` 1 reverses the digest providers (software first); 0 and any other value keep
  // the registry order (hardware first; 2 and up "balanced").
  static AggregateBundleBuilder from_registry(AggregateConfig config, PrimitiveProviderRegistry registry);
  AggregateBundle build() &&;

  template <class P>
  struct Kind {
    std::vector<Shared<P>> providers;
    std::optional<std::vector<std::string>> names;
  };
  Kind<foundation::DigestProvider> digest;
  Kind<foundation::VerifierProvider> verifier;
  Kind<foundation::RandomProvider> random;
  Kind<foundation::HmacProvider> hmac;
  Kind<foundation::RsaEncryptProvider> rsa;
  Kind<foundation::SymmetricCipherProvider> symmetric;
  Kind<foundation::KeyAgreementProvider> key_agreement;
  AggregateConfig config;
  std::shared_ptr<const SelectionObserver> observer;
};

// The registry, its bundle (with `config`, or the default configuration) and the first-generation
// aggregate key provider (left out with a warning when it cannot be built). Fails with "no core
// providers available: digests/verifiers/randoms not configured" when a core kind is empty.
// `key_storage_path` and `master_key_file` are the key providers' (tests; absent: the defaults).
foundation::Task<qnl_error::Result<AggregateBundle>> autowire_default_bundle(
    std::optional<AggregateConfig> config, std::shared_ptr<qnl_storage::KeyValueStore> store,
    std::optional<std::filesystem::path> key_storage_path = std::nullopt,
    std::optional<std::filesystem::path> master_key_file = std::nullopt);

}  // namespace qnl_agg_prov
