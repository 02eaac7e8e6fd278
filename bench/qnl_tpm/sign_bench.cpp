// SignDigest of a loaded P-256 child through the worker (queue, thread hand-off, reply) against the
// same ESAPI calls made directly on a context of their own (encrypted HMAC session, TPM2_Sign,
// flush), both on one software TPM behind tpm2-abrmd, alternating in one loop. The counter `ratio`
// is worker time over direct time (goal: at most 1.15).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "dispatch.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "worker_cmds/sessions.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
using Clock = std::chrono::steady_clock;

template <class R>
R expect(TpmReply r) {
  if (!r) throw std::runtime_error(r.error().report());
  return std::move(std::get<R>(*r));
}

// A P-256 signing child loaded under a transient storage primary of `run`'s context.
template <class RunFn>
KeyHandle load_child(RunFn run) {
  TpmPrimaryParams params;
  params.storage_kind = TpmStorageKind::Rsa;
  const KeyHandle primary = expect<resp::PrimaryCreated>(run(cmd::CreatePrimary{params})).value.handle;
  auto blob = expect<resp::SigningChildCreated>(run(cmd::CreateSigningChild{{}, primary})).value;
  return expect<resp::ObjectLoaded>(run(cmd::LoadObject{blob, primary})).value;
}

struct Bench {
  qnl_tpm_testing::Swtpm tpm = qnl_tpm_testing::Swtpm::start();
  qnl_tpm_testing::Abrmd broker = qnl_tpm_testing::Abrmd::start(tpm);
  qnl_runtime::Runtime rt{1};
  std::optional<TpmContextHandle> worker;
  KeyHandle worker_key;
  std::unique_ptr<TpmWorkerState> direct;
  KeyHandle direct_key;

  Bench() {
    silence_tss_logging();
    auto w = start_tpm_worker(broker.tcti());
    if (!w) throw std::runtime_error(w.error().report());
    worker = std::move(*w);
    worker_key = load_child([&](TpmWorkerCommand c) { return rt.block_on(call(*worker, std::move(c))); });
    auto d = open_tpm_state(broker.tcti());
    if (!d) throw std::runtime_error(d.error().report());
    direct = std::move(*d);
    direct_key = load_child([&](TpmWorkerCommand c) { return handle_tpm_command(*direct, std::move(c)); });
  }
};

void sign_direct(ESYS_CONTEXT* ctx, ESYS_TR key, const TPM2B_DIGEST& digest) {
  TPM2B_AUTH empty{};
  Esys_TR_SetAuth(ctx, key, &empty);
  ESYS_TR session = ESYS_TR_NONE;
  if (handlers::start_plain_hmac_session(ctx, &session) != TSS2_RC_SUCCESS) throw std::runtime_error("session");
  const TPMA_SESSION attrs = TPMA_SESSION_CONTINUESESSION | TPMA_SESSION_DECRYPT | TPMA_SESSION_ENCRYPT;
  Esys_TRSess_SetAttributes(ctx, session, attrs, attrs);
  TPMT_SIG_SCHEME scheme{};
  scheme.scheme = TPM2_ALG_ECDSA;
  scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  TPMT_TK_HASHCHECK validation{};
  validation.tag = TPM2_ST_HASHCHECK;
  validation.hierarchy = TPM2_RH_NULL;
  TPMT_SIGNATURE* signature = nullptr;
  TSS2_RC rc = Esys_Sign(ctx, key, session, ESYS_TR_NONE, ESYS_TR_NONE, &digest, &scheme, &validation, &signature);
  Esys_FlushContext(ctx, session);
  Esys_Free(signature);
  if (rc != TSS2_RC_SUCCESS) throw std::runtime_error("sign");
}

void BM_SignDigestWorkerVsDirect(benchmark::State& state) {
  static Bench b;
  TPM2B_DIGEST digest{};
  digest.size = 32;
  const Bytes bytes(32, 0x5a);
  Clock::duration worker{}, direct{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = b.rt.block_on(call(*b.worker, cmd::SignDigest{std::nullopt, bytes, b.worker_key, SignatureAlgorithm::EcdsaWithSha256}));
    auto t1 = Clock::now();
    if (!r) state.SkipWithError(r.error().message().c_str());
    sign_direct(b.direct->context, b.direct_key.value, digest);
    auto t2 = Clock::now();
    worker += t1 - t0;
    direct += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double w = std::chrono::duration<double, std::milli>(worker).count() / n;
  const double d = std::chrono::duration<double, std::milli>(direct).count() / n;
  state.counters["worker_ms"] = w;
  state.counters["direct_ms"] = d;
  state.counters["ratio"] = w / d;
}
BENCHMARK(BM_SignDigestWorkerVsDirect)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
