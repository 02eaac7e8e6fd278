#include "qv_ai_domain/key_vocabulary.hpp"

#include <array>

namespace qv_ai_domain {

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

std::string_view to_string(SignatureFamily f) {
  static constexpr std::array<std::string_view, 9> k{"null", "rsa", "rsapss", "ecdsa", "ecdaa",
                                                     "ecschnorr", "sm2", "hmac", "mldsa"};
  return k.at(static_cast<std::size_t>(f));
}

std::string_view to_string(McpTransportType t) {
  static constexpr std::array<std::string_view, 3> k{"http", "sse", "stdio"};
  return k.at(static_cast<std::size_t>(t));
}

void write_key_usage_policy_field(qnl_wire::JsonWriter& w, const KeyUsagePolicy& p) {
  w.key("key_usage_policy");
  qnl_wire::write_json(w, p);
}
void write_key_type_field(qnl_wire::JsonWriter& w, KeyType t) {
  w.key("key_type");
  qnl_wire::write_json(w, t);
}
void write_signing_algorithm_field(qnl_wire::JsonWriter& w, SigningAlgorithm a) {
  w.key("signing_algorithm");
  qnl_wire::write_json(w, a);
}

}  // namespace qv_ai_domain

const qnl_wire::TypeOps& qnl_wire::Codec<foundation::KeyUsagePolicy>::ops() {
  using Wire = qv_ai_domain::detail::KeyUsagePolicyWire;
  static const TypeOps o{
      [](const TypeOps&, Deserializer& d, void* out) -> Status {
        Wire w;
        if (auto s = qnl_wire::ops<Wire>().deserialize(d, &w); !s) return s;
        *static_cast<foundation::KeyUsagePolicy*>(out) = qv_ai_domain::from_wire(w);
        return {};
      },
      [](const TypeOps&, Emitter& e, const void* in) {
        const Wire w = qv_ai_domain::to_wire(*static_cast<const foundation::KeyUsagePolicy*>(in));
        qnl_wire::ops<Wire>().serialize(e, &w);
      }};
  return o;
}
