// A P-256 signature under the persistent SRK through the second-generation TPM key provider (store
// read, checks, TPM hashing, load, signature, flushes) against `tpm2_sign` of the same key, loaded
// once into a context file by `tpm2_load` and invoked per signature as a user would, both on one
// software TPM behind tpm2-abrmd and alternating in one loop. The counter `ratio` is provider time
// over tool time (goal: below 1.0).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_prov/key_record.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& tcti, const std::string& command) {
  auto r = qnl_tpm_testing::sh(tcti, command);
  if (r.status != 0) throw std::runtime_error(command + ": " + r.out);
}

struct Bench {
  qnl_tpm_testing::Swtpm tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::Abrmd broker = qnl_tpm_testing::Abrmd::start(tpm);
  qnl_platform_testing::TempDir dir{"qnl-tpm-prov-bench"};
  qnl_runtime::Runtime rt{2};
  std::shared_ptr<qnl_tpm_prov::TpmKeyProvider2> provider;
  std::string key_id;
  foundation::Bytes message{'h', 'e', 'l', 'l', 'o'};

  Bench() {
    qnl_tpm::silence_tss_logging();
    auto store = rt.block_on(qnl_storage::open_kv_storage(dir.path() / "store.sqlite"));
    if (!store) throw std::runtime_error(store.error().report());
    auto handle = qnl_tpm::start_tpm_worker(broker.tcti());
    if (!handle) throw std::runtime_error(handle.error().report());
    provider = std::make_shared<qnl_tpm_prov::TpmKeyProvider2>(qnl_tpm_prov::tpm_service_record(*handle), *store);
    foundation::CreateKeyRequest request;
    request.key_type = foundation::KeyType::EccP256;
    auto key = rt.block_on(provider->create_key(request, {}, std::nullopt, std::nullopt));
    if (!key) throw std::runtime_error(to_string(key.error()));
    key_id = key->info.key_id;

    // The same key's blobs for the tools, loaded once under the SRK into a context file.
    auto id = qnl_tpm_prov::parse_tpm_key_uri(key_id);
    auto text = rt.block_on((*store)->get_string(qnl_tpm_prov::tpm_key_record_key(*id)));
    auto record = qnl_tpm_prov::parse_tpm_key_record(*text);
    auto priv = qnl_tpm_prov::decode_record_b64(record->out_priv_b64);
    auto pub = qnl_tpm_prov::decode_record_b64(record->out_pub_b64);
    // tpm2_load reads a TPM2B_PUBLIC: the stored TPMT_PUBLIC behind its two size bytes.
    foundation::Bytes pub2b{static_cast<std::uint8_t>(pub->size() >> 8), static_cast<std::uint8_t>(pub->size())};
    pub2b.insert(pub2b.end(), pub->view().begin(), pub->view().end());
    qnl_tpm_testing::write_bytes(dir.path() / "key.pub", pub2b);
    qnl_tpm_testing::write_bytes(dir.path() / "key.priv", foundation::Bytes(priv->view().begin(), priv->view().end()));
    qnl_tpm_testing::write_text(dir.path() / "msg", "hello");
    run(broker.tcti(), "tpm2_load -C 0x81000001 -u " + quoted(dir.path() / "key.pub") + " -r " +
                           quoted(dir.path() / "key.priv") + " -c " + quoted(dir.path() / "key.ctx"));
  }
};

void BM_Kp2SignVsTpm2Sign(benchmark::State& state) {
  static Bench b;
  const std::string tool = "tpm2_sign -c " + quoted(b.dir.path() / "key.ctx") + " -g sha256 -o " +
                           quoted(b.dir.path() / "sig") + " " + quoted(b.dir.path() / "msg");
  const std::string tcti = b.broker.tcti();
  Clock::duration provider{}, command{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto sig = b.rt.block_on(b.provider->sign(b.key_id, {}, foundation::SigningAlgorithm::EcdsaWithSha256, b.message));
    auto t1 = Clock::now();
    if (!sig) state.SkipWithError(to_string(sig.error()).c_str());
    run(tcti, tool);
    auto t2 = Clock::now();
    provider += t1 - t0;
    command += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double p = std::chrono::duration<double, std::milli>(provider).count() / n;
  const double c = std::chrono::duration<double, std::milli>(command).count() / n;
  state.counters["provider_ms"] = p;
  state.counters["tpm2_sign_ms"] = c;
  state.counters["ratio"] = p / c;
}
BENCHMARK(BM_Kp2SignVsTpm2Sign)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
