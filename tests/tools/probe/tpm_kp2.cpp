// The second-generation TPM key provider from a shell: kp2-create makes a key in a store file and
// prints its URI (the PEM public key goes to DIR/key.pem); kp2-sign signs a file with a stored key
// (DER for ECDSA, the bare signature for RSA); kp2-import imports TPM key blobs and prints the URI;
// kp2-aes-put and kp2-aes-get seal and unseal an AES key beside a key (exit status 3: none sealed);
// kp2-attest writes each artifact's data to DIR/<kind>.json, its attributes to
// DIR/<kind>.attributes.json.

#include <cstdlib>
#include <iostream>

#include "foundation/certificate.hpp"
#include "foundation/public_key.hpp"
#include "probe.hpp"
#include "provider_sign.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_writer.hpp"
#include "tpm_common.hpp"

namespace probe {

namespace {

namespace fs = std::filesystem;
using foundation::KeyOperation;

qnl_error::Result<std::shared_ptr<qnl_tpm_prov::TpmKeyProvider2>> open_provider(qnl_runtime::Runtime& rt,
                                                                                const std::string& store_path) {
  auto store = rt.block_on(qnl_storage::open_kv_storage(fs::path(store_path)));
  if (!store) return std::unexpected(std::move(store.error()));
  return qnl_tpm_prov::new_tpm_key_provider_v2(*store);
}

qnl_error::Result<std::vector<KeyOperation>> parse_ops(const std::string& text) {
  std::vector<KeyOperation> ops;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string name = text.substr(start, end - start);
    bool found = false;
    for (auto op : {KeyOperation::Sign, KeyOperation::Decrypt, KeyOperation::Derive, KeyOperation::Attest,
                    KeyOperation::All}) {
      if (foundation::debug_name(op) == name) {
        ops.push_back(op);
        found = true;
      }
    }
    if (!found) return fail("unknown operation '" + name + "' (sign, decrypt, derive, attest, all)");
    start = end + 1;
  }
  return ops;
}

qnl_error::Result<std::vector<std::uint8_t>> parse_pcrs(const std::string& text) {
  std::vector<std::uint8_t> pcrs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string n = text.substr(start, end - start);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) > 255) {
      return fail("invalid PCR index '" + n + "'");
    }
    pcrs.push_back(static_cast<std::uint8_t>(std::stoi(n)));
    start = end + 1;
  }
  return pcrs;
}

qnl_error::Result<void> kp2_create(const Options& o) {
  if (auto ok = o.only({"store", "type", "pin", "ops", "pcrs", "strategy", "out"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto type_text = o.required("type");
  if (!type_text) return std::unexpected(std::move(type_text.error()));
  auto type = foundation::key_type_from_text(*type_text);
  if (!type) return fail("unknown key type '" + *type_text + "'");
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));

  foundation::CreateKeyRequest request;
  request.key_type = *type;
  const bool with_pin = o.get("pin").has_value();
  if (with_pin) request.usage_policy = foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::External);
  if (auto strategy = o.get("strategy")) {
    request.extensions = std::vector<foundation::KeyExtension>{
        {std::string(foundation::kTpmPrimaryStrategyExtension), qnl_wire::JsonValue::Object{{"strategy", *strategy}}, false}};
  }
  std::optional<foundation::AuthorizationPolicy> policy;
  auto ops = o.get("ops");
  auto pcrs = o.get("pcrs");
  if (ops || pcrs) {
    policy = foundation::authorization_policy_from_usage(request.usage_policy);
    if (ops) {
      auto parsed = parse_ops(*ops);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      policy->operation_restrictions = std::move(*parsed);
    }
    if (pcrs) {
      auto parsed = parse_pcrs(*pcrs);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      policy->platform_state = foundation::PlatformStateBinding{std::move(*parsed), false, {}};
    }
  }

  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto created = rt.block_on((*provider)->create_key(std::move(request), secrets_of(o), std::move(policy), std::nullopt));
  if (!created) return fail(to_string(created.error()));
  std::error_code ec;
  fs::create_directories(*out, ec);
  const auto spki = foundation::public_key_to_spki_der(created->info.public_key);
  if (auto ok = write_file(fs::path(*out) / "key.pem", foundation::pem_encode("PUBLIC KEY", spki)); !ok) return ok;
  std::cout << created->info.key_id << "\n";
  return {};
}

qnl_error::Result<void> kp2_sign(const Options& o) { return sign_with_provider(o, &open_provider); }

qnl_error::Result<void> kp2_import(const Options& o) {
  if (auto ok = o.only({"store", "pub", "priv", "type", "persistent-handle", "label", "attr"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto type_text = o.required("type");
  if (!type_text) return std::unexpected(std::move(type_text.error()));
  auto type = foundation::key_type_from_text(*type_text);
  if (!type) return fail("unknown key type '" + *type_text + "'");
  foundation::ImportKeyRequest request;
  request.key_type = *type;
  if (auto pub = o.get("pub")) {
    auto bytes = read_file(*pub);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    request.key_material_public = std::move(*bytes);
  }
  if (auto priv = o.get("priv")) {
    auto bytes = read_file(*priv);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    request.key_material_private = foundation::SecretBytes::take(std::move(*bytes));
  }
  request.label = o.get("label");
  if (auto handle = o.get("persistent-handle")) request.attributes.insert("tpm.persistent_handle", *handle);
  for (const auto& attr : o.all("attr")) {
    const auto eq = attr.find('=');
    if (eq == std::string::npos) return fail("--attr takes NAME=VALUE, got '" + attr + "'");
    request.attributes.insert(attr.substr(0, eq), attr.substr(eq + 1));
  }
  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto imported = rt.block_on((*provider)->import_key(std::move(request)));
  if (!imported) return fail(to_string(imported.error()));
  std::cout << imported->key_id << "\n";
  return {};
}

qnl_error::Result<void> kp2_aes_put(const Options& o) {
  if (auto ok = o.only({"store", "key", "alg", "in"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto key = o.required("key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto alg = o.required("alg");
  if (!alg) return std::unexpected(std::move(alg.error()));
  if (*alg != "aes128" && *alg != "aes256") return fail("unknown algorithm '" + *alg + "' (aes128, aes256)");
  auto in = o.required("in");
  if (!in) return std::unexpected(std::move(in.error()));
  auto material = read_file(*in);
  if (!material) return std::unexpected(std::move(material.error()));
  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  const auto type = *alg == "aes128" ? foundation::SymmetricKeyType::Aes128 : foundation::SymmetricKeyType::Aes256;
  auto put = rt.block_on((*provider)->put_symmetric_key(*key, type, foundation::SecretBytes::take(std::move(*material))));
  if (!put) return fail(to_string(put.error()));
  return {};
}

qnl_error::Result<void> kp2_aes_get(const Options& o) {
  if (auto ok = o.only({"store", "key", "out"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto key = o.required("key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto got = rt.block_on((*provider)->get_symmetric_key(*key, foundation::SymmetricKeyType::Aes256));
  if (!got) return fail(to_string(got.error()));
  if (!*got) {
    std::cerr << "the key carries no sealed AES key\n";
    std::exit(3);
  }
  const auto& bytes = **got;
  return write_file(*out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

qnl_error::Result<void> kp2_attest(const Options& o) {
  if (auto ok = o.only({"store", "key", "pcrs", "nonce", "values", "out"}); !ok) return ok;
  auto store = o.required("store");
  if (!store) return std::unexpected(std::move(store.error()));
  auto key = o.required("key");
  if (!key) return std::unexpected(std::move(key.error()));
  auto pcrs = o.required("pcrs");
  if (!pcrs) return std::unexpected(std::move(pcrs.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  const auto colon = pcrs->find(':');
  if (colon == std::string::npos) return fail("--pcrs takes <bank>:<i,j,...>");
  auto bank = foundation::digest_algorithm_from_text(pcrs->substr(0, colon));
  if (!bank) return fail("unknown bank '" + pcrs->substr(0, colon) + "'");
  auto indices = parse_pcrs(pcrs->substr(colon + 1));
  if (!indices) return std::unexpected(std::move(indices.error()));
  foundation::AttestationRequest request;
  request.items.push_back(foundation::TpmQuoteRequest{std::vector<std::uint32_t>(indices->begin(), indices->end()),
                                                      o.get("values").has_value(), false, *bank});
  if (auto nonce = o.get("nonce")) {
    auto bytes = qnl_wire::hex_decode(*nonce);
    if (!bytes) return fail("--nonce: " + bytes.error());
    request.nonce = std::move(*bytes);
  }
  qnl_runtime::Runtime rt(1);
  auto provider = open_provider(rt, *store);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto evidence = rt.block_on((*provider)->attest(*key, std::move(request)));
  if (!evidence) return fail(to_string(evidence.error()));
  std::error_code ec;
  fs::create_directories(*out, ec);
  for (const auto& a : evidence->artifacts) {
    const auto& data = a.attestation.data;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto ok = write_file(fs::path(*out) / (a.kind + ".json"), text); !ok) return ok;
    if (a.parsed) {
      if (auto ok = write_file(fs::path(*out) / (a.kind + ".attributes.json"), qnl_wire::to_json_text(*a.parsed)); !ok) {
        return ok;
      }
    }
  }
  return {};
}

const Registration kCreate{"kp2-create",
                           "--store FILE --type p256|p384|rsa2048|rsa4096 [--pin TEXT] "
                           "[--ops sign,decrypt,derive,attest,all] [--pcrs i,j,...] [--strategy TEXT] --out DIR",
                           &kp2_create};
const Registration kSign{"kp2-sign", "--store FILE --key URI --alg NAME [--pin TEXT] --in FILE --out FILE", &kp2_sign};
const Registration kImport{"kp2-import",
                           "--store FILE --pub FILE --priv FILE --type p256|p384|rsa2048|rsa4096 "
                           "[--persistent-handle TEXT] [--label TEXT] [--attr NAME=VALUE ...]",
                           &kp2_import};
const Registration kAesPut{"kp2-aes-put", "--store FILE --key URI --alg aes128|aes256 --in FILE", &kp2_aes_put};
const Registration kAesGet{"kp2-aes-get", "--store FILE --key URI --out FILE", &kp2_aes_get};
const Registration kAttest{"kp2-attest", "--store FILE --key URI --pcrs <bank>:<i,j,...> [--nonce HEX] [--values] --out DIR",
                           &kp2_attest};

}  // namespace

}  // namespace probe
