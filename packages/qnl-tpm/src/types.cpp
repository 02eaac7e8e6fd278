#include "qnl_tpm/types.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "qnl_tpm/diagnostic.hpp"

namespace qnl_tpm {

namespace {

void bytes(DiagWriter& w, std::span<const std::uint8_t> b) {
  auto s = w.list();
  for (auto x : b) s.entry(x);
  s.finish();
}

template <class T2B>
std::span<const std::uint8_t> sized(const T2B& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.buffer), std::min<std::size_t>(b.size, sizeof(b.buffer))};
}

std::span<const std::uint8_t> sized(const TPM2B_NAME& b) {
  return {b.name, std::min<std::size_t>(b.size, sizeof(b.name))};
}

void alg(DiagWriter& w, std::uint16_t id) {
  if (auto n = tpm_algorithm_name(id)) {
    w.raw(*n);
  } else {
    w.tuple("Alg").entry(id).finish();
  }
}

struct AlgId {
  std::uint16_t id;
};
void render(DiagWriter& w, AlgId a) { alg(w, a.id); }

struct ByteView {
  std::span<const std::uint8_t> b;
};
void render(DiagWriter& w, ByteView v) { bytes(w, v.b); }

constexpr std::array<std::pair<EkCertificateIndex, std::string_view>, 8> kEkNames = {{
    {EkCertificateIndex::EkRsa2048, "EkRsa2048"},
    {EkCertificateIndex::EkEccNistP256, "EkEccNistP256"},
    {EkCertificateIndex::EkEccNistP384, "EkEccNistP384"},
    {EkCertificateIndex::EkEccNistP521, "EkEccNistP521"},
    {EkCertificateIndex::EkEccBrainpoolP256r1, "EkEccBrainpoolP256r1"},
    {EkCertificateIndex::EkEccBrainpoolP384r1, "EkEccBrainpoolP384r1"},
    {EkCertificateIndex::EkEccBrainpoolP512r1, "EkEccBrainpoolP512r1"},
    {EkCertificateIndex::PlatformCertificate, "PlatformCertificate"},
}};
constexpr std::array<std::uint32_t, 7> kEkHandles = {0x81010001, 0x81010002, 0x81010003, 0x81010004,
                                                     0x81010005, 0x81010006, 0x81010007};
}  // namespace

void render(DiagWriter& w, KeyHandle h) { w.record("KeyHandle").field("value", h.value).finish(); }

void render(DiagWriter& w, const TpmPublic& v) {
  const TPMT_PUBLIC& p = v.value;
  auto r = w.record("Public");
  r.field("type", AlgId{p.type})
      .field("name_alg", AlgId{p.nameAlg})
      .field("object_attributes", static_cast<std::uint32_t>(p.objectAttributes))
      .field("auth_policy", ByteView{sized(p.authPolicy)});
  switch (p.type) {
    case TPM2_ALG_RSA:
      r.field("key_bits", static_cast<std::uint16_t>(p.parameters.rsaDetail.keyBits))
          .field("unique", ByteView{sized(p.unique.rsa)});
      break;
    case TPM2_ALG_ECC:
      r.field("curve", EccCurve{p.parameters.eccDetail.curveID})
          .field("x", ByteView{sized(p.unique.ecc.x)})
          .field("y", ByteView{sized(p.unique.ecc.y)});
      break;
    case TPM2_ALG_KEYEDHASH:
      r.field("unique", ByteView{sized(p.unique.keyedHash)});
      break;
    case TPM2_ALG_SYMCIPHER:
      r.field("unique", ByteView{sized(p.unique.sym)});
      break;
    default:
      break;
  }
  r.finish();
}

void render(DiagWriter& w, const TpmName& v) { w.tuple("Name").entry(ByteView{sized(v.value)}).finish(); }

void render(DiagWriter& w, const TpmSignature& v) {
  const TPMT_SIGNATURE& s = v.value;
  auto r = w.record("Signature");
  r.field("sig_alg", AlgId{s.sigAlg});
  switch (s.sigAlg) {
    case TPM2_ALG_RSASSA:
    case TPM2_ALG_RSAPSS:
      r.field("hash", AlgId{s.signature.rsassa.hash}).field("sig", ByteView{sized(s.signature.rsassa.sig)});
      break;
    case TPM2_ALG_ECDSA:
    case TPM2_ALG_ECDAA:
    case TPM2_ALG_SM2:
    case TPM2_ALG_ECSCHNORR:
      r.field("hash", AlgId{s.signature.ecdsa.hash})
          .field("r", ByteView{sized(s.signature.ecdsa.signatureR)})
          .field("s", ByteView{sized(s.signature.ecdsa.signatureS)});
      break;
    case TPM2_ALG_HMAC:
      r.field("hash", AlgId{s.signature.hmac.hashAlg});
      break;
    default:
      break;
  }
  r.finish();
}

void render(DiagWriter& w, const TpmEccPoint&) {
  w.record("EccPoint").field_with("x", [](DiagWriter& d) { d.secret(); }).field_with("y", [](DiagWriter& d) {
    d.secret();
  }).finish();
}

void render(DiagWriter& w, const TpmPcrSelection& v) {
  const TPML_PCR_SELECTION& l = v.value;
  auto list = w.list();
  for (std::uint32_t i = 0; i < l.count && i < TPM2_NUM_PCR_BANKS; ++i) {
    const auto& sel = l.pcrSelections[i];
    std::vector<std::uint32_t> pcrs;
    for (std::uint32_t b = 0; b < sel.sizeofSelect && b < TPM2_PCR_SELECT_MAX; ++b) {
      for (std::uint32_t bit = 0; bit < 8; ++bit) {
        if (sel.pcrSelect[b] & (1u << bit)) pcrs.push_back(b * 8 + bit);
      }
    }
    list.entry_with([&](DiagWriter& d) {
      d.record("PcrSelection").field("hash", AlgId{sel.hash}).field("pcrs", pcrs).finish();
    });
  }
  list.finish();
}

void render(DiagWriter& w, const TpmAttest& v) {
  std::span<const std::uint8_t> b(v.value.attestationData,
                                  std::min<std::size_t>(v.value.size, sizeof(v.value.attestationData)));
  w.tuple("Attest").entry(ByteView{b}).finish();
}

void render(DiagWriter& w, const PolicySession& v) {
  std::string_view kind = v.session_type == TPM2_SE_TRIAL ? "Trial" : v.session_type == TPM2_SE_HMAC ? "Hmac" : "Policy";
  w.record("PolicySession").field("handle", v.handle).field_with("session_type", [&](DiagWriter& d) {
    d.raw(kind);
  }).finish();
}

void render(DiagWriter& w, const SubjectPublicKeyInfo& v) { w.tuple("SubjectPublicKeyInfo").entry(v.der).finish(); }

void render(DiagWriter& w, EccCurve c) {
  switch (c.id) {
    case 0x0001: w.raw("NistP192"); return;
    case 0x0002: w.raw("NistP224"); return;
    case 0x0003: w.raw("NistP256"); return;
    case 0x0004: w.raw("NistP384"); return;
    case 0x0005: w.raw("NistP521"); return;
    case 0x0010: w.raw("BnP256"); return;
    case 0x0011: w.raw("BnP638"); return;
    case 0x0020: w.raw("Sm2P256"); return;
    default: w.tuple("Curve").entry(c.id).finish();
  }
}

void render(DiagWriter& w, const TpmObjectBlob& v) {
  w.record("TpmObjectBlob").field("out_private", v.out_private).field("out_public", v.out_public).finish();
}

// ---------------------------------------------------------------------------------------------

void render(DiagWriter& w, EkCertificateIndex i) {
  for (const auto& [k, n] : kEkNames) {
    if (k == i) {
      w.raw(n);
      return;
    }
  }
  w.tuple("EkCertificateIndex").entry(static_cast<std::uint32_t>(i)).finish();
}

std::uint32_t PersistentSlot::handle_value() const {
  if (kind == Kind::WellKnownSrk) return 0x81000001;
  for (std::size_t i = 0; i < kEkHandles.size(); ++i) {
    if (kEkNames[i].first == ek) return kEkHandles[i];
  }
  return 0x81010000;
}

std::optional<PersistentSlot> PersistentSlot::from_handle_value(std::uint32_t h) {
  if (h == 0x81000001) return well_known_srk();
  for (std::size_t i = 0; i < kEkHandles.size(); ++i) {
    if (kEkHandles[i] == h) return standard_ek(kEkNames[i].first);
  }
  return std::nullopt;
}

std::string handle_hex(std::uint32_t h) { return fmt::format("0x{:08x}", h); }

std::string PersistentSlot::display() const { return handle_hex(handle_value()); }

void render(DiagWriter& w, const PersistentSlot& s) {
  if (s.kind == PersistentSlot::Kind::WellKnownSrk) {
    w.raw("WellKnownSrk");
  } else {
    w.tuple("StandardEk").entry(s.ek).finish();
  }
}

void render(DiagWriter& w, TpmHierarchy h) {
  constexpr std::array<std::string_view, 4> names = {"Owner", "Platform", "Endorsement", "Null"};
  w.raw(names.at(static_cast<std::size_t>(h)));
}

void render(DiagWriter& w, TpmStorageKind k) { w.raw(k == TpmStorageKind::Ecc ? "Ecc" : "Rsa"); }

void render(DiagWriter& w, const TpmPrimaryParams& p) {
  w.record("TpmPrimaryParams")
      .field("hierarchy", p.hierarchy)
      .field("name_alg", p.name_alg)
      .field("storage_kind", p.storage_kind)
      .finish();
}

void render(DiagWriter& w, const TpmPrimaryStrategy& s) {
  using K = TpmPrimaryStrategy::Kind;
  switch (s.kind) {
    case K::AlwaysCreate: w.raw("AlwaysCreate"); return;
    case K::UsePersistent: w.tuple("UsePersistent").entry(s.slot).finish(); return;
    case K::PreferPersistent: w.tuple("PreferPersistent").entry(s.slot).finish(); return;
    case K::EnsurePersistent: w.tuple("EnsurePersistent").entry(s.slot).finish(); return;
  }
}

void render(DiagWriter& w, const TpmPrimaryRequest& r) {
  w.record("TpmPrimaryRequest").field("strategy", r.strategy).field("params", r.params).finish();
}

// ---------------------------------------------------------------------------------------------

void render(DiagWriter& w, const std::unique_ptr<SignAuth>& a) {
  if (!a) {
    w.raw("None");
    return;
  }
  w.tuple("Some").entry(*a).finish();
}

void render(DiagWriter& w, const SignAuth& a) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SignAuth::None>) {
          w.raw("None");
        } else if constexpr (std::is_same_v<T, SignAuth::AuthValue>) {
          w.record("AuthValue").field("auth_value", v.auth_value).finish();
        } else if constexpr (std::is_same_v<T, SignAuth::PolicySignedWithWorkerSession>) {
          w.record("PolicySignedWithWorkerSession")
              .field("session_id", v.session_id)
              .field("nonce_tpm", v.nonce_tpm)
              .field("signature", v.signature)
              .finish();
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyCommandCode>) {
          w.record("PolicyCommandCode").field("auth_value", v.auth_value).finish();
        } else if constexpr (std::is_same_v<T, SignAuth::PolicyOr>) {
          w.record("PolicyOr")
              .field("branch_index", v.branch_index)
              .field("branch_auth", v.branch_auth)
              .field("branches", v.branches)
              .finish();
        } else {
          w.record("PolicyPcr").field("pcr_selection", v.pcr_selection).field("auth_value", v.auth_value).finish();
        }
      },
      a.value);
}

void render(DiagWriter& w, const KeyPolicy& p) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KeyPolicy::None>) {
          w.raw("None");
        } else if constexpr (std::is_same_v<T, KeyPolicy::AuthValue>) {
          w.record("AuthValue").field("auth_value", v.auth_value).finish();
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicySigned>) {
          w.record("PolicySigned").field("authorizing_public_key", v.authorizing_public_key).finish();
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicySignedPrecomputed>) {
          w.record("PolicySignedPrecomputed").field("policy_digest", v.policy_digest).finish();
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicyCommandCode>) {
          w.record("PolicyCommandCode")
              .field("allowed_commands", v.allowed_commands)
              .field("auth_value", v.auth_value)
              .finish();
        } else if constexpr (std::is_same_v<T, KeyPolicy::PolicyOr>) {
          w.record("PolicyOr").field("branches", v.branches).field("auth_value", v.auth_value).finish();
        } else {
          w.record("PolicyPcr").field("pcr_selection", v.pcr_selection).field("auth_value", v.auth_value).finish();
        }
      },
      p.value);
}

void render(DiagWriter& w, const SigningChildRequest& r) {
  w.record("SigningChildRequest")
      .field("policy", r.policy)
      .field("rsa_key_bits", r.rsa_key_bits)
      .field("ecc_curve", r.ecc_curve)
      .field("name_alg", r.name_alg)
      .field("signing_alg", r.signing_alg)
      .finish();
}

// ---------------------------------------------------------------------------------------------

void render(DiagWriter& w, const TpmPrimary& v) {
  w.record("TpmPrimary")
      .field("handle", v.handle)
      .field("public", v.public_area)
      .field("name", v.name)
      .field("name_alg", v.name_alg)
      .finish();
}

void render(DiagWriter& w, const PcrValue& v) {
  w.record("PcrValue").field("index", v.index).field("digest", v.digest).finish();
}

void render(DiagWriter& w, const QuoteBundle& v) {
  w.record("QuoteBundle")
      .field("attestation", v.attestation)
      .field("signature", v.signature)
      .field("pcr_selection", v.pcr_selection)
      .field("ak_subject_public_key_info", v.ak_subject_public_key_info)
      .field("ak_name", v.ak_name)
      .field("hashing_algorithm", v.hashing_algorithm)
      .field("ak_attributes", v.ak_attributes)
      .finish();
}

void render(DiagWriter& w, const CertifyBundle& v) {
  w.record("CertifyBundle")
      .field("attestation", v.attestation)
      .field("signature", v.signature)
      .field("certified_name", v.certified_name)
      .field("object_spki", v.object_spki)
      .field("ak_name", v.ak_name)
      .field("hashing_algorithm", v.hashing_algorithm)
      .field("ak_attributes", v.ak_attributes)
      .finish();
}

}  // namespace qnl_tpm
