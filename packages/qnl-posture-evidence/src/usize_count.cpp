#include "qnl_posture_evidence/usize_count.hpp"

#include <type_traits>

// A count is its one integer: the usize codec reads and writes it in place.
static_assert(std::is_standard_layout_v<qnl_posture_evidence::UsizeCount>);
const qnl_wire::TypeOps& qnl_wire::Codec<qnl_posture_evidence::UsizeCount>::ops() { return qnl_wire::UsizeCodec::ops(); }

const qnl_wire::TypeOps& qnl_posture_evidence::OptionalUsizeCodec::ops() {
  using O = std::optional<std::uint64_t>;
  static const qnl_wire::TypeOps o{
      [](const qnl_wire::TypeOps&, qnl_wire::Deserializer& d, void* out) {
        return qnl_wire::detail::deserialize_optional(
            &qnl_wire::UsizeCodec::ops, d, out, [](void* p) -> void* { return &static_cast<O*>(p)->emplace(); },
            [](void* p) { static_cast<O*>(p)->reset(); });
      },
      [](const qnl_wire::TypeOps&, qnl_wire::Emitter& e, const void* in) {
        const auto& v = *static_cast<const O*>(in);
        if (v) {
          qnl_wire::UsizeCodec::ops().serialize(e, &*v);
        } else {
          e.null();
        }
      },
      [](const void* in) { return !static_cast<const O*>(in)->has_value(); }, nullptr};
  return o;
}
