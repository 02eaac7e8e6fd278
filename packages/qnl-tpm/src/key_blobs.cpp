#include "qnl_tpm/key_blobs.hpp"

#include <tss2/tss2_mu.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"

namespace qnl_tpm {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_tpm::tpm::types";

bool known_hash(TPM2_ALG_ID a) {
  switch (a) {
    case TPM2_ALG_SHA1:
    case TPM2_ALG_SHA256:
    case TPM2_ALG_SHA384:
    case TPM2_ALG_SHA512:
    case TPM2_ALG_SM3_256:
    case TPM2_ALG_SHA3_256:
    case TPM2_ALG_SHA3_384:
    case TPM2_ALG_SHA3_512:
    case TPM2_ALG_NULL:
      return true;
    default:
      return false;
  }
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Copies a size-prefixed buffer of the legacy layout, refusing a size beyond its room.
template <class B>
qnl_error::Result<void> legacy_buffer(const std::uint8_t* at, std::size_t room, B& out, std::string_view what) {
  const std::uint16_t size = le16(at);
  if (size > room || size > sizeof(out.buffer)) {
    return std::unexpected(qnl_error::Error(fmt::format("{} size {} exceeds {}", what, size, room)));
  }
  out.size = size;
  std::memcpy(out.buffer, at + 2, size);
  return {};
}

// The public area of the legacy in-memory TPM2B_PUBLIC (616 bytes at `b`).
qnl_error::Result<TPMT_PUBLIC> read_legacy_public(const std::uint8_t* b) {
  TPMT_PUBLIC p{};
  p.type = le16(b + 4);
  p.nameAlg = le16(b + 6);
  p.objectAttributes = le32(b + 8);
  if (auto r = legacy_buffer(b + 12, 64, p.authPolicy, "authPolicy"); !r) return std::unexpected(r.error());
  const std::uint8_t* parms = b + 80;
  const std::uint8_t* uniq = b + 100;
  auto sym = [&](TPMT_SYM_DEF_OBJECT& s) {
    s.algorithm = le16(parms + 0);
    s.keyBits.sym = le16(parms + 2);
    s.mode.sym = le16(parms + 4);
  };
  switch (p.type) {
    case TPM2_ALG_RSA: {
      auto& d = p.parameters.rsaDetail;
      sym(d.symmetric);
      d.scheme.scheme = le16(parms + 6);
      d.scheme.details.anySig.hashAlg = le16(parms + 8);
      d.keyBits = le16(parms + 12);
      d.exponent = le32(parms + 16);
      if (auto r = legacy_buffer(uniq, 512, p.unique.rsa, "unique.rsa"); !r) return std::unexpected(r.error());
      break;
    }
    case TPM2_ALG_ECC: {
      auto& d = p.parameters.eccDetail;
      sym(d.symmetric);
      d.scheme.scheme = le16(parms + 6);
      d.scheme.details.ecdaa.hashAlg = le16(parms + 8);
      d.scheme.details.ecdaa.count = le16(parms + 10);
      d.curveID = le16(parms + 12);
      d.kdf.scheme = le16(parms + 14);
      d.kdf.details.mgf1.hashAlg = le16(parms + 16);
      if (auto r = legacy_buffer(uniq, 128, p.unique.ecc.x, "unique.ecc.x"); !r) return std::unexpected(r.error());
      if (auto r = legacy_buffer(uniq + 130, 128, p.unique.ecc.y, "unique.ecc.y"); !r) return std::unexpected(r.error());
      break;
    }
    case TPM2_ALG_KEYEDHASH: {
      auto& d = p.parameters.keyedHashDetail;
      d.scheme.scheme = le16(parms + 0);
      d.scheme.details.exclusiveOr.hashAlg = le16(parms + 2);
      if (d.scheme.scheme == TPM2_ALG_XOR) d.scheme.details.exclusiveOr.kdf = le16(parms + 4);
      if (auto r = legacy_buffer(uniq, 64, p.unique.keyedHash, "unique.keyedHash"); !r) return std::unexpected(r.error());
      break;
    }
    case TPM2_ALG_SYMCIPHER: {
      sym(p.parameters.symDetail.sym);
      if (auto r = legacy_buffer(uniq, 64, p.unique.sym, "unique.sym"); !r) return std::unexpected(r.error());
      break;
    }
    default:
      break;  // refused by the check below
  }
  if (auto r = check_public_area(p); !r) return std::unexpected(r.error());
  return p;
}

qnl_error::Result<TpmObjectBlob> parse_pair(std::span<const std::uint8_t> priv, std::span<const std::uint8_t> pub,
                                            std::string_view prefix) {
  auto r = parse_tpm_key_blobs(priv, pub);
  if (!r) return std::unexpected(qnl_error::Error(std::string(prefix) + r.error().message()));
  return r;
}

qnl_error::Result<std::optional<TpmObjectBlob>> check_pair(const std::optional<Bytes>& pub, const std::optional<Bytes>& priv,
                                                           std::string_view missing, std::string_view prefix) {
  if (!pub && !priv) return std::optional<TpmObjectBlob>{};
  if (!pub || !priv) return std::unexpected(qnl_error::Error(std::string(missing)));
  auto r = parse_pair(*priv, *pub, prefix);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<TpmObjectBlob>(std::move(*r));
}

}  // namespace

void quiet_tss_log() {
  // Written once, before this process's first use of the stack's marshalling, and only when the
  // user has not asked for the stack's log.
  static std::once_flag once;
  std::call_once(once, [] { ::setenv("TSS2_LOG", "all+NONE", 0); });
}

qnl_error::Result<void> check_public_area(const TPMT_PUBLIC& p) {
  switch (p.type) {
    case TPM2_ALG_RSA:
    case TPM2_ALG_ECC:
    case TPM2_ALG_KEYEDHASH:
    case TPM2_ALG_SYMCIPHER:
      break;
    default:
      return std::unexpected(qnl_error::Error(fmt::format("unsupported public type 0x{:04x}", p.type)));
  }
  if (!known_hash(p.nameAlg)) {
    return std::unexpected(qnl_error::Error(fmt::format("unknown name algorithm 0x{:04x}", p.nameAlg)));
  }
  if (p.authPolicy.size > sizeof(p.authPolicy.buffer)) {
    return std::unexpected(qnl_error::Error("authPolicy too large"));
  }
  if (p.type == TPM2_ALG_RSA && p.unique.rsa.size > sizeof(p.unique.rsa.buffer)) {
    return std::unexpected(qnl_error::Error("RSA modulus too large"));
  }
  if (p.type == TPM2_ALG_ECC &&
      (p.unique.ecc.x.size > sizeof(p.unique.ecc.x.buffer) || p.unique.ecc.y.size > sizeof(p.unique.ecc.y.buffer))) {
    return std::unexpected(qnl_error::Error("ECC point too large"));
  }
  // An area the stack cannot write back (an unknown scheme, say) would be accepted here and
  // fail later, when the key is stored or loaded.
  quiet_tss_log();
  Bytes written(sizeof(TPMT_PUBLIC));
  std::size_t off = 0;
  if (TSS2_RC rc = Tss2_MU_TPMT_PUBLIC_Marshal(&p, written.data(), written.size(), &off); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(qnl_error::Error("public area cannot be marshalled: " + tss_error(rc).message()));
  }
  return {};
}

qnl_error::Result<std::pair<Bytes, Bytes>> marshal_tpm_key_blobs(const TpmObjectBlob& blob) {
  quiet_tss_log();
  if (blob.out_private.size() > kMaxPrivateSize) {
    return std::unexpected(qnl_error::Error("Failed to marshall outPrivate: " + std::string(kWrongSizeText)));
  }
  TPM2B_PRIVATE priv{};
  priv.size = static_cast<UINT16>(blob.out_private.size());
  if (priv.size != 0) std::memcpy(priv.buffer, blob.out_private.data(), priv.size);
  Bytes priv_bytes(sizeof(TPM2B_PRIVATE));
  std::size_t off = 0;
  TSS2_RC rc = Tss2_MU_TPM2B_PRIVATE_Marshal(&priv, priv_bytes.data(), priv_bytes.size(), &off);
  secure_wipe(&priv, sizeof(priv));
  if (rc != TSS2_RC_SUCCESS) {
    secure_wipe(priv_bytes.data(), priv_bytes.size());
    return std::unexpected(qnl_error::Error("Failed to marshall outPrivate: " + tss_error(rc).message()));
  }
  priv_bytes.resize(off);
  Bytes pub_bytes(sizeof(TPMT_PUBLIC));
  off = 0;
  rc = Tss2_MU_TPMT_PUBLIC_Marshal(&blob.out_public.value, pub_bytes.data(), pub_bytes.size(), &off);
  if (rc != TSS2_RC_SUCCESS) {
    secure_wipe(priv_bytes.data(), priv_bytes.size());
    return std::unexpected(qnl_error::Error("Failed to marshall outPublic: " + tss_error(rc).message()));
  }
  pub_bytes.resize(off);
  return std::pair{std::move(priv_bytes), std::move(pub_bytes)};
}

qnl_error::Result<TpmObjectBlob> parse_tpm_key_blobs(std::span<const std::uint8_t> priv,
                                                     std::span<const std::uint8_t> pub) {
  // Stored blobs are outside input: the stack's complaints about them stay off standard error.
  quiet_tss_log();
  TpmObjectBlob out;
  const std::size_t L = priv.size();
  {
    TPM2B_PRIVATE p{};
    std::size_t off = 0;
    bool use_raw = true;
    if (Tss2_MU_TPM2B_PRIVATE_Unmarshal(priv.data(), L, &off, &p) == TSS2_RC_SUCCESS) {
      const std::size_t remarshalled = 2 + static_cast<std::size_t>(p.size);
      if (remarshalled == L) {
        TLOG_TRACE(kTarget, "Private parsed as TPM2B_PRIVATE format", log::field("input_len", L));
        out.out_private = SecretBytes(std::span<const std::uint8_t>(p.buffer, p.size));
        use_raw = false;
      } else {
        TLOG_TRACE(kTarget, "Private::unmarshall false positive, using from_bytes", log::field("input_len", L),
                   log::field("unmarshalled_len", remarshalled));
      }
    } else {
      TLOG_TRACE(kTarget, "Private parsed as raw format", log::field("input_len", L));
    }
    secure_wipe(&p, sizeof(p));
    if (use_raw) {
      if (L > kMaxPrivateSize) {
        return std::unexpected(qnl_error::Error(
            fmt::format("Failed to parse outPrivate: buffer of {} bytes exceeds the maximum of {}", L, kMaxPrivateSize)));
      }
      out.out_private = SecretBytes(priv);
    }
  }

  const std::size_t P = pub.size();
  {
    TPMT_PUBLIC p{};
    std::size_t off = 0;
    if (Tss2_MU_TPMT_PUBLIC_Unmarshal(pub.data(), P, &off, &p) == TSS2_RC_SUCCESS && check_public_area(p)) {
      TLOG_TRACE(kTarget, "Public parsed as TPMT_PUBLIC format", log::field("input_len", P));
      out.out_public = TpmPublic(p);
      return out;
    }
  }
  {
    TPM2B_PUBLIC p{};
    std::size_t off = 0;
    // A zero size holds no public area: the input is not this form.
    const bool sized = P >= 2 && (pub[0] != 0 || pub[1] != 0);
    if (sized && Tss2_MU_TPM2B_PUBLIC_Unmarshal(pub.data(), P, &off, &p) == TSS2_RC_SUCCESS) {
      TLOG_TRACE(kTarget, "Public parsed as TPM2B_PUBLIC marshalled format", log::field("input_len", P));
      if (auto ok = check_public_area(p.publicArea); !ok) {
        return std::unexpected(qnl_error::Error("Failed to convert PublicBuffer to Public: " + ok.error().message()));
      }
      out.out_public = TpmPublic(p.publicArea);
      return out;
    }
  }
  if (P < kLegacyPublicSize) {
    return std::unexpected(qnl_error::Error(
        fmt::format("Failed to parse outPublic: not TPMT_PUBLIC, TPM2B_PUBLIC marshalled, or raw C struct format "
                    "(got {} bytes, struct needs {})",
                    P, kLegacyPublicSize)));
  }
  TLOG_TRACE(kTarget, "Public parsed as raw C struct format (legacy)", log::field("input_len", P),
             log::field("struct_size", kLegacyPublicSize));
  auto legacy = read_legacy_public(pub.data());
  if (!legacy) {
    return std::unexpected(qnl_error::Error("Failed to convert raw TPM2B_PUBLIC to Public: " + legacy.error().message()));
  }
  out.out_public = TpmPublic(*legacy);
  return out;
}

qnl_error::Result<std::optional<TpmObjectBlob>> check_root_key_blobs(const std::optional<Bytes>& public_blob,
                                                                     const std::optional<Bytes>& private_blob) {
  return check_pair(public_blob, private_blob, "Root key requires both public and private blobs", "Invalid root key blobs: ");
}

qnl_error::Result<std::optional<TpmObjectBlob>> check_sealed_aes_key_blobs(const std::optional<Bytes>& public_blob,
                                                                           const std::optional<Bytes>& private_blob) {
  return check_pair(public_blob, private_blob, "Sealed AES key requires both public and private blobs",
                    "Invalid sealed AES key blobs: ");
}

qnl_error::Result<TpmObjectBlob> parse_signing_key_blobs(std::span<const std::uint8_t> public_blob,
                                                         std::span<const std::uint8_t> private_blob) {
  return parse_pair(private_blob, public_blob, "Invalid signing key blobs: ");
}

}  // namespace qnl_tpm
