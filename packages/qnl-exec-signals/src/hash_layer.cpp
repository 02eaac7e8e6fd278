#include "qnl_exec_signals/hash_layer.hpp"

#include "proxy_utils/log.hpp"

namespace qnl_exec_signals {

namespace {
namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::layers::hash";
}  // namespace

HashLayer::HashLayer(DigestSet blocklist, DigestSet allowlist, DigestSet watchlist)
    : blocklist_(std::make_shared<const DigestSet>(std::move(blocklist))),
      allowlist_(std::make_shared<const DigestSet>(std::move(allowlist))),
      watchlist_(std::make_shared<const DigestSet>(std::move(watchlist))) {}

Task<LayerResult> HashLayer::evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const {
  StreamedDigest read = co_await digest_whole(input.binary);
  note_binary_access(ctx.coverage, input.binary, read.readable);
  if (!read.readable) co_return LayerVerdict::Continue;
  if (!read.digest) co_return std::unexpected(std::move(read.digest.error()));
  const Sha256 digest = *read.digest;
  ctx.binary_sha256 = digest;
  ctx.coverage.layers_ran.bits |= ExecLayerSet::kHash;
  ctx.signal_ids.insert(hash_signal_id(digest));
  const std::string path = path_display(input.executable);
  TLOG_DEBUG(kTarget, "Binary hash computed", plog::field("path", path),
             plog::field("hash", qnl_wire::hex_encode(digest)));

  if (!blocklist_->empty() && blocklist_->contains(digest)) {
    TLOG_WARN(kTarget, "Binary hash is on blocklist — denying", plog::field("path", path));
    ctx.add_signal({"Binary hash is blocklisted: " + path, {}, BlocklistedHash{}, std::string(name()),
                    ExecSeverity::Critical});
    ctx.raise_decision(RecordedExecDecision::Deny);
    co_return LayerVerdict::ShortCircuit;
  }
  const bool watched = !watchlist_->empty() && watchlist_->contains(digest);
  if (watched) {
    TLOG_DEBUG(kTarget, "Binary hash is on watchlist — logging", plog::field("path", path));
    ctx.raise_decision(RecordedExecDecision::AllowAndEmit);
  }
  if (!allowlist_->empty() && allowlist_->contains(digest) && !watched) {
    TLOG_DEBUG(kTarget, "Binary hash is on allowlist — short-circuiting", plog::field("path", path));
    co_return LayerVerdict::ShortCircuit;
  }
  co_return LayerVerdict::Continue;
}

}  // namespace qnl_exec_signals
