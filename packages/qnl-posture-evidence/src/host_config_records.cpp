#include "qnl_posture_evidence/host_config_records.hpp"


QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ConfValue);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ConfQueryResult);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::CpuInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VmType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VirtualizationDetectionMethod);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ContainerType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VirtualizationInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PlatformId);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsGpuEntryClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsGpuInfoClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LinuxGpuEntryClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LinuxGpuInfoClaim);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::GpuInfoClaim);
