#include "qnl_posture_evidence/network_records.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::TcpState);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::TcpConnection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::UdpSocket);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::UnixSocket);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkConnection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkConnectionCollection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkConnections);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessNetworkInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessNetwork);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkInterface);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkInterfaceCollection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::NetworkInterfaces);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(NetworkConnection)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(NetworkConnection)

}  // namespace qnl_posture_evidence
