#pragma once
// The YARA layer: the executable's code and data sections (sections.hpp) scanned with the
// compiled rule sets of the active packs (yara_scanner.hpp), each match a signal
// ("YARA rule '<rule>' matched '<path>'", signal id "yara:<rule>"); a blocking match denies a
// pre-exec hook event (ShortCircuit) and only reports any other event.
//
//   auto scanner = std::make_shared<const YaraScanner>(std::move(sets));
//   builder.layer(std::make_unique<YaraLayer>(scanner));
//
// Its cost is bounded four ways: only the wanted sections are scanned (4 MiB of in-memory bytes
// in a pre-exec hook event); at most min(parallelism, 8) evaluations wait for a scan at once
// (permits, in arrival order); a pre-exec hook event stops waiting at its deadline (WARN, the
// permit freed at once, the scan left to finish unseen on the blocking pool); and the matches of
// an executable are remembered by its SHA-256 and the first rule set's digest for five minutes.
// Scans abandoned at a deadline and still running are capped: beyond the cap an event is answered
// Continue without a scan (WARN). The match cache is capped in size too, oldest entries out first.
// Log target `qnl_exec_signals::layers::yara`.

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qnl_exec_signals/engine.hpp"
#include "qnl_exec_signals/yara_scanner.hpp"

namespace qnl_runtime {
class Semaphore;
}

namespace qnl_exec_signals {

// Which events the layer scans.
struct YaraScope {
  struct AllEvents {};
  // Only when the context already knows an identified entity in the ancestry.
  struct KnownEntityAncestry {};
  // Executables (resolved paths) under one of these folders, compared by whole components with
  // the Windows rules (a drive or UNC share is one component; '/' and '\' both separate).
  struct PathPrefixes {
    std::vector<std::filesystem::path> prefixes;
  };
  std::variant<AllEvents, KnownEntityAncestry, PathPrefixes> v = AllEvents{};
};

inline constexpr std::chrono::seconds kYaraMatchCacheTtl{300};
inline constexpr std::size_t kYaraMatchCacheCapacity = 4096;

// Matches remembered per executable digest: sharded, each shard behind its own reader-writer lock.
class YaraMatchCache {
 public:
  explicit YaraMatchCache(std::chrono::nanoseconds ttl = kYaraMatchCacheTtl,
                          std::size_t capacity = kYaraMatchCacheCapacity,
                          MonotonicClock clock = steady_monotonic_clock());

  // A copy of the matches of a valid entry (same rule-set digest, younger than the time to live);
  // an entry that is not valid is removed.
  std::optional<std::vector<YaraMatch>> get(const Sha256& key, const std::optional<Sha256>& rule_set_hash);
  // Stores (or replaces) the entry; a full shard drops its oldest entry first.
  void insert(const Sha256& key, std::vector<YaraMatch> matches, std::optional<Sha256> rule_set_hash);
  std::size_t len() const;

 private:
  struct Entry {
    std::vector<YaraMatch> matches;
    std::chrono::nanoseconds inserted_at{0};
    std::optional<Sha256> rule_set_hash;
  };
  struct KeyHash {
    std::uint64_t seed;
    std::size_t operator()(const Sha256& k) const;
  };
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Sha256, Entry, KeyHash> map;
    explicit Shard(std::uint64_t seed) : map(0, KeyHash{seed}) {}
  };
  Shard& shard_of(const Sha256& key);

  std::chrono::nanoseconds ttl_;
  std::size_t per_shard_;
  MonotonicClock clock_;
  std::uint64_t seed_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

inline constexpr std::uint64_t kYaraByteCap = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxAbandonedYaraScans = 4;

// min(available parallelism, 8); 4 when it cannot be told.
std::size_t default_yara_permits();

class YaraLayer final : public SignalLayer {
 public:
  explicit YaraLayer(std::shared_ptr<const YaraScanner> scanner)
      : YaraLayer(std::move(scanner), YaraScope{}, default_yara_permits(), std::make_shared<YaraMatchCache>()) {}
  YaraLayer(std::shared_ptr<const YaraScanner> scanner, YaraScope scope, std::size_t permits,
            std::shared_ptr<YaraMatchCache> cache, std::size_t max_abandoned = kMaxAbandonedYaraScans);
  ~YaraLayer() override;

  std::string_view name() const override { return "YaraLayer"; }
  std::uint32_t priority() const override { return 100; }
  CostClass cost_class() const override { return CostClass::NeedsBinary; }
  std::chrono::nanoseconds time_budget() const override { return std::chrono::milliseconds(100); }
  bool applies_to(const ExecInput& input) const override;
  Task<LayerResult> evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const override;

  // The first rule set's digest, absent without rule sets.
  std::optional<Sha256> rule_set_hash() const;
  // Permits free and abandoned scans still running, at this moment.
  std::size_t free_permits() const;
  std::size_t abandoned_scans() const { return abandoned_->load(); }
  const YaraMatchCache& cache() const { return *cache_; }

 private:
  std::shared_ptr<const YaraScanner> scanner_;
  YaraScope scope_;
  std::shared_ptr<qnl_runtime::Semaphore> permits_;
  std::shared_ptr<YaraMatchCache> cache_;
  std::uint64_t yara_byte_cap_ = kYaraByteCap;
  std::size_t max_abandoned_;
  std::shared_ptr<std::atomic<std::size_t>> abandoned_;
};

}  // namespace qnl_exec_signals
