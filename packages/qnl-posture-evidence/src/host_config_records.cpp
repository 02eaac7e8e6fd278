#include "qnl_posture_evidence/host_config_records.hpp"

#include <cmath>
#include <limits>

namespace {

using qnl_wire::Status;

// A number of any kind (integers become the nearest double), "f64" in errors.
class ConfFloatVisitor final : public qnl_wire::Visitor {
 public:
  explicit ConfFloatVisitor(double& out) : out_(out) {}
  std::string expecting() const override { return "f64"; }
  Status visit_f64(double v) override {
    out_ = v;
    return {};
  }
  Status visit_u64(std::uint64_t v) override {
    out_ = static_cast<double>(v);
    return {};
  }
  Status visit_i64(std::int64_t v) override {
    out_ = static_cast<double>(v);
    return {};
  }
  // The null a float that was not finite is written as.
  Status visit_none() override {
    out_ = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  Status visit_unit() override { return visit_none(); }
  Status visit_some(qnl_wire::Deserializer& d) override { return d.deserialize_float(*this); }

 private:
  double& out_;
};

}  // namespace

const qnl_wire::TypeOps& qnl_wire::Codec<qnl_posture_evidence::ConfFloat>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           ConfFloatVisitor v(static_cast<qnl_posture_evidence::ConfFloat*>(out)->value);
                           return d.deserialize_option(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.f64(static_cast<const qnl_posture_evidence::ConfFloat*>(in)->value);
                         }};
  return o;
}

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
