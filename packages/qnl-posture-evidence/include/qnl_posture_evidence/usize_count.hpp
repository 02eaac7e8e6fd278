#pragma once
// Counts that read and write as unsigned 64-bit integers and are named "usize" in errors, where
// the engine's `UsizeCodec` cannot be named on a field: the values of a name-keyed count map
// (`std::map<K, UsizeCount>`) and an optional count (`.with<OptionalUsizeCodec>()`).

#include <compare>
#include <cstdint>
#include <optional>

#include "qnl_wire/record.hpp"

namespace qnl_posture_evidence {

struct UsizeCount {
  std::uint64_t value = 0;
  friend auto operator<=>(const UsizeCount&, const UsizeCount&) = default;
};

// std::optional<std::uint64_t> named "usize" in errors.
struct OptionalUsizeCodec {
  static const qnl_wire::TypeOps& ops();
};

}  // namespace qnl_posture_evidence

template <>
struct qnl_wire::Codec<qnl_posture_evidence::UsizeCount> {
  static const TypeOps& ops();
};
