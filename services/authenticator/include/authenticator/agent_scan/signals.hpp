#pragma once
// The evidence an agent scan sends after its submission: one signals bundle per detected agent
// (its entities and process sessions) in one batch, then one bundle with the contents of the
// configuration files the packs' collection targets name. Each bundle carries a nonce from the
// run's nonce pool and, where the key provider can give one, a TPM quote over that nonce.
//
//   SignalsRun run{device_id, keys, credential.private_key_id, cloud, session};
//   co_await submit_signals_batch(std::move(agents), SignalTrigger::Periodic, run, pool);
//   auto files = co_await collect_config_file_contents(targets, "windows", provider, glob_query);
//   co_await submit_file_contents_bundle(std::move(files), run, pool);
//
// Nothing here fails the run: every failure is logged (target authenticator::agent_scan, the quote
// events authenticator::cloud_proxy::client) and the step goes on or stops quietly.
//
// Files whose name (as given or after symbolic links are resolved) is credential material (the
// configuration-file query's denylist: SSH keys, shadow files, .env, key stores, *.pem ...) are
// never collected, whatever a target names: WARN "Refusing to collect denylisted file" with the
// target's id and the path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/cloud_proxy/nonce_pool.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_posture_evidence/rule_pack_records.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_core/session.hpp"

namespace qnl_posture {
class PostureProvider;
}

namespace authenticator {

// What started the run, sent as "x-signal-trigger".
enum class SignalTrigger : std::uint8_t { Enrollment, Periodic };
// "enrollment", "periodic".
std::string_view signal_trigger_text(SignalTrigger trigger);

// One detected agent's evidence: the agent and its MCP servers as entities, its running processes.
struct AgentSignals {
  std::vector<qnl_posture_evidence::DetectedEntity> entities;
  std::vector<qnl_posture_evidence::ProcessSession> sessions;
  friend bool operator==(const AgentSignals&, const AgentSignals&) = default;
};

// What a scan run lends its evidence steps.
struct SignalsRun {
  qnl_wire::Uuid device_id;
  std::shared_ptr<const foundation::KeyProvider2> keys;  // may be null: bundles go without a quote
  std::string attestation_key_id;                         // the active credential's private key id
  CloudProxyClient cloud;
  qv_ai_core::SessionHandle session;
};

// PCRs 0 to 7 of the SHA-256 bank quoted over `nonce` through the key provider's attestation, the
// artifact "tpm_quote" read back. Failures: "TPM attestation request failed" (over the provider's
// error), "no TPM quote artifact in attestation result", "failed to convert attestation artifact
// to TpmQuote" (over the reader's error).
qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::TpmQuote>> request_tpm_quote(
    qnl_wire::Bytes nonce, std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id);

// One agent's bundle in CBOR: "detected-entities" and "process-sessions" claims stamped
// `collected_at`, then the quote under "tpm" when it succeeded. Failures: "failed to build signals
// evidence bundle", "failed to serialize signals bundle to CBOR".
qnl_runtime::Task<qnl_error::Result<qnl_wire::Bytes>> build_signals_bundle(const AgentSignals& agent,
                                                                          qnl_wire::Uuid nonce,
                                                                          qnl_wire::UtcTimestamp collected_at,
                                                                          const SignalsRun& run);

// {"bundles":["<unpadded base64url>",...]}, compact.
std::string signals_batch_body(const std::vector<qnl_wire::Bytes>& bundles);

// Restocks the pool, builds one bundle per agent while nonces last (WARN "Signals nonce pool
// empty; skipping remaining bundles in batch" once when they run out) and posts them in one
// request to api/signals/ingest/batch. No agent: nothing at all.
qnl_runtime::Task<void> submit_signals_batch(std::vector<AgentSignals> agents, SignalTrigger trigger,
                                             const SignalsRun& run, SignalsNoncePool& pool);

// Whether the file at `path` is credential material by the configuration-file query's denylist:
// its own name, or the name it resolves to when it exists.
bool denylisted_collection_path(const std::filesystem::path& path);

// The query for a path holding "*" or of a target that wants metadata: the file records of every
// match worth sending (those that exist or whose read was refused), empty on failure.
using PatternFileQuery =
    std::function<qnl_runtime::Task<std::vector<qnl_posture_evidence::FileContents>>(std::string path,
                                                                                     std::uint64_t limit_bytes)>;

// The files the "file" targets name for `platform`, in target and path order, each record marked
// with its target's id. A plain path is one FileContents query from the start of the file; a
// missing file without an error is left out; a failed query logs WARN "FileContents query
// failed" {error, pattern}. Denylisted files are left out (see above).
qnl_runtime::Task<std::vector<qnl_posture_evidence::FileContents>> collect_config_file_contents(
    std::vector<qnl_posture_evidence::RawCollectionTarget> targets, std::string platform,
    std::shared_ptr<qnl_posture::PostureProvider> provider, PatternFileQuery pattern_query);

// One bundle of the records ("file-contents" claims, then the quote) posted in CBOR to
// api/signals/ingest. No record: nothing but a DEBUG event.
qnl_runtime::Task<void> submit_file_contents_bundle(std::vector<qnl_posture_evidence::FileContents> files,
                                                    const SignalsRun& run, SignalsNoncePool& pool);

}  // namespace authenticator
