#pragma once
// A scripted TPM for the key provider's tests: every command the provider sends gets a plausible
// answer (a P-256 key made with OpenSSL for new keys, DER signatures, primaries, bundles), any
// command can be answered otherwise by name, and the test sees the commands in order, what was
// loaded and what was flushed.

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qnl_tpm/pcr.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/response.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "support.hpp"

namespace tpm_prov_test {

// The public area of a P-256 ECDSA signing key (a fresh OpenSSL point).
inline qnl_tpm::TpmPublic p256_public() {
  qnl_tpm::TpmPublic pub;
  TPMT_PUBLIC& p = pub.value;
  p.type = TPM2_ALG_ECC;
  p.nameAlg = TPM2_ALG_SHA256;
  p.objectAttributes = TPMA_OBJECT_SIGN_ENCRYPT | TPMA_OBJECT_USERWITHAUTH | TPMA_OBJECT_FIXEDTPM |
                       TPMA_OBJECT_FIXEDPARENT | TPMA_OBJECT_SENSITIVEDATAORIGIN;
  p.parameters.eccDetail.symmetric.algorithm = TPM2_ALG_NULL;
  p.parameters.eccDetail.scheme.scheme = TPM2_ALG_ECDSA;
  p.parameters.eccDetail.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  p.parameters.eccDetail.curveID = TPM2_ECC_NIST_P256;
  p.parameters.eccDetail.kdf.scheme = TPM2_ALG_NULL;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key, "qx", &x);
  EVP_PKEY_get_bn_param(key, "qy", &y);
  p.unique.ecc.x.size = 32;
  p.unique.ecc.y.size = 32;
  BN_bn2binpad(x, p.unique.ecc.x.buffer, 32);
  BN_bn2binpad(y, p.unique.ecc.y.buffer, 32);
  BN_free(x);
  BN_free(y);
  EVP_PKEY_free(key);
  return pub;
}

// A DER ECDSA signature of plausible shape (not a valid one).
inline foundation::Bytes der_signature() {
  foundation::Bytes sig{0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};
  return sig;
}

inline qnl_tpm::TpmName name_of(std::uint8_t fill) {
  qnl_tpm::TpmName n;
  n.value.size = 34;
  n.value.name[0] = 0x00;
  n.value.name[1] = 0x0b;
  for (int i = 2; i < 34; ++i) n.value.name[i] = fill;
  return n;
}

class FakeTpm {
 public:
  using Answer = std::function<qnl_tpm::TpmReply(qnl_tpm::TpmWorkerCommand&)>;

  FakeTpm() : worker_([this](qnl_tpm::TpmWorkerCommand& c) { return answer(c); }) {}

  // Answers the commands named `command` with `a` from now on.
  void on(const std::string& command, Answer a) {
    std::lock_guard l(m_);
    overrides_[command] = std::move(a);
  }
  const qnl_tpm_prov::TpmServiceRecord& record() { return worker_.record; }
  std::vector<std::string> sent() { return worker_.names(); }
  void clear() {
    std::lock_guard l(m_);
    worker_.sent.clear();
    requests_.clear();
    loaded_.clear();
    flushed_.clear();
    counter_ = 0;
  }
  // The handles loaded (objects, primaries, attestation keys) that were not flushed since.
  std::set<std::uint32_t> still_loaded() {
    std::lock_guard l(m_);
    std::set<std::uint32_t> left = loaded_;
    for (auto h : flushed_) left.erase(h);
    return left;
  }
  std::vector<std::uint32_t> flush_order() {
    std::lock_guard l(m_);
    return flushed_;
  }
  // The commands themselves, moved out as they were sent.
  template <class T>
  std::vector<T> requests() {
    std::lock_guard l(m_);
    std::vector<T> out;
    for (auto& r : requests_) {
      if (auto* c = std::get_if<T>(&r)) out.push_back(std::move(*c));
    }
    return out;
  }

  static constexpr std::uint32_t kPersistentSrk = 0x81000001;
  static constexpr std::uint32_t kTransientPrimary = 0x80ff0000;

  bool persistent_srk = true;  // CheckPersistent finds the SRK

 private:
  // Answers, then keeps the command (after the answer: an answer may take parts of it).
  qnl_tpm::TpmReply answer(qnl_tpm::TpmWorkerCommand& c) {
    Answer a;
    {
      std::lock_guard l(m_);
      if (auto it = overrides_.find(std::string(qnl_tpm::name(c))); it != overrides_.end()) a = it->second;
    }
    qnl_tpm::TpmReply reply = a ? remember(a(c)) : builtin(c);
    std::lock_guard l(m_);
    requests_.push_back(copy(c));
    return reply;
  }

  qnl_tpm::TpmReply builtin(qnl_tpm::TpmWorkerCommand& c) {
    namespace cmd = qnl_tpm::cmd;
    namespace resp = qnl_tpm::resp;
    const std::string name(qnl_tpm::name(c));
    if (std::holds_alternative<cmd::CheckPersistent>(c)) {
      if (!persistent_srk) return resp::PersistentNotFound{qnl_error::Error("no object at 0x81000001")};
      return resp::PersistentExists{qnl_tpm::KeyHandle{kPersistentSrk}, qnl_tpm::TpmPublic{}, name_of(1)};
    }
    if (std::holds_alternative<cmd::CreatePrimary>(c)) {
      return remember(resp::PrimaryCreated{qnl_tpm::TpmPrimary{qnl_tpm::KeyHandle{kTransientPrimary}, {}, name_of(2)}});
    }
    if (auto* p = std::get_if<cmd::ComputePolicyCommandCodeDigest>(&c)) {
      foundation::SecretBytes d(32);
      d.data()[0] = static_cast<std::uint8_t>(p->commands.at(0));
      d.data()[1] = p->auth_value ? 1 : 0;
      return resp::PolicyDigest{std::move(d)};
    }
    if (std::holds_alternative<cmd::CreateSigningChild>(c)) {
      return resp::SigningChildCreated{qnl_tpm::TpmObjectBlob{foundation::SecretBytes(std::string_view("wrapped")), p256_public()}};
    }
    if (std::holds_alternative<cmd::LoadObject>(c)) return remember(resp::ObjectLoaded{qnl_tpm::KeyHandle{next_handle()}});
    if (std::holds_alternative<cmd::ReadPublicName>(c)) return resp::ReadPublicName{p256_public(), name_of(3)};
    if (auto* f = std::get_if<cmd::FlushObject>(&c)) {
      std::lock_guard l(m_);
      flushed_.push_back(f->handle.value);
      return resp::Flushed{};
    }
    if (std::holds_alternative<cmd::CreateAk>(c)) return remember(resp::AkCreated{qnl_tpm::KeyHandle{next_handle()}, {}});
    if (auto* r = std::get_if<cmd::RandomBytes>(&c)) return resp::RandomBytes{foundation::Bytes(r->count, 0x5a)};
    if (std::holds_alternative<cmd::Certify>(c)) {
      qnl_tpm::CertifyBundle b;
      b.attestation.value.size = 3;
      b.attestation.value.attestationData[0] = 0xff;
      b.signature.value.sigAlg = TPM2_ALG_RSASSA;
      b.signature.value.signature.rsassa.hash = TPM2_ALG_SHA256;
      b.certified_name = name_of(3);
      b.object_spki = {0x30, 0x00};
      b.ak_name = name_of(4);
      return resp::CertifyBundle{std::move(b)};
    }
    if (auto* h = std::get_if<cmd::ComputeHash>(&c)) {
      return resp::DigestBytes{foundation::Bytes(foundation::digest_output_size(h->algorithm), 0x11)};
    }
    if (std::holds_alternative<cmd::SignDigest>(c)) return resp::Signature{der_signature()};
    if (auto* q = std::get_if<cmd::Quote>(&c)) {
      qnl_tpm::QuoteBundle b;
      b.attestation.value.size = 2;
      b.attestation.value.attestationData[0] = 0xaa;
      b.signature.value.sigAlg = TPM2_ALG_RSASSA;
      b.signature.value.signature.rsassa.hash = TPM2_ALG_SHA256;
      b.pcr_selection = q->pcr_selection;
      b.ak_name = name_of(4);
      b.ak_attributes = 0x00050072;
      return resp::QuoteBundle{std::move(b)};
    }
    if (auto* r = std::get_if<cmd::ReadPcrs>(&c)) {
      std::vector<qnl_tpm::PcrValue> values;
      for (auto pcr : qnl_tpm::selected_pcrs(r->pcr_selection.value.pcrSelections[0])) {
        values.push_back(qnl_tpm::PcrValue{pcr, foundation::Bytes(32, static_cast<std::uint8_t>(pcr))});
      }
      return resp::PcrRead{1, std::move(values)};
    }
    // The scripted "sealing" keeps the data as the sealed object's private part.
    if (auto* s = std::get_if<cmd::SealDataObject>(&c)) {
      return resp::Sealed{qnl_tpm::TpmObjectBlob{s->data.clone(), p256_public()}};
    }
    if (auto* u = std::get_if<cmd::UnsealDataObject>(&c)) {
      const auto v = u->blob.out_private.view();
      return resp::Unsealed{foundation::Bytes(v.begin(), v.end())};
    }
    return fail("no scripted answer for " + name);
  }

  // Notes the handle of a reply that loads something.
  qnl_tpm::TpmReply remember(qnl_tpm::TpmReply r) {
    if (!r) return r;
    std::lock_guard l(m_);
    if (auto* o = std::get_if<qnl_tpm::resp::ObjectLoaded>(&*r)) loaded_.insert(o->value.value);
    if (auto* p = std::get_if<qnl_tpm::resp::PrimaryCreated>(&*r)) loaded_.insert(p->value.handle.value);
    if (auto* a = std::get_if<qnl_tpm::resp::AkCreated>(&*r)) loaded_.insert(a->handle.value);
    return r;
  }

  static qnl_tpm::TpmWorkerCommand copy(qnl_tpm::TpmWorkerCommand& c) {
    return std::visit([](auto& v) -> qnl_tpm::TpmWorkerCommand { return clone(v); }, c);
  }
  template <class T>
  static T clone(T& v) {
    if constexpr (std::is_copy_constructible_v<T>) {
      return v;
    } else {
      return std::move(v);  // commands holding a policy branch are taken once answered
    }
  }

  std::uint32_t next_handle() {
    std::lock_guard l(m_);
    return 0x80000001 + counter_++;
  }

  std::mutex m_;
  std::map<std::string, Answer> overrides_;
  std::vector<qnl_tpm::TpmWorkerCommand> requests_;
  std::set<std::uint32_t> loaded_;
  std::vector<std::uint32_t> flushed_;
  std::uint32_t counter_ = 0;
  Scripted worker_;
};

// A provider over the scripted TPM and a store file, with stored records made to order.
struct ProviderFixture {
  FakeTpm tpm;
  StoreFile store;
  std::shared_ptr<qnl_tpm_prov::TpmKeyProvider2> provider =
      std::make_shared<qnl_tpm_prov::TpmKeyProvider2>(tpm.record(), store.store);
  int counter = 0;

  foundation::KeyProviderResult<foundation::CreateKeyResult> create(
      foundation::CreateKeyRequest request, foundation::UsageSecrets secrets = {},
      std::optional<foundation::AuthorizationPolicy> policy = {}) {
    return await(provider->create_key(std::move(request), std::move(secrets), std::move(policy), std::nullopt));
  }
  foundation::KeyProviderResult<foundation::Signature> sign(
      const std::string& key, const foundation::UsageSecrets& secrets,
      foundation::SigningAlgorithm alg = foundation::SigningAlgorithm::EcdsaWithSha256) {
    const foundation::Bytes message = bytes_of("hello");
    return await(provider->sign(key, secrets, alg, message));
  }
  std::optional<qnl_tpm_prov::TpmKeyRecord> record_of(const std::string& uri) {
    auto id = qnl_tpm_prov::parse_tpm_key_uri(uri);
    if (!id) return std::nullopt;
    auto text = raw(qnl_tpm_prov::tpm_key_record_key(*id));
    if (!text) return std::nullopt;
    auto r = qnl_tpm_prov::parse_tpm_key_record(*text);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<std::string> raw(const std::string& key) {
    auto text = await(store.store->get_string(key));
    if (!text) return std::nullopt;
    return *text;
  }
  // Writes the record of a P-256 key of the scripted TPM (with certification evidence) and answers
  // its URI, naming the SRK unless `srk` is false.
  std::string stored_key(std::function<void(qnl_tpm_prov::TpmKeyRecord&)> change = {}, bool srk = true) {
    auto blobs = qnl_tpm::marshal_tpm_key_blobs(
        qnl_tpm::TpmObjectBlob{foundation::SecretBytes(std::string_view("wrapped")), p256_public()});
    qnl_tpm_prov::TpmKeyRecord r;
    r.id_hex = "ab" + std::to_string(counter++);
    r.out_priv_b64 = qnl_wire::base64url_encode(blobs->first);
    r.out_pub_b64 = qnl_wire::base64url_encode(blobs->second);
    r.attestation_data_b64 = qnl_wire::base64url_encode(bytes_of(R"({"attest":"AA"})"));
    if (change) change(r);
    EXPECT_TRUE(await(qnl_tpm_prov::write_tpm_key_record(*store.store, r.id_hex, r)));
    auto primary = srk ? std::optional(qnl_tpm_prov::PersistentSlot::well_known_srk()) : std::nullopt;
    return qnl_tpm_prov::tpm_key_uri(r.id_hex, primary)->text();
  }
};

}  // namespace tpm_prov_test
