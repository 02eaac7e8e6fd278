#include "qnl_posture_evidence/macos_system_records.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "open_vocabulary.hpp"
#include "qnl_posture_evidence/small_parsers.hpp"

namespace {

using qnl_wire::Deserializer;
using qnl_wire::Emitter;
using qnl_wire::Status;
using qnl_wire::TypeOps;

constexpr std::array<qnl_wire::VariantDecl, qnl_posture_evidence::FileVaultCryptoUserType::kCount> kCryptoUserTypeNames{
    "local_open_directory", "personal_recovery", "institutional_recovery", "mdm_recovery", "icloud_recovery",
    "disk_user", "unknown"};

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return std::to_string(v);
}

// One percentage: a number, clamped to 0-100; a value that is not finite is refused.
const TypeOps& percentage_ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) -> Status {
                           double v = 0;
                           if (auto s = qnl_wire::ops<double>().deserialize(d, &v); !s) return s;
                           auto c = qnl_posture_evidence::clamp_percentage(v);
                           if (!c) return qnl_wire::fail(qnl_wire::custom_error("percentage must be finite, got " + float_text(v)));
                           *static_cast<double*>(out) = *c;
                           return {};
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { qnl_wire::ops<double>().serialize(e, in); }};
  return o;
}

}  // namespace

const TypeOps& qnl_posture_evidence::PercentageCodec::ops() {
  using O = std::optional<double>;
  static const TypeOps o{
      [](const TypeOps&, Deserializer& d, void* out) {
        return qnl_wire::detail::deserialize_optional(
            &percentage_ops, d, out, [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
            [](void* p) { static_cast<O*>(p)->reset(); });
      },
      [](const TypeOps&, Emitter& e, const void* in) {
        const auto& v = *static_cast<const O*>(in);
        if (v) {
          qnl_wire::ops<double>().serialize(e, &*v);
        } else {
          e.null();
        }
      },
      [](const void* in) { return !static_cast<const O*>(in)->has_value(); }, nullptr};
  return o;
}

const TypeOps& qnl_wire::Codec<qnl_posture_evidence::FileVaultCryptoUserType>::ops() {
  return qnl_posture_evidence::open_vocabulary_ops<qnl_posture_evidence::FileVaultCryptoUserType>(
      "FileVaultCryptoUserType", kCryptoUserTypeNames);
}

// Data is its one byte vector, written as an array of numbers.
static_assert(std::is_standard_layout_v<qnl_posture_evidence::PlistData>);
const TypeOps& qnl_wire::Codec<qnl_posture_evidence::PlistData>::ops() { return qnl_wire::ByteArrayCodec::ops(); }

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileVaultCryptoUser);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileVaultRecoveryKeyStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileVaultConversionProgress);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::FileVaultSummary);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LaunchdUser);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::LaunchdDomain);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsServiceInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsInstalledServices);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsUserAccount);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsLocalUsers);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsLoggedInUser);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MacOsLoggedInUsers);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::MdmEnrollmentInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PlistValue);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PlistQueryResult);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(LaunchdDomain)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(LaunchdDomain)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(PlistValue)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(PlistValue)

}  // namespace qnl_posture_evidence
