// ML-DSA verification (FIPS 204, pure form). SHAKE comes from OpenSSL; the rest is here.
//
// Arithmetic is mod q = 8380417 on polynomials of 256 coefficients. Multiplication goes through the
// number-theoretic transform with Montgomery reduction (R = 2^32); the bounds noted at each step
// keep every intermediate within int32_t, and every product within what montgomery_reduce takes.

#include "qnl_aws_lc_prov/mldsa.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>

namespace qnl_aws_lc_prov::mldsa {
namespace {

constexpr std::int32_t kQ = 8380417;
constexpr int kN = 256;
constexpr int kD = 13;
constexpr std::size_t kSeedBytes = 32;   // rho
constexpr std::size_t kT1PolyBytes = 320;  // 256 coefficients of 10 bits
constexpr std::size_t kTrBytes = 64;
constexpr std::size_t kMuBytes = 64;
constexpr std::size_t kMaxK = 8;
constexpr std::size_t kMaxL = 7;

struct Params {
  int k;
  int l;
  int tau;
  std::int32_t beta;
  std::int32_t gamma1;
  int gamma1_bits;  // bits per packed z coefficient: bitlen(2 * gamma1 - 1)
  std::int32_t gamma2;
  int omega;
  std::size_t ctilde_bytes;  // lambda / 4
  int w1_bits;               // bitlen((q - 1) / (2 * gamma2) - 1)
  std::size_t pk_bytes;
  std::size_t sig_bytes;
};

constexpr Params kParams44{4, 4, 39, 78, 1 << 17, 18, (kQ - 1) / 88, 80, 32, 6, 1312, 2420};
constexpr Params kParams65{6, 5, 49, 196, 1 << 19, 20, (kQ - 1) / 32, 55, 48, 4, 1952, 3309};
constexpr Params kParams87{8, 7, 60, 120, 1 << 19, 20, (kQ - 1) / 32, 75, 64, 4, 2592, 4627};

constexpr std::size_t z_poly_bytes(const Params& p) { return 32u * static_cast<std::size_t>(p.gamma1_bits); }

constexpr bool sizes_consistent(const Params& p) {
  return p.pk_bytes == kSeedBytes + static_cast<std::size_t>(p.k) * kT1PolyBytes &&
         p.sig_bytes == p.ctilde_bytes + static_cast<std::size_t>(p.l) * z_poly_bytes(p) +
                            static_cast<std::size_t>(p.omega + p.k);
}
static_assert(sizes_consistent(kParams44) && sizes_consistent(kParams65) &&
              sizes_consistent(kParams87));

const Params& params(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return kParams44;
    case ParameterSet::MlDsa65: return kParams65;
    case ParameterSet::MlDsa87: break;
  }
  return kParams87;
}

// ---- arithmetic ------------------------------------------------------------------------------

using Poly = std::array<std::int32_t, kN>;

constexpr std::int32_t kQInv = 58728449;  // q^-1 mod 2^32

// For |a| < 2^31 * q, returns r = a * 2^-32 mod q with |r| < q.
constexpr std::int32_t montgomery_reduce(std::int64_t a) {
  const auto t = static_cast<std::int32_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(a)) * kQInv);
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// For |a| <= 2^31 - 2^22 - 1, returns r = a mod q with -6283009 <= r <= 6283008.
constexpr std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q when a is negative.
constexpr std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & kQ); }

constexpr unsigned bit_reverse8(unsigned x) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((x >> i) & 1u) << (7 - i);
  return r;
}

// zetas[i] = 2^32 * 1753^bitrev8(i) mod q, centred; 1753 is the 512th root of unity of FIPS 204.
constexpr std::array<std::int32_t, kN> make_zetas() {
  std::array<std::int32_t, kN> z{};
  for (unsigned i = 0; i < kN; ++i) {
    std::uint64_t v = 1;
    for (unsigned e = bit_reverse8(i); e > 0; --e) v = v * 1753 % kQ;
    v = (v << 32) % kQ;
    const auto c = static_cast<std::int64_t>(v);
    z[i] = static_cast<std::int32_t>(c > kQ / 2 ? c - kQ : c);
  }
  return z;
}
constexpr std::array<std::int32_t, kN> kZetas = make_zetas();
static_assert(kZetas[1] == 25847 && kZetas[2] == -2608894 && kZetas[255] == 1976782);

// Forward transform, bit-reversed output order. Each layer adds at most q to the magnitude, so an
// input with |a| < 2^23 leaves with |a| < 2^23 + 8q.
void ntt(Poly& a) {
  unsigned k = 0;
  for (unsigned len = 128; len > 0; len >>= 1) {
    for (unsigned start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = kZetas[++k];
      for (unsigned j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// Inverse transform, also multiplying by 2^32 (undoing the 2^-32 of one Montgomery product).
// Needs |a| < q on input (the sums grow to at most 256q < 2^31); leaves |a| < q.
void inverse_ntt_to_mont(Poly& a) {
  constexpr std::int64_t kF = 41978;  // 2^64 / 256 mod q
  unsigned k = kN;
  for (unsigned len = 1; len < kN; len <<= 1) {
    for (unsigned start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = -kZetas[--k];
      for (unsigned j = start; j < start + len; ++j) {
        const std::int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  for (auto& c : a) c = montgomery_reduce(kF * c);
}

// ---- SHAKE -----------------------------------------------------------------------------------

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

const EVP_MD* shake_md(bool shake256) {
  // Fetched once: the implicit fetch of EVP_shake*() would look the algorithm up on every use.
  static EVP_MD* const k128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
  static EVP_MD* const k256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
  return shake256 ? k256 : k128;
}

// One digest context, reused for every SHAKE computation of a verification.
class Shake {
 public:
  Shake() : ctx_(EVP_MD_CTX_new()) {}

  // Writes the first out.size() bytes of SHAKE128/256(parts[0] || parts[1] || ...).
  bool operator()(bool shake256, std::initializer_list<std::span<const std::uint8_t>> parts,
                  std::span<std::uint8_t> out) {
    const EVP_MD* md = shake_md(shake256);
    if (md == nullptr || !ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) return false;
    for (const auto& p : parts) {
      if (!p.empty() && EVP_DigestUpdate(ctx_.get(), p.data(), p.size()) != 1) return false;
    }
    return EVP_DigestFinalXOF(ctx_.get(), out.data(), out.size()) == 1;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

// ---- sampling --------------------------------------------------------------------------------

// RejNTTPoly: coefficients of one matrix entry from SHAKE128(rho || s || r), three bytes at a time
// (23 bits), keeping values below q. OpenSSL 3.0 can squeeze only once, so a fixed prefix of the
// stream is drawn and, in the rare case it runs short, a longer prefix is drawn and sampling starts
// over; the stream is the same, so is the result.
bool sample_ntt_poly(Shake& shake, std::span<const std::uint8_t> rho, std::uint8_t s, std::uint8_t r,
                     Poly& out) {
  const std::array<std::uint8_t, 2> idx{s, r};
  std::array<std::uint8_t, 5 * 168> first;  // 280 candidates: nearly always enough
  std::vector<std::uint8_t> longer;
  std::span<std::uint8_t> buf = first;
  for (std::size_t len = first.size(); len <= 64 * 168; len *= 2) {
    if (len > first.size()) {
      longer.resize(len);
      buf = longer;
    }
    if (!shake(false, {rho, idx}, buf)) return false;
    int n = 0;
    for (std::size_t pos = 0; pos + 3 <= buf.size() && n < kN; pos += 3) {
      const std::int32_t v = static_cast<std::int32_t>(buf[pos]) |
                             (static_cast<std::int32_t>(buf[pos + 1]) << 8) |
                             (static_cast<std::int32_t>(buf[pos + 2] & 0x7f) << 16);
      if (v < kQ) out[n++] = v;
    }
    if (n == kN) return true;
  }
  return false;  // never with a real SHAKE128: 64 blocks hold 3584 candidates
}

// SampleInBall: the challenge polynomial with tau coefficients of +-1, from SHAKE256(c_tilde).
bool sample_in_ball(Shake& shake, std::span<const std::uint8_t> ctilde, int tau, Poly& c) {
  std::vector<std::uint8_t> buf;
  for (std::size_t len = 136; len <= 64 * 136; len *= 2) {
    buf.resize(len);
    if (!shake(true, {ctilde}, buf)) return false;
    std::uint64_t signs = 0;
    for (int i = 0; i < 8; ++i) signs |= static_cast<std::uint64_t>(buf[i]) << (8 * i);
    c.fill(0);
    std::size_t pos = 8;
    int i = kN - tau;
    for (; i < kN; ++i) {
      unsigned j = 0;
      do {
        j = pos < buf.size() ? buf[pos] : 0xffff;
        ++pos;
      } while (j != 0xffff && j > static_cast<unsigned>(i));
      if (j == 0xffff) break;  // stream prefix exhausted: draw a longer one
      c[i] = c[j];
      c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
      signs >>= 1;
    }
    if (i == kN) return true;
  }
  return false;
}

// ---- decoding --------------------------------------------------------------------------------

// Reads 256 values of `bits` bits each, least significant bit first (SimpleBitUnpack).
void unpack_bits(std::span<const std::uint8_t> in, int bits, Poly& out) {
  std::uint64_t acc = 0;
  int have = 0;
  std::size_t pos = 0;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  for (auto& c : out) {
    while (have < bits) {
      acc |= static_cast<std::uint64_t>(in[pos++]) << have;
      have += 8;
    }
    c = static_cast<std::int32_t>(acc & mask);
    acc >>= bits;
    have -= bits;
  }
}

// Writes 256 values of `bits` bits each, least significant bit first (SimpleBitPack).
void pack_bits(const Poly& in, int bits, std::uint8_t* out) {
  std::uint64_t acc = 0;
  int have = 0;
  for (const auto c : in) {
    acc |= static_cast<std::uint64_t>(c) << have;
    have += bits;
    while (have >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      have -= 8;
    }
  }
}

// HintBitUnpack: omega indices, then k running totals. The encoding of a hint is unique: totals
// must not decrease nor exceed omega, indices within one polynomial must strictly increase, and
// the unused index bytes must be zero. Anything else is refused, so a signature cannot be altered
// into another valid one.
bool unpack_hint(std::span<const std::uint8_t> y, const Params& p,
                 std::array<std::array<std::uint8_t, kN>, kMaxK>& h) {
  const auto omega = static_cast<unsigned>(p.omega);
  unsigned index = 0;
  for (int i = 0; i < p.k; ++i) {
    h[i].fill(0);
    const unsigned end = y[omega + static_cast<unsigned>(i)];
    if (end < index || end > omega) return false;
    const unsigned first = index;
    for (; index < end; ++index) {
      if (index > first && y[index - 1] >= y[index]) return false;
      h[i][y[index]] = 1;
    }
  }
  for (; index < omega; ++index) {
    if (y[index] != 0) return false;
  }
  return true;
}

// UseHint on r in [0, q): the high part of r, moved by one (cyclically) when the hint is set.
std::int32_t use_hint(std::int32_t r, bool hint, std::int32_t gamma2) {
  const std::int32_t two_gamma2 = 2 * gamma2;
  std::int32_t r0 = r % two_gamma2;
  if (r0 > gamma2) r0 -= two_gamma2;
  std::int32_t r1;
  if (r - r0 == kQ - 1) {
    r1 = 0;
    r0 -= 1;
  } else {
    r1 = (r - r0) / two_gamma2;
  }
  if (!hint) return r1;
  const std::int32_t m = (kQ - 1) / two_gamma2;
  return r0 > 0 ? (r1 + 1) % m : (r1 + m - 1) % m;
}

MlDsaError fail(MlDsaErrorKind kind, std::string detail) { return MlDsaError{kind, std::move(detail)}; }

}  // namespace

std::string_view name(ParameterSet set) {
  switch (set) {
    case ParameterSet::MlDsa44: return "ml-dsa-44";
    case ParameterSet::MlDsa65: return "ml-dsa-65";
    case ParameterSet::MlDsa87: break;
  }
  return "ml-dsa-87";
}

std::size_t public_key_size(ParameterSet set) { return params(set).pk_bytes; }
std::size_t signature_size(ParameterSet set) { return params(set).sig_bytes; }

std::optional<ParameterSet> parameter_set_for_key_size(std::size_t size) {
  for (const auto set : {ParameterSet::MlDsa44, ParameterSet::MlDsa65, ParameterSet::MlDsa87}) {
    if (params(set).pk_bytes == size) return set;
  }
  return std::nullopt;
}

std::expected<void, MlDsaError> verify(ParameterSet set, std::span<const std::uint8_t> public_key,
                                       std::span<const std::uint8_t> message,
                                       std::span<const std::uint8_t> signature,
                                       std::span<const std::uint8_t> context) {
  const Params& p = params(set);
  if (public_key.size() != p.pk_bytes) {
    return std::unexpected(fail(MlDsaErrorKind::PublicKeyLength,
                                std::string(name(set)) + " public key length " +
                                    std::to_string(public_key.size()) + ", expected " +
                                    std::to_string(p.pk_bytes)));
  }
  if (signature.size() != p.sig_bytes) {
    return std::unexpected(fail(MlDsaErrorKind::SignatureLength,
                                std::string(name(set)) + " signature length " +
                                    std::to_string(signature.size()) + ", expected " +
                                    std::to_string(p.sig_bytes)));
  }
  if (context.size() > 255) {
    return std::unexpected(fail(MlDsaErrorKind::ContextTooLong,
                                "context length " + std::to_string(context.size()) +
                                    ", at most 255"));
  }
  Shake shake;
  const auto internal = [] {
    return std::unexpected(fail(MlDsaErrorKind::Internal, "shake unavailable from openssl"));
  };

  // Signature: c_tilde || z (l polynomials) || hint.
  const auto ctilde = signature.first(p.ctilde_bytes);
  const std::size_t zb = z_poly_bytes(p);
  const auto hint_bytes = signature.subspan(p.ctilde_bytes + static_cast<std::size_t>(p.l) * zb);
  std::array<std::array<std::uint8_t, kN>, kMaxK> hint;
  if (!unpack_hint(hint_bytes, p, hint)) {
    return std::unexpected(fail(MlDsaErrorKind::MalformedHint, "malformed hint encoding"));
  }
  std::array<Poly, kMaxL> z;
  const std::int32_t z_bound = p.gamma1 - p.beta;
  for (int j = 0; j < p.l; ++j) {
    unpack_bits(signature.subspan(p.ctilde_bytes + static_cast<std::size_t>(j) * zb, zb),
                p.gamma1_bits, z[j]);
    for (auto& c : z[j]) {
      c = p.gamma1 - c;  // packed as gamma1 - z, so z lies in [-gamma1 + 1, gamma1]
      if (c >= z_bound || c <= -z_bound) {
        return std::unexpected(fail(MlDsaErrorKind::ResponseOutOfRange,
                                    "response coefficient out of range"));
      }
    }
    ntt(z[j]);  // |z| < 2^19, so |z_hat| < 2^19 + 8q
  }

  // mu = H(H(pk, 64) || 0 || |ctx| || ctx || M, 64).
  std::array<std::uint8_t, kTrBytes> tr;
  std::array<std::uint8_t, kMuBytes> mu;
  const std::array<std::uint8_t, 2> prefix{0, static_cast<std::uint8_t>(context.size())};
  if (!shake(true, {public_key}, tr) || !shake(true, {tr, prefix, context, message}, mu)) {
    return internal();
  }

  Poly c;
  if (!sample_in_ball(shake, ctilde, p.tau, c)) return internal();
  ntt(c);  // |c| <= 1, so |c_hat| < 1 + 8q

  const auto rho = public_key.first(kSeedBytes);
  std::array<std::uint8_t, kMaxK * 32 * 6> w1_packed{};
  const std::size_t w1_poly_bytes = 32u * static_cast<std::size_t>(p.w1_bits);
  Poly a;
  Poly t1;
  for (int i = 0; i < p.k; ++i) {
    // w_i = sum_j A[i][j] * z_j - c * t1_i * 2^d, in the transform domain.
    Poly w{};
    for (int j = 0; j < p.l; ++j) {
      if (!sample_ntt_poly(shake, rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a)) {
        return internal();
      }
      // 0 <= a < q and |z_hat| < 9q: each product is reduced below q, l of them below 7q.
      for (int n = 0; n < kN; ++n) w[n] += montgomery_reduce(static_cast<std::int64_t>(a[n]) * z[j][n]);
    }
    unpack_bits(public_key.subspan(kSeedBytes + static_cast<std::size_t>(i) * kT1PolyBytes, kT1PolyBytes),
                10, t1);
    for (auto& x : t1) x <<= kD;  // < 2^23
    ntt(t1);
    for (int n = 0; n < kN; ++n) {
      w[n] = reduce32(w[n] - montgomery_reduce(static_cast<std::int64_t>(c[n]) * t1[n]));
    }
    inverse_ntt_to_mont(w);
    for (int n = 0; n < kN; ++n) w[n] = use_hint(caddq(w[n]), hint[i][n] != 0, p.gamma2);
    pack_bits(w, p.w1_bits, w1_packed.data() + static_cast<std::size_t>(i) * w1_poly_bytes);
  }

  std::array<std::uint8_t, 64> ctilde_check;
  const auto check = std::span(ctilde_check).first(p.ctilde_bytes);
  if (!shake(true, {mu, std::span(w1_packed).first(static_cast<std::size_t>(p.k) * w1_poly_bytes)},
             check)) {
    return internal();
  }
  if (!std::equal(check.begin(), check.end(), ctilde.begin())) {
    return std::unexpected(fail(MlDsaErrorKind::Mismatch, "challenge mismatch"));
  }
  return {};
}

}  // namespace qnl_aws_lc_prov::mldsa
