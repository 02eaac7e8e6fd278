#include "qnl_posture_evidence/os_hardware_records.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "open_vocabulary.hpp"

namespace {

using qnl_posture_evidence::HardwareInfo;
using qnl_wire::Content;
using qnl_wire::Status;
using qnl_wire::TypeOps;
using qnl_wire::VariantDecl;

constexpr std::array<VariantDecl, qnl_posture_evidence::WindowsEdition::kCount> kWindowsEditionNames{
    "Home",           "Pro",           "ProWorkstation", "Enterprise", "Education", "ServerStandard",
    "ServerDatacenter", "ServerEssentials", "IoTEnterprise", "Other"};
constexpr std::array<VariantDecl, qnl_posture_evidence::AndroidVersion::kCount> kAndroidVersionNames{
    "Android15", "Android14", "Android13", "Android12", "Android11", "Other"};
constexpr std::array<VariantDecl, qnl_posture_evidence::IosArchitecture::kCount> kIosArchitectureNames{"arm64", "arm64e",
                                                                                                      "other"};
constexpr std::array<VariantDecl, qnl_posture_evidence::IosChipGeneration::kCount> kIosChipGenerationNames{
    "a18_pro", "a18", "a17_pro", "a16", "a15", "a14", "a13", "a12", "a11", "m4", "m2", "m1", "other"};

// Whether every key of `map` is a field of the record T.
template <class T>
bool knows_every_key(const Content::Map& map) {
  const auto& fields = qnl_wire::schema<T>.fields;
  return std::all_of(map.begin(), map.end(), [&](const Content::Entry& e) {
    return std::any_of(fields.begin(), fields.end(), [&](const qnl_wire::FieldSpec& f) { return f.name == e.first; });
  });
}

template <std::size_t I>
bool try_form(const Content& c, HardwareInfo& out) {
  using Record = std::variant_alternative_t<I, HardwareInfo::variant_type>;
  Record r{};
  if (!qnl_wire::read_inspect(c, qnl_wire::ops<Record>(), &r)) return false;
  out.emplace<I>(std::move(r));
  return true;
}

// The four records each need only "collected_at" and skip keys they do not know, so trying them
// in order alone would read every record as the Linux one. A map goes first to the first record
// that knows all of its keys; failing that, the forms are tried in order; null is Unknown.
Status read_hardware(qnl_wire::Deserializer& d, HardwareInfo& out) {
  Content c;
  if (auto s = d.buffer(c); !s) return s;
  if (c.kind() == qnl_wire::ValueKind::Map) {
    const auto& map = c.as_map();
    if ((knows_every_key<qnl_posture_evidence::LinuxHardwareInfo>(map) && try_form<0>(c, out)) ||
        (knows_every_key<qnl_posture_evidence::WindowsHardwareInfo>(map) && try_form<1>(c, out)) ||
        (knows_every_key<qnl_posture_evidence::MacOsHardwareInfo>(map) && try_form<2>(c, out)) ||
        (knows_every_key<qnl_posture_evidence::IosHardwareInfo>(map) && try_form<3>(c, out)))
      return {};
  }
  if (try_form<0>(c, out) || try_form<1>(c, out) || try_form<2>(c, out) || try_form<3>(c, out)) return {};
  if (c.is_null()) {
    out.emplace<4>();
    return {};
  }
  return qnl_wire::fail(qnl_wire::custom_error("data did not match any variant of untagged enum HardwareInfo"));
}

}  // namespace

const TypeOps& qnl_wire::Codec<qnl_posture_evidence::WindowsEdition>::ops() {
  return qnl_posture_evidence::open_vocabulary_ops<qnl_posture_evidence::WindowsEdition>("WindowsEdition",
                                                                                        kWindowsEditionNames);
}
const TypeOps& qnl_wire::Codec<qnl_posture_evidence::AndroidVersion>::ops() {
  return qnl_posture_evidence::open_vocabulary_ops<qnl_posture_evidence::AndroidVersion>("AndroidVersion",
                                                                                        kAndroidVersionNames);
}
const TypeOps& qnl_wire::Codec<qnl_posture_evidence::IosArchitecture>::ops() {
  return qnl_posture_evidence::open_vocabulary_ops<qnl_posture_evidence::IosArchitecture>("IosArchitecture",
                                                                                         kIosArchitectureNames);
}
const TypeOps& qnl_wire::Codec<qnl_posture_evidence::IosChipGeneration>::ops() {
  return qnl_posture_evidence::open_vocabulary_ops<qnl_posture_evidence::IosChipGeneration>("IosChipGeneration",
                                                                                           kIosChipGenerationNames);
}

// Written by the table (the record of the form alone, Unknown as null); read as above.
const TypeOps& qnl_wire::Codec<qnl_posture_evidence::HardwareInfo>::ops() {
  static const TypeOps& derived = qnl_wire::detail::codec_from_schema<qnl_posture_evidence::HardwareInfo>();
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           return read_hardware(d, *static_cast<HardwareInfo*>(out));
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { derived.serialize(e, in); },
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
  return o;
}

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LinuxInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::AndroidInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::IosInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::UnknownOsIdentity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::OsIdentity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::host::OsInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ActivationLockStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::T2ChipInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecureEnclaveAppleSilicon);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecureEnclavePlatform);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecureEnclaveInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LinuxHardwareInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsHardwareInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsHardwareInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::IosHardwareInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SuspiciousPath);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SuspiciousDylib);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SuspiciousSymlink);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SandboxReadSucceeded);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SuspiciousEnvironment);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::JailbreakSignal);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::JailbreakDetection);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BiometricStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::IosSystemSecurity);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::IosMdmEnrollmentInfo);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(OsIdentity)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(OsIdentity)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(SecureEnclavePlatform)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(SecureEnclavePlatform)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(HardwareInfo)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(HardwareInfo)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(JailbreakSignal)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(JailbreakSignal)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(BiometricStatus)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(BiometricStatus)

}  // namespace qnl_posture_evidence
