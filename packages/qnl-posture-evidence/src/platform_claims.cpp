#include "qnl_posture_evidence/platform_claims.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::Antivirus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ElamStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DriverSigning);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DriverSignature);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DomainUsers);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MdmEnrollment);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SystemSecurity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessSecurity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VolumeEncryption);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::InstalledServices);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ApplicationNotarization);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LocalUsers);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LoggedInUsers);
