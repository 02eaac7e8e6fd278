#include "qnl_posture_evidence/rule_pack_records.hpp"

namespace qnl_posture_evidence {

std::uint64_t default_collection_limit_bytes() { return kDefaultCollectionLimitBytes; }

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawPolicyAction);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawRuleKind);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ScanScope);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawAnyOf);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawAllOf);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawWeight);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawScored);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawComposition);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawFileTarget);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawRegistryTarget);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RawCollectionTarget);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(RawComposition)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(RawComposition)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(RawCollectionTarget)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(RawCollectionTarget)

}  // namespace qnl_posture_evidence
