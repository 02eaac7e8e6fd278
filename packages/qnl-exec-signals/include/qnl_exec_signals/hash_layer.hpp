#pragma once
// The hash layer: the SHA-256 of the whole executable (streamed, never held whole), recorded in
// the context and published as the signal id "hash:<hex>", then checked against a blocklist
// (deny, critical signal, ShortCircuit), a watchlist (at least allow_and_emit) and an allowlist
// (ShortCircuit unless also watched). The lists are empty as the system builds the layer.
// Log target `qnl_exec_signals::layers::hash`.

#include <memory>
#include <set>

#include "qnl_exec_signals/layer.hpp"

namespace qnl_exec_signals {

class HashLayer final : public SignalLayer {
 public:
  using DigestSet = std::set<Sha256>;
  HashLayer() : HashLayer({}, {}, {}) {}
  HashLayer(DigestSet blocklist, DigestSet allowlist, DigestSet watchlist);

  std::string_view name() const override { return "HashLayer"; }
  std::uint32_t priority() const override { return 50; }
  CostClass cost_class() const override { return CostClass::NeedsBinary; }
  std::chrono::nanoseconds time_budget() const override { return std::chrono::milliseconds(2); }
  Task<LayerResult> evaluate(const ExecInput& input, ExecAnalysisContext& ctx) const override;

 private:
  std::shared_ptr<const DigestSet> blocklist_;
  std::shared_ptr<const DigestSet> allowlist_;
  std::shared_ptr<const DigestSet> watchlist_;
};

}  // namespace qnl_exec_signals
