// The YARA layer: cache, section extraction, permits, the scan on the blocking pool with the
// event's deadline, and the replay of matches into signals.
#include "qnl_exec_signals/yara_layer.hpp"

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "proxy_utils/log.hpp"
#include "qnl_exec_signals/sections.hpp"
#include "qnl_platform/winpath.hpp"
#include "qnl_runtime/semaphore.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/timeout.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qnl_exec_signals {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_exec_signals::layers::yara";

// What the blocking task hands back: the scanner's answer, or why the task gave none.
struct TaskOutcome {
  std::optional<std::expected<YaraScanOutput, std::string>> scanned;
  std::string failure;
};

// Shared by a scan task and its waiter: whether the task ended and whether the waiter gave up.
struct ScanState {
  std::mutex mutex;
  bool finished = false;
  bool abandoned = false;
};

std::uint64_t deadline_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0)) / 1'000'000;
}

LayerVerdict replay_matches(std::vector<YaraMatch> matches, const ExecInput& input, ExecAnalysisContext& ctx,
                            const std::optional<Sha256>& rule_set_hash) {
  if (rule_set_hash) ctx.coverage.l1_rule_set_hash = qnl_wire::Bytes(rule_set_hash->begin(), rule_set_hash->end());
  const std::string path = path_display(input.executable);
  bool block = false;
  for (auto& m : matches) {
    std::vector<std::string> techniques;
    if (m.attack_technique) techniques.push_back(*m.attack_technique);
    if (m.atlas_technique) techniques.push_back(*m.atlas_technique);
    ctx.signal_ids.insert("yara:" + m.rule_name);
    ctx.add_signal({"YARA rule '" + m.rule_name + "' matched '" + path + "'", std::move(techniques),
                    YaraRule{m.rule_name, std::move(m.tags)}, "YaraLayer", m.severity});
    if (m.is_blocking && input.kind.is_pre_exec_hook()) block = true;
  }
  if (!block) return LayerVerdict::Continue;
  ctx.raise_decision(RecordedExecDecision::Deny);
  return LayerVerdict::ShortCircuit;
}

}  // namespace

// ---------------------------------------------------------------- match cache

std::size_t YaraMatchCache::KeyHash::operator()(const Sha256& k) const {
  std::uint64_t v = seed;
  for (std::size_t i = 0; i < 8; ++i) v ^= std::uint64_t{k[i]} << (8 * i);
  // splitmix64's finaliser: the seed changes every bucket, so crafted keys cannot crowd one.
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(v ^ (v >> 31));
}

YaraMatchCache::YaraMatchCache(std::chrono::nanoseconds ttl, std::size_t capacity, MonotonicClock clock)
    : ttl_(ttl), per_shard_(std::max<std::size_t>(1, capacity / kShards)), clock_(std::move(clock)) {
  std::random_device rd;
  seed_ = (std::uint64_t{rd()} << 32) ^ rd();
  for (std::size_t i = 0; i < kShards; ++i) shards_.push_back(std::make_unique<Shard>(seed_));
}

YaraMatchCache::Shard& YaraMatchCache::shard_of(const Sha256& key) {
  return *shards_[KeyHash{seed_ ^ 0x5BD1E995}(key) % kShards];
}

std::optional<std::vector<YaraMatch>> YaraMatchCache::get(const Sha256& key, const std::optional<Sha256>& hash) {
  Shard& shard = shard_of(key);
  {
    std::shared_lock lock(shard.mutex);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return std::nullopt;
    if (it->second.rule_set_hash == hash && clock_() - it->second.inserted_at < ttl_) return it->second.matches;
  }
  std::unique_lock lock(shard.mutex);
  shard.map.erase(key);
  return std::nullopt;
}

void YaraMatchCache::insert(const Sha256& key, std::vector<YaraMatch> matches, std::optional<Sha256> hash) {
  Shard& shard = shard_of(key);
  const auto now = clock_();
  std::unique_lock lock(shard.mutex);
  if (!shard.map.contains(key) && shard.map.size() >= per_shard_) {
    auto oldest = std::min_element(shard.map.begin(), shard.map.end(), [](const auto& a, const auto& b) {
      return a.second.inserted_at < b.second.inserted_at;
    });
    shard.map.erase(oldest);
  }
  shard.map.insert_or_assign(key, Entry{std::move(matches), now, hash});
}

std::size_t YaraMatchCache::len() const {
  std::size_t n = 0;
  for (const auto& s : shards_) {
    std::shared_lock lock(s->mutex);
    n += s->map.size();
  }
  return n;
}

// ---------------------------------------------------------------- layer

std::size_t default_yara_permits() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : std::min<std::size_t>(n, 8);
}

YaraLayer::YaraLayer(std::shared_ptr<const YaraScanner> scanner, YaraScope scope, std::size_t permits,
                     std::shared_ptr<YaraMatchCache> cache, std::size_t max_abandoned)
    : scanner_(std::move(scanner)),
      scope_(std::move(scope)),
      permits_(std::make_shared<qnl_runtime::Semaphore>(permits)),
      cache_(std::move(cache)),
      max_abandoned_(max_abandoned),
      abandoned_(std::make_shared<std::atomic<std::size_t>>(0)) {}

YaraLayer::~YaraLayer() = default;

std::size_t YaraLayer::free_permits() const { return permits_->available(); }

std::optional<Sha256> YaraLayer::rule_set_hash() const {
  if (scanner_->rule_sets().empty()) return std::nullopt;
  return scanner_->rule_sets().front().digest;
}

bool YaraLayer::applies_to(const ExecInput& input) const {
  const auto* prefixes = std::get_if<YaraScope::PathPrefixes>(&scope_.v);
  if (!prefixes) return true;
  const auto* path = std::get_if<std::filesystem::path>(&input.executable.v);
  if (!path) return false;
  return std::any_of(prefixes->prefixes.begin(), prefixes->prefixes.end(), [&](const std::filesystem::path& p) {
    return qnl_platform::winpath::starts_with(path->native(), p.native());
  });
}

Task<LayerResult> YaraLayer::evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const {
  if (std::holds_alternative<YaraScope::KnownEntityAncestry>(scope_.v) && !ctx.coverage.known_entity_in_ancestry)
    co_return LayerVerdict::Continue;
  const std::optional<std::chrono::nanoseconds> deadline = input.kind.deadline();
  const std::optional<Sha256> hash = rule_set_hash();
  const std::string path = path_display(input.executable);

  if (ctx.binary_sha256) {
    if (auto hit = cache_->get(*ctx.binary_sha256, hash)) {
      TLOG_DEBUG(kTarget, "YaraLayer: cache hit — replaying cached matches", plog::field("path", path),
                 plog::field("cache_size", cache_->len()));
      ctx.coverage.layers_ran.bits |= ExecLayerSet::kYara;
      co_return replay_matches(std::move(*hit), input, ctx, hash);
    }
  }

  SharedBytes bytes;
  if (const auto* source = std::get_if<BinarySource::Path>(&input.binary.v)) {
    const std::filesystem::path file = source->path;
    std::optional<SharedBytes> sections = co_await extract_sections_for_yara(file);
    if (sections) {
      const std::string& native = file.native();
      TLOG_DEBUG(kTarget, "YaraLayer: seek-based section extraction for YARA scan",
                 plog::field("path", qnl_wire::utf8_lossy(std::span(
                                         reinterpret_cast<const std::uint8_t*>(native.data()), native.size()))),
                 plog::field("section_bytes", (*sections)->size()));
      ctx.coverage.binary_access.bits |= BinaryAccessFlags::kAvailable | BinaryAccessFlags::kLoadedFromPath;
      bytes = std::move(*sections);
    }
  }
  if (!bytes) {
    std::optional<SharedBytes> capped = co_await ctx.binary_bytes(input);
    if (!capped) co_return LayerVerdict::Continue;
    bytes = slice_sections_for_yara(std::move(*capped), deadline.has_value(), yara_byte_cap_, input);
  }

  const std::size_t running = abandoned_->load();
  if (running >= max_abandoned_) {
    TLOG_WARN(kTarget, "YaraLayer: too many scans abandoned at their deadline are still running — scan skipped for this event",
              plog::field("path", path), plog::field("running", running));
    co_return LayerVerdict::Continue;
  }

  std::optional<qnl_runtime::Semaphore::Permit> permit = co_await permits_->acquire();
  if (!permit) co_return LayerVerdict::Continue;  // the wait was cancelled

  auto [tx, rx] = qnl_runtime::oneshot<TaskOutcome>();
  auto state = std::make_shared<ScanState>();
  {
    std::vector<ScanTarget> targets{ScanTarget{path, ScanTargetKind::Binary}};
    auto job = [scanner = scanner_, bytes, targets = std::move(targets), collector = input.uid, deadline,
                tx = std::move(tx), state, abandoned = abandoned_]() mutable {
      TaskOutcome out;
      try {
        out.scanned = scanner->scan(*bytes, std::move(targets), std::move(collector), deadline);
      } catch (const std::exception& e) {
        out.failure = std::string("YARA scan task failed: ") + e.what();
      } catch (...) {
        out.failure = "YARA scan task failed";
      }
      {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        if (state->abandoned) abandoned->fetch_sub(1);
      }
      tx.send(std::move(out));
    };
    boost::asio::post(qnl_runtime::detail::blocking_pool(), std::move(job));
  }

  std::optional<TaskOutcome> outcome;
  if (deadline) {
    auto recv = rx.recv();
    auto waited = co_await qnl_runtime::with_timeout(*deadline, std::move(recv));
    if (!waited) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->finished) {
          state->abandoned = true;
          abandoned_->fetch_add(1);
        }
      }
      permit.reset();
      TLOG_WARN(kTarget, "YaraLayer: runtime deadline elapsed — YARA scan skipped for this event",
                plog::field("path", path), plog::field("deadline_ms", deadline_ms(*deadline)));
      co_return LayerVerdict::Continue;
    }
    outcome = std::move(*waited);
  } else {
    auto recv = rx.recv();
    outcome = co_await std::move(recv);
  }
  permit.reset();

  if (!outcome) co_return std::unexpected(std::string("YARA scan task ended without a result"));
  if (!outcome->scanned) co_return std::unexpected(std::move(outcome->failure));
  if (!*outcome->scanned) {
    TLOG_WARN(kTarget, "YARA scan failed — continuing without scan results", plog::field("path", path),
              plog::error(outcome->scanned->error()));
    co_return LayerVerdict::Continue;
  }
  YaraScanOutput& scanned = **outcome->scanned;
  ctx.coverage.layers_ran.bits |= ExecLayerSet::kYara;
  if (ctx.binary_sha256) cache_->insert(*ctx.binary_sha256, scanned.matches, hash);
  if (hash) ctx.coverage.l1_rule_set_hash = qnl_wire::Bytes(hash->begin(), hash->end());
  ctx.yara_scans.push_back(std::move(scanned.claim));
  co_return replay_matches(std::move(scanned.matches), input, ctx, hash);
}

}  // namespace qnl_exec_signals
