#include "qnl_wire/newtype.hpp"

#include <typeinfo>

#include "de_internal.hpp"

namespace qnl_wire {

Status deserialize_newtype(const TypeOps& inner, Deserializer& d, void* out) {
  if (typeid(d) == typeid(detail::ContentDeserializer)) {
    auto& buffered = static_cast<detail::ContentDeserializer&>(d);
    if (buffered.content().kind() == ValueKind::Newtype) {
      detail::ContentDeserializer unwrapped(buffered.content().inner(), buffered.consumes());
      return inner.deserialize(unwrapped, out);
    }
  }
  return inner.deserialize(d, out);
}

}  // namespace qnl_wire
