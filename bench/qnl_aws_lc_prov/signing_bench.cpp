// ECDSA P-256 signing and verification speed of the software signer, beside `openssl speed
// ecdsap256` on the same machine in the same run; SHA-256 and HMAC throughput.
//
// BM_SignEcdsaP256VsOpensslSpeed is the figure to watch: signatures per CPU second with a key the
// software key provider keeps opened, over the signs per (user CPU) second `openssl speed` reports,
// the two measured in alternating rounds ("ratio" should stay at 0.9 or more).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../ratio.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"
#include "qnl_runtime/runtime.hpp"
#include "signing_key.hpp"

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

struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sign-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Signs per user CPU second of `openssl speed -seconds <s> -mr ecdsap256`, or 0.
double openssl_speed_signs(int seconds) {
  const std::string cmd = "openssl speed -seconds " + std::to_string(seconds) + " -mr ecdsap256 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return 0;
  char line[512];
  double signs = 0, verifies = 0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    unsigned idx = 0, bits = 0;
    // "+F4:<index>:<bits>:<signs per second>:<verifies per second>"
    if (std::sscanf(line, "+F4:%u:%u:%lf:%lf", &idx, &bits, &signs, &verifies) == 4) break;
  }
  return signs;
}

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

// The provider's signature with a key it keeps opened (every signature after the first).
void BM_SignEcdsaP256OpenedKey(benchmark::State& state) {
  auto key = qnl_aws_lc_prov::detail::SigningKey::open(p256_pkcs8(), foundation::SigningAlgorithm::EcdsaWithSha256);
  if (!key) {
    state.SkipWithError("key refused");
    return;
  }
  for (auto _ : state) {
    auto sig = (*key)->sign(kMessage);
    benchmark::DoNotOptimize(sig);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignEcdsaP256OpenedKey)->Unit(benchmark::kMicrosecond);

// The same signature beside `openssl speed`, alternating: three rounds of one second each.
void BM_SignEcdsaP256VsOpensslSpeed(benchmark::State& state) {
  auto key = qnl_aws_lc_prov::detail::SigningKey::open(p256_pkcs8(), foundation::SigningAlgorithm::EcdsaWithSha256);
  if (!key) {
    state.SkipWithError("key refused");
    return;
  }
  tarnu_bench::Rate ours;
  double openssl_total = 0;
  int openssl_rounds = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const double signs = openssl_speed_signs(1);
      if (signs > 0) {
        openssl_total += signs;
        ++openssl_rounds;
      }
      tarnu_bench::run_for(ours, 1.0, [&] {
        auto sig = (*key)->sign(kMessage);
        benchmark::DoNotOptimize(sig);
      });
    }
  }
  if (openssl_rounds == 0) {
    state.SkipWithError("no ecdsap256 result from openssl speed");
    return;
  }
  const double openssl = openssl_total / openssl_rounds;
  state.counters["signs_per_s"] = ours.per_second();
  state.counters["openssl_signs_per_s"] = openssl;
  state.counters["ratio"] = ours.per_second() / openssl;
}
BENCHMARK(BM_SignEcdsaP256VsOpensslSpeed)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole provider call as the local service makes it: the record read from the store, the
// policy checks, the kept key, the signature in its returned form; 100 signatures per block.
void BM_ProviderSignEcdsaP256(benchmark::State& state) {
  TempDir dir;
  qnl_runtime::Runtime rt(2);
  auto provider = rt.block_on(
      qnl_aws_lc_prov::new_aws_lc_key_provider_v2((dir.path / "keys.sqlite").string(), dir.path / "seal.key"));
  if (!provider) {
    state.SkipWithError("provider failed");
    return;
  }
  foundation::CreateKeyRequest req;
  req.key_type = foundation::KeyType::EccP256;
  auto created = rt.block_on((*provider)->create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt,
                                                     std::nullopt));
  if (!created) {
    state.SkipWithError("key creation failed");
    return;
  }
  const std::string key_id = created->info.key_id;
  for (auto _ : state) {
    bool ok = rt.block_on([](std::shared_ptr<qnl_aws_lc_prov::AwsLcKeyProvider2> p,
                             std::string id) -> qnl_runtime::Task<bool> {
      const foundation::UsageSecrets none = foundation::UsageSecrets::none();
      for (int i = 0; i < 100; ++i) {
        auto op = p->sign(id, none, foundation::SigningAlgorithm::EcdsaWithSha256, kMessage);
        if (!co_await std::move(op)) co_return false;
      }
      co_return true;
    }(*provider, key_id));
    if (!ok) state.SkipWithError("signing failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ProviderSignEcdsaP256)->UseRealTime()->Unit(benchmark::kMillisecond);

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
