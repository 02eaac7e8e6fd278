// ECDSA P-256 signing and verification speed of the software signer, reported beside the
// `openssl speed ecdsap256` figures of the same machine; SHA-256 and HMAC throughput.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"

namespace {

using foundation::Bytes;

// A fresh P-256 key as PKCS#8 DER.
Bytes p256_pkcs8() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return out;
}

foundation::PublicKey p256_public(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
  unsigned char* spki = nullptr;
  const int len = i2d_PUBKEY(key, &spki);
  auto pub = foundation::public_key_from_spki_der(foundation::ByteView(spki, static_cast<std::size_t>(len))).value();
  OPENSSL_free(spki);
  EVP_PKEY_free(key);
  return pub;
}

const Bytes kMessage(64, 0x61);

void BM_SignEcdsaP256(benchmark::State& state) {
  const Bytes key = p256_pkcs8();
  for (auto _ : state) {
    auto sig = qnl_aws_lc_prov::sign_ecdsa(key, foundation::SigningAlgorithm::EcdsaWithSha256, kMessage);
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("signs (PKCS#8 key read on every call)");
}
BENCHMARK(BM_SignEcdsaP256)->Unit(benchmark::kMicrosecond);

void BM_VerifyEcdsaP256(benchmark::State& state) {
  const Bytes key = p256_pkcs8();
  const auto pub = p256_public(key);
  const Bytes sig = qnl_aws_lc_prov::sign_ecdsa(key, foundation::SigningAlgorithm::EcdsaWithSha256, kMessage).value();
  for (auto _ : state) {
    auto ok = qnl_aws_lc_prov::verify_signature_bytes(pub, kMessage, foundation::DigestAlgorithm::Sha256, sig);
    if (!ok) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyEcdsaP256)->Unit(benchmark::kMicrosecond);

// Runs `openssl speed -mr ecdsap256` once and reports its sign and verify rates as counters.
void BM_OpensslSpeedEcdsaP256(benchmark::State& state) {
  double signs = 0, verifies = 0;
  for (auto _ : state) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("openssl speed -seconds 2 -mr ecdsap256 2>/dev/null", "r"), pclose);
    if (!pipe) {
      state.SkipWithError("cannot run openssl speed");
      return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
      unsigned idx = 0, bits = 0;
      // "+F4:<index>:<bits>:<signs per second>:<verifies per second>"
      if (std::sscanf(line, "+F4:%u:%u:%lf:%lf", &idx, &bits, &signs, &verifies) == 4) break;
    }
  }
  if (signs <= 0 || verifies <= 0) {
    state.SkipWithError("no ecdsap256 result from openssl speed");
    return;
  }
  state.counters["openssl_signs_per_s"] = signs;
  state.counters["openssl_verifies_per_s"] = verifies;
}
BENCHMARK(BM_OpensslSpeedEcdsaP256)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    auto d = qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256, data);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(65536)->Arg(1 << 20);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes key(32, 0x0b), data(static_cast<std::size_t>(state.range(0)), 0x5a);
  const foundation::ByteView pieces[] = {data};
  for (auto _ : state) {
    auto t = qnl_aws_lc_prov::hmac_bytes(foundation::DigestAlgorithm::Sha256, key, pieces);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(65536);

}  // namespace
