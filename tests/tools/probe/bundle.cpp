// The primitive-provider bundle from a shell: bundle wires it as the enrollment flow does (no
// configuration unless --digest-order is given, no store; TARNU_TPM_TCTI for the TPM) and prints
// one line per aggregate, "<kind word>: <names joined by ', '>", then whether the first-generation
// aggregate key provider is present; bundle-digest prints the digest aggregate's digest of a file
// in lower-case hexadecimal.

#include <iostream>

#include "probe.hpp"
#include "qnl_agg_prov/bundle.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace probe {

namespace {

qnl_error::Result<qnl_agg_prov::AggregateBundle> wire(qnl_runtime::Runtime& rt, std::optional<qnl_agg_prov::AggregateConfig> config) {
  return rt.block_on(qnl_agg_prov::autowire_default_bundle(std::move(config), nullptr));
}

template <class A>
void print(const char* word, const std::shared_ptr<const A>& aggregate) {
  if (!aggregate) return;
  std::cout << word << ": ";
  for (std::size_t i = 0; i < aggregate->names.size(); ++i) std::cout << (i ? ", " : "") << aggregate->names[i];
  std::cout << "\n";
}

qnl_error::Result<void> bundle(const Options& o) {
  if (auto ok = o.only({"digest-order"}); !ok) return ok;
  std::optional<qnl_agg_prov::AggregateConfig> config;
  if (auto order = o.get("digest-order")) {
    if (order->empty() || order->size() > 3 || order->find_first_not_of("0123456789") != std::string::npos || std::stoi(*order) > 255) {
      return qnl_error::fail("invalid digest order '" + *order + "'");
    }
    config = qnl_agg_prov::default_aggregate_config();
    config->digest_order = static_cast<std::uint8_t>(std::stoi(*order));
  }
  qnl_runtime::Runtime rt(1);
  auto b = wire(rt, std::move(config));
  if (!b) return std::unexpected(std::move(b.error()));
  print("digest", b->digest);
  print("verifier", b->verifier);
  print("random", b->random);
  print("hmac", b->hmac);
  print("rsa", b->rsa);
  print("symmetric", b->symmetric);
  print("kagree", b->key_agreement);
  std::cout << "key_provider: " << (b->key_provider ? "present" : "absent") << "\n";
  return {};
}

qnl_error::Result<void> bundle_digest(const Options& o) {
  if (auto ok = o.only({"alg", "in"}); !ok) return ok;
  auto alg_text = o.required("alg");
  if (!alg_text) return std::unexpected(std::move(alg_text.error()));
  auto alg = foundation::digest_algorithm_from_text(*alg_text);
  if (!alg) return qnl_error::fail("unknown digest algorithm '" + *alg_text + "'");
  auto in = o.required("in");
  if (!in) return std::unexpected(std::move(in.error()));
  auto data = read_file(*in);
  if (!data) return std::unexpected(std::move(data.error()));
  qnl_runtime::Runtime rt(1);
  auto b = wire(rt, std::nullopt);
  if (!b) return std::unexpected(std::move(b.error()));
  auto d = rt.block_on(b->digest->digest(*alg, *data));
  if (!d) return qnl_error::fail(to_string(d.error()));
  std::cout << qnl_wire::hex_encode(d->bytes) << "\n";
  return {};
}

const Registration kBundle{"bundle", "[--digest-order N]", &bundle};
const Registration kBundleDigest{"bundle-digest", "--alg NAME --in FILE", &bundle_digest};

}  // namespace

}  // namespace probe
