#pragma once
// A float that survives JSON when it is not finite: JSON has no infinity or NaN, so such a value
// is written as null there (CBOR keeps its bits), and null reads back as NaN. One `inf` in a host's
// file thus never makes every answer that carries it unreadable. Any number reads (integers become
// the nearest double); errors name it "f64".

#include "qnl_wire/record.hpp"

namespace qnl_posture_evidence {

struct NullableFloat {
  double value = 0.0;
  // NaN equals NaN here, so a value read back compares equal to the one written.
  friend bool operator==(const NullableFloat& a, const NullableFloat& b) {
    return a.value == b.value || (a.value != a.value && b.value != b.value);
  }
};

}  // namespace qnl_posture_evidence

template <>
struct qnl_wire::Codec<qnl_posture_evidence::NullableFloat> {
  static const TypeOps& ops();
};
