#include "authenticator/agent_scan/signals.hpp"

#include <system_error>
#include <utility>

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/cloud_proxy/session_call.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/config_file.hpp"
#include "qnl_posture/expand_path.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"
#include "qnl_tpm/quote_artifact.hpp"
#include "qnl_wire/json_writer.hpp"

namespace authenticator {

namespace {

using qnl_error::Error;
using qnl_error::Result;
namespace pe = qnl_posture_evidence;
namespace log = proxy_utils::log;

constexpr const char* kScanTarget = "authenticator::agent_scan";
constexpr const char* kClientTarget = "authenticator::cloud_proxy::client";

// One evidence request: its path, body, content type, trigger and the texts of its failures.
struct EvidencePost {
  std::string path;
  std::string url_failure;
  std::string proof_failure;
  std::string send_failure;
  std::string content_type;
  std::optional<std::string> trigger;
  std::string body;
};

// Sends the request up to the answer's head; the answer's status, its body unread.
qnl_runtime::Task<Result<std::uint16_t>> post_evidence(const SignalsRun& run, EvidencePost post) {
  SessionCall call;
  call.method = qnl_net::Method::Post;
  call.url = join_cloud_url(run.cloud, post.path);
  if (!call.url) call.url = std::unexpected(std::move(call.url.error()).context(post.url_failure));
  call.headers.add("content-type", post.content_type);
  if (post.trigger) call.headers.add("x-signal-trigger", *post.trigger);
  call.body = std::move(post.body);
  call.proof_failure = std::move(post.proof_failure);
  call.call_failure = std::move(post.send_failure);
  auto send = send_session_call(run.cloud, run.session, std::move(call));
  auto response = co_await std::move(send);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return response->status();
}

// A bundle bound to `nonce` and the device, without claims.
Result<pe::EvidenceBundle> empty_bundle(const qnl_wire::Uuid& nonce, const qnl_wire::Uuid& device_id,
                                        std::string_view failure) {
  auto built = pe::EvidenceBundleBuilder()
                   .iat(static_cast<std::int64_t>(unix_now_secs()))
                   .eat_nonce(qnl_wire::Bytes(nonce.bytes.begin(), nonce.bytes.end()))
                   .attester_id(pe::AttesterId::enrolled_device(device_id))
                   .cnf_public_key_spki_der(qnl_wire::Bytes{})
                   .build();
  if (!built) return std::unexpected(Error(built.error().text()).context(std::string(failure)));
  return std::move(*built);
}

// Adds the quote over `nonce` under "tpm" when the key provider gives one; `what` names the bundle
// in the events ("signals bundle", "file-contents bundle").
qnl_runtime::Task<void> add_quote(pe::EvidenceBundle& bundle, const qnl_wire::Uuid& nonce, const SignalsRun& run,
                                  std::string what) {
  qnl_wire::Bytes nonce_bytes(nonce.bytes.begin(), nonce.bytes.end());
  auto op = request_tpm_quote(std::move(nonce_bytes), run.keys, run.attestation_key_id);
  auto quote = co_await std::move(op);
  if (quote) {
    bundle.add_claim(pe::SubmodKey::Tpm, pe::SubmodClaim(std::move(*quote)));
    TLOG_DEBUG(kClientTarget, "TPM quote added to " + what);
  } else {
    TLOG_WARN(kClientTarget, "TPM quote failed; submitting " + what + " without hardware attestation",
              log::error(quote.error().alternate()));
  }
}

// The file name of `path`, when it is text a name can be compared as.
bool denylisted_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && qnl_wire::valid_utf8(name) && qnl_hostinfo::denylisted_file_name(name);
}

// Logs and answers true for a record or path the denylist keeps out.
bool refused(const std::string& target_id, const std::filesystem::path& path) {
  if (!denylisted_collection_path(path)) return false;
  TLOG_WARN(kScanTarget, "Refusing to collect denylisted file", log::field("target_id", target_id),
            log::field("path", path.string()));
  return true;
}

}  // namespace

std::string_view signal_trigger_text(SignalTrigger trigger) {
  return trigger == SignalTrigger::Enrollment ? "enrollment" : "periodic";
}

qnl_runtime::Task<Result<pe::TpmQuote>> request_tpm_quote(qnl_wire::Bytes nonce,
                                                          std::shared_ptr<const foundation::KeyProvider2> keys,
                                                          std::string key_id) {
  constexpr const char* kFailed = "TPM attestation request failed";
  if (!keys) co_return std::unexpected(Error("no key provider").context(kFailed));
  foundation::AttestationRequest request;
  foundation::TpmQuoteRequest item;
  item.pcr_indices = {0, 1, 2, 3, 4, 5, 6, 7};
  item.bank = foundation::DigestAlgorithm::Sha256;
  request.items.emplace_back(std::move(item));
  request.nonce = std::move(nonce);
  auto op = keys->attest(key_id, std::move(request));
  auto evidence = co_await std::move(op);
  if (!evidence) co_return std::unexpected(Error::from(std::move(evidence.error())).context(kFailed));
  const auto* artifact = foundation::attestation_artifact(evidence->artifacts, qnl_tpm::kQuoteArtifactKind);
  if (artifact == nullptr) co_return std::unexpected(Error("no TPM quote artifact in attestation result"));
  auto quote = qnl_tpm::decode_quote_artifact(*artifact);
  if (!quote) {
    co_return std::unexpected(std::move(quote.error()).context("failed to convert attestation artifact to TpmQuote"));
  }
  co_return std::move(*quote);
}

qnl_runtime::Task<Result<qnl_wire::Bytes>> build_signals_bundle(const AgentSignals& agent, qnl_wire::Uuid nonce,
                                                               qnl_wire::UtcTimestamp collected_at,
                                                               const SignalsRun& run) {
  auto bundle = empty_bundle(nonce, run.device_id, "failed to build signals evidence bundle");
  if (!bundle) co_return std::unexpected(std::move(bundle.error()));
  bundle->add_claim(pe::SubmodKey::DetectedEntities,
                    pe::SubmodClaim(pe::DetectedEntitiesClaim{agent.entities, collected_at}));
  bundle->add_claim(pe::SubmodKey::ProcessSessions,
                    pe::SubmodClaim(pe::ProcessSessionsClaim{agent.sessions, collected_at}));
  co_await add_quote(*bundle, nonce, run, "signals bundle");
  auto cbor = bundle->to_cbor();
  if (!cbor) co_return std::unexpected(Error::from(cbor.error()).context("failed to serialize signals bundle to CBOR"));
  co_return std::move(*cbor);
}

std::string signals_batch_body(const std::vector<qnl_wire::Bytes>& bundles) {
  auto list = qnl_wire::JsonValue::array();
  for (const auto& b : bundles) list.push_back(qnl_wire::JsonValue(qnl_wire::base64url_encode(b)));
  return qnl_wire::to_json_text(qnl_wire::JsonValue(qnl_wire::JsonValue::Object{{"bundles", std::move(list)}}));
}

qnl_runtime::Task<void> submit_signals_batch(std::vector<AgentSignals> agents, SignalTrigger trigger,
                                             const SignalsRun& run, SignalsNoncePool& pool) {
  if (agents.empty()) co_return;
  co_await restock_signals_nonce_pool(pool, run.cloud, run.session);
  const qnl_wire::UtcTimestamp collected_at = qnl_wire::utc_now();
  std::vector<qnl_wire::Bytes> batch;
  batch.reserve(agents.size());
  for (const auto& agent : agents) {
    auto nonce = pool.take();
    if (!nonce) {
      TLOG_WARN(kScanTarget, "Signals nonce pool empty; skipping remaining bundles in batch");
      break;
    }
    auto op = build_signals_bundle(agent, *nonce, collected_at, run);
    auto bundle = co_await std::move(op);
    if (bundle) {
      batch.push_back(std::move(*bundle));
    } else {
      TLOG_WARN(kScanTarget, "Failed to build signals bundle; skipping agent", log::error(bundle.error().alternate()));
    }
  }
  if (batch.empty()) co_return;

  EvidencePost post;
  post.path = "api/signals/ingest/batch";
  post.url_failure = "failed to build signals batch ingest URL";
  post.proof_failure = "failed to generate DPoP proof for signals batch ingest";
  post.send_failure = "failed to submit signals bundle batch to cloud proxy";
  post.content_type = "application/json";
  post.trigger = std::string(signal_trigger_text(trigger));
  post.body = signals_batch_body(batch);
  auto op = post_evidence(run, std::move(post));
  auto status = co_await std::move(op);
  if (!status) {
    TLOG_WARN(kScanTarget, "Failed to submit signals bundle batch", log::error(status.error().alternate()));
  } else if (*status < 200 || *status > 299) {
    TLOG_WARN(kScanTarget, "Cloud-proxy rejected signals bundle batch", log::field("status", *status));
  } else {
    TLOG_DEBUG(kScanTarget, "Signals bundle batch submitted", log::field("status", *status));
  }
}

bool denylisted_collection_path(const std::filesystem::path& path) {
  if (denylisted_name(path)) return true;
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  return !ec && denylisted_name(canonical);
}

qnl_runtime::Task<std::vector<pe::FileContents>> collect_config_file_contents(
    std::vector<pe::RawCollectionTarget> targets, std::string platform,
    std::shared_ptr<qnl_posture::PostureProvider> provider, PatternFileQuery pattern_query) {
  std::vector<pe::FileContents> out;
  if (targets.empty()) co_return out;
  for (auto& target : targets) {
    const auto* file = std::get_if<pe::RawFileTarget>(&target);
    if (file == nullptr) continue;
    const auto entry = file->paths.find(platform);
    if (entry == file->paths.end()) continue;
    for (const std::string& path : entry->second) {
      std::vector<pe::FileContents> taken;
      if (file->include_metadata || path.find('*') != std::string::npos) {
        if (pattern_query) {
          auto op = pattern_query(path, file->limit_bytes);
          taken = co_await std::move(op);
        }
      } else if (!refused(file->id, std::filesystem::path(qnl_posture::expand_path(path)))) {
        qnl_posture::HostQueryKind query =
            qnl_posture::SecurityQuery::FileContents{std::filesystem::path(path), file->limit_bytes, pe::ContentOffset::Head};
        auto op = provider->query(std::move(query));
        auto answer = co_await std::move(op);
        if (!answer) {
          TLOG_WARN(kScanTarget, "FileContents query failed", log::error(answer.error().message()),
                    log::field("pattern", path));
        } else if (auto* contents = std::get_if<qnl_posture::HostData::FileContents>(&answer->data)) {
          if (contents->contents.exists || contents->contents.error) taken.push_back(std::move(contents->contents));
        }
      }
      for (auto& record : taken) {
        // Matches of a pattern, and the file a plain path turned out to be, are checked again.
        if (refused(file->id, record.path)) continue;
        record.collection_target_id = file->id;
        out.push_back(std::move(record));
      }
    }
  }
  TLOG_DEBUG(kScanTarget, "Config file contents collected", log::field("count", out.size()));
  co_return out;
}

qnl_runtime::Task<void> submit_file_contents_bundle(std::vector<pe::FileContents> files, const SignalsRun& run,
                                                    SignalsNoncePool& pool) {
  if (files.empty()) {
    TLOG_DEBUG(kScanTarget, "No file contents collected; skipping file-contents bundle submission");
    co_return;
  }
  co_await restock_signals_nonce_pool(pool, run.cloud, run.session);
  const auto nonce = pool.take();
  if (!nonce) {
    TLOG_WARN(kScanTarget, "Signals nonce pool empty; skipping file-contents bundle");
    co_return;
  }
  auto failed = [](Error e) { TLOG_WARN(kScanTarget, "Failed to submit file-contents bundle", log::error(e.alternate())); };
  if (auto url = join_cloud_url(run.cloud, "api/signals/ingest"); !url) {
    failed(std::move(url.error()).context("failed to build signals ingest URL"));
    co_return;
  }
  auto bundle = empty_bundle(*nonce, run.device_id, "failed to build file-contents evidence bundle");
  if (!bundle) {
    failed(std::move(bundle.error()));
    co_return;
  }
  for (auto& record : files) bundle->add_claim(pe::SubmodKey::FileContents, pe::SubmodClaim(std::move(record)));
  co_await add_quote(*bundle, *nonce, run, "file-contents bundle");
  auto cbor = bundle->to_cbor();
  if (!cbor) {
    failed(Error::from(cbor.error()).context("failed to serialize file-contents bundle to CBOR"));
    co_return;
  }

  EvidencePost post;
  post.path = "api/signals/ingest";
  post.url_failure = "failed to build signals ingest URL";
  post.proof_failure = "failed to generate DPoP proof for file-contents ingest";
  post.send_failure = "failed to submit file-contents bundle to cloud proxy";
  post.content_type = "application/cbor";
  post.body = std::string(cbor->begin(), cbor->end());
  auto op = post_evidence(run, std::move(post));
  auto status = co_await std::move(op);
  if (!status) {
    failed(std::move(status.error()));
  } else if (*status < 200 || *status > 299) {
    TLOG_WARN(kScanTarget, "Cloud-proxy rejected file-contents bundle", log::field("status", *status));
  } else {
    TLOG_DEBUG(kScanTarget, "File-contents bundle submitted", log::field("status", *status));
  }
}

}  // namespace authenticator
