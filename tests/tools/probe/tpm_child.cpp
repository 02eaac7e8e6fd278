// Signing children from a shell: child-create makes one under a transient storage primary (RSA,
// owner hierarchy, SHA-256: the key providers' fixed parameters) and writes its blobs and PEM public
// key; child-sign loads it under the same primary and signs a digest.

#include "foundation/certificate.hpp"
#include "probe.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm/worker.hpp"
#include "tpm_common.hpp"

namespace probe {

namespace {

using namespace qnl_tpm;
namespace fs = std::filesystem;

// The policy option: "none", "cc-sign" or "pcr:<bank>:<i,j,...>".
struct PolicyChoice {
  enum class Kind { None, CommandCode, Pcr } kind = Kind::None;
  TpmPcrSelection pcrs;
};

qnl_error::Result<PolicyChoice> parse_policy(const std::optional<std::string>& text) {
  PolicyChoice c;
  if (!text || *text == "none") return c;
  if (*text == "cc-sign") {
    c.kind = PolicyChoice::Kind::CommandCode;
    return c;
  }
  if (text->rfind("pcr:", 0) != 0) return fail("unknown policy '" + *text + "' (none, cc-sign, pcr:<bank>:<i,j,...>)");
  auto pcrs = parse_pcr_selection(std::string_view(*text).substr(4));
  if (!pcrs) return std::unexpected(std::move(pcrs.error()));
  c.kind = PolicyChoice::Kind::Pcr;
  c.pcrs = *pcrs;
  return c;
}

std::optional<SecretBytes> pin_of(const Options& o) {
  if (auto pin = o.get("pin")) return SecretBytes(std::string_view(*pin));
  return std::nullopt;
}

KeyPolicy child_policy(const PolicyChoice& c, std::optional<SecretBytes> pin) {
  switch (c.kind) {
    case PolicyChoice::Kind::CommandCode:
      return {KeyPolicy::PolicyCommandCode{{TPM2_CC_Sign}, std::move(pin)}};
    case PolicyChoice::Kind::Pcr:
      return {KeyPolicy::PolicyPcr{c.pcrs, std::move(pin)}};
    case PolicyChoice::Kind::None:
      break;
  }
  if (pin) return {KeyPolicy::AuthValue{std::move(*pin)}};
  return {};
}

std::optional<SignAuth> sign_policy(const PolicyChoice& c, std::optional<SecretBytes> pin) {
  switch (c.kind) {
    case PolicyChoice::Kind::CommandCode:
      return SignAuth{SignAuth::PolicyCommandCode{std::move(pin)}};
    case PolicyChoice::Kind::Pcr:
      return SignAuth{SignAuth::PolicyPcr{c.pcrs, std::move(pin)}};
    case PolicyChoice::Kind::None:
      break;
  }
  if (pin) return SignAuth{SignAuth::AuthValue{std::move(*pin)}};
  return std::nullopt;
}

qnl_error::Result<void> child_create(const Options& o) {
  if (auto ok = o.only({"alg", "pin", "policy", "out"}); !ok) return ok;
  auto alg_text = o.required("alg");
  if (!alg_text) return std::unexpected(std::move(alg_text.error()));
  auto alg = foundation::signing_algorithm_from_text(*alg_text);
  if (!alg) return fail("unknown signing algorithm '" + *alg_text + "'");
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  auto policy = parse_policy(o.get("policy"));
  if (!policy) return std::unexpected(std::move(policy.error()));

  auto tpm = tpm_context_new();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  qnl_runtime::Runtime rt(1);
  auto primary = storage_primary(rt, *tpm);
  if (!primary) return std::unexpected(std::move(primary.error()));
  SigningChildRequest request;
  request.signing_alg = *alg;
  request.policy = child_policy(*policy, pin_of(o));
  auto created = expect<resp::SigningChildCreated>(rt, *tpm, cmd::CreateSigningChild{std::move(request), *primary},
                                                   "CreateSigningChild");
  if (!created) return std::unexpected(std::move(created.error()));
  auto blobs = marshal_tpm_key_blobs(created->value);
  if (!blobs) return std::unexpected(std::move(blobs.error()));
  auto spki = tpm_public_to_spki(created->value.out_public.value);
  if (!spki) return std::unexpected(std::move(spki.error()));

  const fs::path dir(*out);
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto text = [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  if (auto ok = write_file(dir / "key.priv", text(blobs->first)); !ok) return ok;
  if (auto ok = write_file(dir / "key.pub", text(blobs->second)); !ok) return ok;
  return write_file(dir / "key.pem", foundation::pem_encode("PUBLIC KEY", spki->der));
}

qnl_error::Result<void> child_sign(const Options& o) {
  if (auto ok = o.only({"dir", "pin", "policy", "digest", "out", "alg"}); !ok) return ok;
  auto dir = o.required("dir");
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto digest_file = o.required("digest");
  if (!digest_file) return std::unexpected(std::move(digest_file.error()));
  auto out = o.required("out");
  if (!out) return std::unexpected(std::move(out.error()));
  auto policy = parse_policy(o.get("policy"));
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto priv = read_file(fs::path(*dir) / "key.priv");
  if (!priv) return std::unexpected(std::move(priv.error()));
  auto pub = read_file(fs::path(*dir) / "key.pub");
  if (!pub) return std::unexpected(std::move(pub.error()));
  auto blob = parse_tpm_key_blobs(*priv, *pub);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto digest = read_file(*digest_file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // The key's own scheme decides the signing algorithm unless --alg names one.
  const bool ecc = blob->out_public.value.type == TPM2_ALG_ECC;
  SignatureAlgorithm alg = ecc ? SignatureAlgorithm::EcdsaWithSha256 : SignatureAlgorithm::RsaWithSha256;
  if (auto a = o.get("alg")) {
    auto named = foundation::signing_algorithm_from_text(*a);
    if (!named) return fail("unknown signing algorithm '" + *a + "'");
    alg = *named;
  }

  auto tpm = tpm_context_new();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  qnl_runtime::Runtime rt(1);
  auto primary = storage_primary(rt, *tpm);
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto key = expect<resp::ObjectLoaded>(rt, *tpm, cmd::LoadObject{*blob, *primary}, "LoadObject");
  if (!key) return std::unexpected(std::move(key.error()));
  auto signature = expect<resp::Signature>(
      rt, *tpm, cmd::SignDigest{sign_policy(*policy, pin_of(o)), std::move(*digest), key->value, alg}, "SignDigest");
  if (!signature) return std::unexpected(std::move(signature.error()));
  const Bytes& s = signature->value;
  return write_file(*out, std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

const Registration kCreate{"child-create",
                           "--alg ecdsa-sha256|rsa256 [--pin TEXT] [--policy none|cc-sign|pcr:<bank>:<i,j,...>] --out DIR",
                           &child_create};
const Registration kSign{"child-sign",
                         "--dir DIR [--pin TEXT] [--policy none|cc-sign|pcr:<bank>:<i,j,...>] --digest FILE --out FILE",
                         &child_sign};

}  // namespace

}  // namespace probe
