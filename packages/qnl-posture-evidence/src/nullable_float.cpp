#include "qnl_posture_evidence/nullable_float.hpp"

#include <cstdint>
#include <limits>

namespace {

using qnl_wire::Status;

class NullableFloatVisitor final : public qnl_wire::Visitor {
 public:
  explicit NullableFloatVisitor(double& out) : out_(out) {}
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
  // The null a value that was not finite is written as.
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

// The JSON writers put null for a value that is not finite; CBOR writes its bits.
const qnl_wire::TypeOps& qnl_wire::Codec<qnl_posture_evidence::NullableFloat>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           NullableFloatVisitor v(static_cast<qnl_posture_evidence::NullableFloat*>(out)->value);
                           return d.deserialize_option(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.f64(static_cast<const qnl_posture_evidence::NullableFloat*>(in)->value);
                         }};
  return o;
}
