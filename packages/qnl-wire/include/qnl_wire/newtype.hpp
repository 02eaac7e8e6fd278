#pragma once
// A single-value wrapper (a "newtype"): a struct of one member that travels as that member.
//
//   struct TenantId { std::string tenant; };
//   template <> struct qnl_wire::Codec<TenantId> : qnl_wire::NewtypeCodec<&TenantId::tenant> {};
//
// JSON text holds the wrapped value only. A buffered value may also hold the wrapper itself
// (`Content::newtype(v)`, made by code): it is taken off and `v` read; any other value is read as
// the wrapped value. Writers write the wrapped value. A second template argument reads and
// writes the member through another codec (as `.with<C>()` does for a record field).

#include <type_traits>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

// Reads the value behind `d` through `inner`, unwrapping a buffered newtype first.
Status deserialize_newtype(const TypeOps& inner, Deserializer& d, void* out);

template <auto Member, class Via = void>
struct NewtypeCodec {
  using Owner = typename detail::member_traits<decltype(Member)>::owner;
  using Wrapped = typename detail::member_traits<decltype(Member)>::type;
  static const TypeOps& inner() {
    if constexpr (std::is_void_v<Via>) {
      return qnl_wire::ops<Wrapped>();
    } else {
      return Via::ops();
    }
  }
  static const TypeOps& ops() {
    static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                             return deserialize_newtype(inner(), d, &(static_cast<Owner*>(out)->*Member));
                           },
                           [](const TypeOps&, Emitter& e, const void* in) {
                             inner().serialize(e, &(static_cast<const Owner*>(in)->*Member));
                           }};
    return o;
  }
};

}  // namespace qnl_wire
