#include "foundation/crypto_vocabulary_wire.hpp"

namespace foundation {

namespace {

detail::KeyUsagePolicyWire to_wire(const KeyUsagePolicy& p) {
  switch (p.kind) {
    case KeyUsagePolicy::Kind::None: return detail::KeyUsagePolicyWire{std::in_place_index<0>};
    case KeyUsagePolicy::Kind::Pin: return detail::KeyUsagePolicyWire{detail::PinPolicy{p.pin}};
    case KeyUsagePolicy::Kind::Bio: return detail::KeyUsagePolicyWire{detail::BioPolicy{p.bio}};
    case KeyUsagePolicy::Kind::PinBio: return detail::KeyUsagePolicyWire{detail::PinBioPolicy{p.pin, p.bio}};
  }
  return {};
}

KeyUsagePolicy from_wire(const detail::KeyUsagePolicyWire& w) {
  switch (w.index()) {
    case 1: return KeyUsagePolicy::with_pin(std::get<1>(w).pin);
    case 2: return KeyUsagePolicy::with_bio(std::get<2>(w).bio);
    case 3: return KeyUsagePolicy::with_pin_bio(std::get<3>(w).pin, std::get<3>(w).bio);
    default: return KeyUsagePolicy::none();
  }
}

}  // namespace

}  // namespace foundation

const qnl_wire::TypeOps& qnl_wire::Codec<foundation::KeyUsagePolicy>::ops() {
  using Wire = foundation::detail::KeyUsagePolicyWire;
  static const TypeOps o{
      [](const TypeOps&, Deserializer& d, void* out) -> Status {
        Wire w;
        if (auto s = qnl_wire::ops<Wire>().deserialize(d, &w); !s) return s;
        *static_cast<foundation::KeyUsagePolicy*>(out) = foundation::from_wire(w);
        return {};
      },
      [](const TypeOps&, Emitter& e, const void* in) {
        const Wire w = foundation::to_wire(*static_cast<const foundation::KeyUsagePolicy*>(in));
        qnl_wire::ops<Wire>().serialize(e, &w);
      }};
  return o;
}
