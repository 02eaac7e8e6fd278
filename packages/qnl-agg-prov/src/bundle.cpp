// Wiring the primitive providers into the registry and the bundle of aggregates.

#include "qnl_agg_prov/bundle.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_agg_prov/keyprov.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_agreement.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_aws_lc_prov/key_record.hpp"
#include "qnl_aws_lc_prov/rsa.hpp"
#include "qnl_aws_lc_prov/symmetric.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_agg_prov {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_agg_prov::autowire";

// A TPM provider of one kind over a context of its own, or nothing with the kind's warning.
template <class P, class Make>
std::optional<Shared<P>> tpm_provider(std::string_view word, std::string_view label, Make make) {
  auto record = qnl_tpm_prov::new_tpm_primitive_context();
  if (!record) {
    TLOG_WARN(kTarget, fmt::format("TPM {} unavailable; falling back if possible", label), log::field("component", "tpm"),
              log::field("provider", std::string(word)), log::error(record.error().message()));
    return std::nullopt;
  }
  TLOG_INFO(kTarget, fmt::format("enabled TPM {} provider", label), log::field("component", "tpm"),
            log::field("provider", std::string(word)));
  return make(std::move(*record));
}

template <class P>
void add(std::vector<Shared<P>>& providers, std::vector<std::string>& ids, std::optional<Shared<P>> p, std::string id) {
  if (!p) return;
  providers.push_back(std::move(*p));
  ids.push_back(std::move(id));
}

template <class P>
void take(AggregateBundleBuilder::Kind<P>& kind, std::vector<Shared<P>>& providers, std::vector<std::string>& ids,
          bool always) {
  if (!always && providers.empty()) return;
  kind.providers = std::move(providers);
  kind.names = std::move(ids);
}

template <class A, class P>
std::shared_ptr<const A> aggregate_of(AggregateBundleBuilder::Kind<P>& kind, std::string_view word,
                                      const AggregateConfig& config, const std::shared_ptr<const SelectionObserver>& observer) {
  AggregateMembers<P> m;
  m.providers = std::move(kind.providers);
  if (kind.names) {
    m.names = std::move(*kind.names);
  } else {
    for (std::size_t i = 0; i < m.providers.size(); ++i) m.names.push_back(fmt::format("{}-{}", word, i));
  }
  m.config = config;
  m.observer = observer;
  return std::make_shared<const A>(std::move(m));
}

}  // namespace

PrimitiveProviderRegistry autowire_primitive_providers(std::shared_ptr<qnl_storage::KeyValueStore> store) {
  auto digest = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  auto verifier = qnl_aws_lc_prov::new_aws_lc_verifier_provider();
  auto random = qnl_aws_lc_prov::new_aws_lc_random_provider();
  auto hmac = qnl_aws_lc_prov::new_aws_lc_hmac_provider();
  auto rsa = qnl_aws_lc_prov::new_aws_lc_rsa_encrypt_provider();
  auto symmetric = qnl_aws_lc_prov::new_aws_lc_symmetric_cipher_provider();
  Shared<foundation::KeyAgreementProvider> key_agreement;
  if (store) {
    TLOG_INFO(kTarget, "Initializing aws-lc KeyAgreement provider with storage support", log::field("component", "autowire"),
              log::field("provider", "key_agreement"));
    key_agreement = qnl_aws_lc_prov::new_key_agreement_with_storage(
        qnl_aws_lc_prov::SoftwareKeyStore{std::move(store), qnl_aws_lc_prov::default_master_key_path()});
  } else {
    TLOG_DEBUG(kTarget, "Initializing aws-lc KeyAgreement provider without storage (in-memory mode)",
               log::field("component", "autowire"), log::field("provider", "key_agreement"));
    key_agreement = qnl_aws_lc_prov::new_in_memory();
  }

  auto tpm_digest = tpm_provider<foundation::DigestProvider>("digest", "digest", &qnl_tpm_prov::new_tpm_digest_provider);
  auto tpm_verifier = tpm_provider<foundation::VerifierProvider>("verifier", "verifier", &qnl_tpm_prov::new_tpm_verifier_provider);
  auto tpm_random = tpm_provider<foundation::RandomProvider>("random", "random", &qnl_tpm_prov::new_tpm_random_provider);
  auto tpm_hmac = tpm_provider<foundation::HmacProvider>("hmac", "HMAC", &qnl_tpm_prov::new_tpm_hmac_provider);
  auto tpm_symmetric =
      tpm_provider<foundation::SymmetricCipherProvider>("symmetric", "symmetric", &qnl_tpm_prov::new_tpm_symmetric_provider);

  PrimitiveProviderRegistry r;
  add(r.digests, r.digest_ids, std::move(tpm_digest), "tpm.digest");
  add(r.verifiers, r.verifier_ids, std::move(tpm_verifier), "tpm.verifier");
  add(r.randoms, r.random_ids, std::move(tpm_random), "tpm.random");
  add(r.hmacs, r.hmac_ids, std::move(tpm_hmac), "tpm.hmac");
  add(r.symmetrics, r.symmetric_ids, std::move(tpm_symmetric), "tpm.symmetric");
  add(r.digests, r.digest_ids, std::optional(std::move(digest)), "aws-lc.digest");
  add(r.verifiers, r.verifier_ids, std::optional(std::move(verifier)), "aws-lc.verifier");
  add(r.randoms, r.random_ids, std::optional(std::move(random)), "aws-lc.random");
  add(r.hmacs, r.hmac_ids, std::optional(std::move(hmac)), "aws-lc.hmac");
  add(r.rsas, r.rsa_ids, std::optional(std::move(rsa)), "aws-lc.rsa");
  add(r.symmetrics, r.symmetric_ids, std::optional(std::move(symmetric)), "aws-lc.symmetric");
  add(r.key_agreements, r.key_agreement_ids, std::optional(std::move(key_agreement)), "aws-lc.kagree");
  TLOG_INFO(kTarget, "added aws-lc key agreement provider", log::field("component", "autowire"),
            log::field("added_key_agreement", true), log::field("total", static_cast<std::uint64_t>(r.key_agreements.size())));
  return r;
}

AggregateBundleBuilder AggregateBundleBuilder::from_registry(AggregateConfig config, PrimitiveProviderRegistry r) {
  const auto count = static_cast<std::uint64_t>(r.digests.size());
  if (config.digest_order == 0) {
    TLOG_DEBUG(kTarget, "Digest providers ordered: hardware-first (TPM, ASE, then AWS-LC)", log::field("preference", "hardware"),
               log::field("provider_count", count));
  } else if (config.digest_order == 1) {
    std::reverse(r.digests.begin(), r.digests.end());
    std::reverse(r.digest_ids.begin(), r.digest_ids.end());
    TLOG_DEBUG(kTarget, "Digest providers ordered: software-first (AWS-LC, then TPM, ASE)", log::field("preference", "software"),
               log::field("provider_count", count));
  } else {
    TLOG_DEBUG(kTarget, "Digest providers ordered: balanced (currently hardware-first)", log::field("preference", "balanced"),
               log::field("provider_count", count));
  }
  AggregateBundleBuilder b;
  take(b.digest, r.digests, r.digest_ids, true);
  take(b.verifier, r.verifiers, r.verifier_ids, true);
  take(b.random, r.randoms, r.random_ids, true);
  take(b.hmac, r.hmacs, r.hmac_ids, false);
  take(b.rsa, r.rsas, r.rsa_ids, false);
  take(b.symmetric, r.symmetrics, r.symmetric_ids, false);
  take(b.key_agreement, r.key_agreements, r.key_agreement_ids, false);
  b.config = std::move(config);
  return b;
}

AggregateBundle AggregateBundleBuilder::build() && {
  AggregateBundle bundle;
  bundle.digest = aggregate_of<AggregateDigestProvider>(digest, "digest", config, observer);
  bundle.verifier = aggregate_of<AggregateVerifierProvider>(verifier, "verifier", config, observer);
  bundle.random = aggregate_of<AggregateRandomProvider>(random, "random", config, observer);
  if (!hmac.providers.empty()) bundle.hmac = aggregate_of<AggregateHmacProvider>(hmac, "hmac", config, observer);
  if (!rsa.providers.empty()) bundle.rsa = aggregate_of<AggregateRsaProvider>(rsa, "rsa", config, observer);
  if (!symmetric.providers.empty()) bundle.symmetric = aggregate_of<AggregateSymmetricProvider>(symmetric, "symmetric", config, observer);
  if (!key_agreement.providers.empty()) {
    bundle.key_agreement = aggregate_of<AggregateKeyAgreementProvider>(key_agreement, "kagree", config, observer);
  }
  return bundle;
}

foundation::Task<qnl_error::Result<AggregateBundle>> autowire_default_bundle(
    std::optional<AggregateConfig> config, std::shared_ptr<qnl_storage::KeyValueStore> store,
    std::optional<std::filesystem::path> key_storage_path, std::optional<std::filesystem::path> master_key_file) {
  auto registry = autowire_primitive_providers(std::move(store));
  if (registry.digests.empty() || registry.verifiers.empty() || registry.randoms.empty()) {
    co_return qnl_error::fail("no core providers available: digests/verifiers/randoms not configured");
  }
  AggregateConfig in_force = config ? std::move(*config) : default_aggregate_config();
  AggregateBundle bundle = AggregateBundleBuilder::from_registry(std::move(in_force), std::move(registry)).build();
  TLOG_INFO(kTarget, "initialized default aggregate bundle");
  auto building = new_aggregate_key_provider(std::move(key_storage_path), std::move(master_key_file));
  auto key_provider = co_await std::move(building);
  if (key_provider) {
    bundle.key_provider = std::move(*key_provider);
  } else {
    TLOG_WARN(kTarget, "aggregate key provider unavailable; continuing without", log::error(key_provider.error().message()));
  }
  co_return bundle;
}

}  // namespace qnl_agg_prov
