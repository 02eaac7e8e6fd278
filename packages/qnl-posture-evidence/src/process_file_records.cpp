#include "qnl_posture_evidence/process_file_records.hpp"

#include <array>
#include <utility>

namespace qnl_posture_evidence {

SignatureStatusDetail SignatureStatusDetail::unit(Kind k) {
  using V = SignatureStatusDetail::variant_type;
  static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<V (*)(), sizeof...(I)>{+[]() -> V { return V(std::in_place_index<I>); }...};
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  SignatureStatusDetail d;
  static_cast<V&>(d) = table[static_cast<std::size_t>(k)]();
  return d;
}

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SignatureType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VerificationLevel);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BinaryFormat);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileDescriptorType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SignatureStatusDetail);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::CodeSignature);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::UserContext);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::VersionInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::OpenFileInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RunningProcesses);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RunningProcessesByPattern);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::EnvVariable);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::EnvironmentVariables);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ProcessEnvironment);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DigestEntry);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileMetadata);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BinaryMetadata);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileIntegrity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileContents);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LinuxApplicationNotarization);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsApplicationNotarization);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(SignatureStatusDetail)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(SignatureStatusDetail)

}  // namespace qnl_posture_evidence
