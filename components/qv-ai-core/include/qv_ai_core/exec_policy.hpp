#pragma once
// The execution policy: the exec-signals engine built from the active rule packs, asked what it
// makes of one executable.
//
//   auto policy = co_await ExecPolicy::from_pack_set(std::move(compiled_pack));
//   ExecPolicyOutcome out = co_await (*policy)->evaluate_exec("/usr/bin/python3", {});
//   out.cae_ids;            // the entity identities the packs recognise in it
//   out.binary_sha256_hex;  // the executable's SHA-256, when it could be read
//
// `evaluate_exec` asks as a policy query (no deadline, nothing skipped for time) and never fails:
// what goes wrong inside the evaluation is logged there and absorbed. When identities matched it
// logs DEBUG "exec policy matched entity identities" (`path`, `cae_ids`; target
// `qv_ai_core::exec_policy`).
//
// The engine `from_pack_set` builds: the hash layer, the ancestry layer (depth 5), a YARA layer
// when the packs hold YARA rules, one path-pattern layer per rule set in pack order, the packs'
// entity definitions, a 50 MiB read cap; no level-1 cache, no level-2 backend. Evaluated in
// priority order: the path-pattern layers, ancestry, hash, YARA.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_exec_signals/engine.hpp"

namespace qnl_pack_store {
struct CompiledPack;
}

namespace qnl_exec_signals {
struct ExecEvaluation;
}

namespace qv_ai_core {

struct EntityMatch {
  std::string cae_id;
  std::string definition_title;
  std::string definition_id;
  friend bool operator==(const EntityMatch&, const EntityMatch&) = default;
};

struct ExecPolicyOutcome {
  std::string path_text;  // the path, with U+FFFD for what is not valid UTF-8
  std::vector<std::string> cae_ids;
  std::vector<EntityMatch> matches;
  std::optional<std::string> binary_sha256_hex;
  std::optional<std::string> yara_rule_set_id;    // of the first YARA scan record
  std::optional<std::string> yara_rule_set_hash;  // hex, of that record
  std::uint64_t yara_match_count = 0;             // over all YARA scan records
  qnl_exec_signals::ExecLayerSet layers_ran;
  std::optional<qnl_exec_signals::Sha256> binary_digest;
  qnl_exec_signals::RecordedExecDecision decision = qnl_exec_signals::RecordedExecDecision::Allow;
};

// The outcome of one evaluation of `path`.
ExecPolicyOutcome outcome_from_evaluation(const std::filesystem::path& path,
                                          const qnl_exec_signals::ExecEvaluation& evaluation);

class ExecPolicy {
 public:
  explicit ExecPolicy(std::shared_ptr<const qnl_exec_signals::ExecEngine> engine) : engine_(std::move(engine)) {}

  static qnl_exec_signals::Task<qnl_error::Result<std::shared_ptr<const ExecPolicy>>> from_pack_set(
      qnl_pack_store::CompiledPack pack);

  qnl_exec_signals::Task<ExecPolicyOutcome> evaluate_exec(std::filesystem::path path, std::vector<std::string> args) const;

  const qnl_exec_signals::ExecEngine& engine() const { return *engine_; }

 private:
  std::shared_ptr<const qnl_exec_signals::ExecEngine> engine_;
};

}  // namespace qv_ai_core
