#pragma once
// What the key-provider commands of tarnu-probe share: the caller's PIN option, and signing a file
// with a stored key ("--store FILE --key URI --alg NAME [--pin TEXT] --in FILE --out FILE"), the
// signature written DER for ECDSA and bare for RSA.

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "probe.hpp"
#include "qnl_runtime/runtime.hpp"
#include "tpm_common.hpp"

namespace probe {

inline foundation::UsageSecrets secrets_of(const Options& o) {
  if (auto pin = o.get("pin")) return foundation::UsageSecrets::pin(foundation::SecretBytes(std::string_view(*pin)));
  return foundation::UsageSecrets::none();
}

// `open(runtime, store path)` gives the provider (a shared handle) or the error.
template <class Open>
qnl_error::Result<void> sign_with_provider(const Options& o, Open open) {
  if (auto ok = o.only({"store", "key", "alg", "pin", "in", "out"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto key = o.required("key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto alg_text = o.required("alg");
  if (!alg_text) return std::unexpected(std::move(alg_text.error()));
  auto alg = foundation::signing_algorithm_from_text(*alg_text);
  if (!alg) return fail("unknown signing algorithm '" + *alg_text + "'");
  auto in = o.required("in");
  if (!in) return std::unexpected(std::move(in.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  auto message = read_file(*in);
  if (!message) return std::unexpected(std::move(message.error()));

  qnl_runtime::Runtime rt(1);
  auto provider = open(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  const auto secrets = secrets_of(o);
  auto signature = rt.block_on((*provider)->sign(*key, secrets, *alg, *message));
  if (!signature) return fail(to_string(signature.error()));
  const auto bytes = foundation::signature_to_der_bytes(*signature);
  return write_file(*out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace probe
