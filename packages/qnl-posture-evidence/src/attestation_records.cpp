#include "qnl_posture_evidence/attestation_records.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::TpmPcrSelection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::TpmQuote);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PcrValue);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PcrSnapshot);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WbclSegments);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ImaLog);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::UefiLog);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ValidationMethod);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecureBootState);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BootComponent);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BootIntegrityEvidence);
