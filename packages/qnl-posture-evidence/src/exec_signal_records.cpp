#include "qnl_posture_evidence/exec_signal_records.hpp"

#include <optional>

namespace qnl_posture_evidence {

std::string default_entity_class() { return "ai_agent"; }

const qnl_wire::TypeOps& OptionalDigest32Codec::ops() {
  using O = std::optional<qnl_wire::Bytes>;
  static const qnl_wire::TypeOps o{
      [](const qnl_wire::TypeOps&, qnl_wire::Deserializer& d, void* out) {
        return qnl_wire::detail::deserialize_optional(
            &qnl_wire::Digest32Codec::ops, d, out, [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
            [](void* p) { static_cast<O*>(p)->reset(); });
      },
      [](const qnl_wire::TypeOps&, qnl_wire::Emitter& e, const void* in) {
        const auto& v = *static_cast<const O*>(in);
        if (v) {
          qnl_wire::Digest32Codec::ops().serialize(e, &*v);
        } else {
          e.null();
        }
      },
      [](const void* in) { return !static_cast<const O*>(in)->has_value(); }, nullptr};
  return o;
}

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ExecSeverity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SkippedLayer);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ExecAnalysisCoverage);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ExecEventClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ScanTarget);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::YaraMatch);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::YaraScanClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SigmaMatchClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DetectedEntity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DetectedEntitiesClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessSession);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessSessionsClaim);
