#pragma once
// Wire form of KeyRecordState: "active" or "deleted" (also {"active":null}); any other name fails
// with "unknown variant `<name>`, expected `active` or `deleted`".

#include "foundation/key_record_state.hpp"
#include "qnl_wire/record.hpp"

template <>
inline constexpr auto qnl_wire::schema<foundation::KeyRecordState> =
    qnl_wire::unit_enum<foundation::KeyRecordState>("KeyRecordState", "active", "deleted");
