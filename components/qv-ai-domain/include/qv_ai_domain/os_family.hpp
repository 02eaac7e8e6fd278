#pragma once

// The operating-system family named in enrollment claims and posture records.

#include <cstdint>

#include "qnl_wire/record.hpp"

namespace qv_ai_domain {

enum class OsFamily : std::uint8_t { Linux, Windows, MacOs };

}  // namespace qv_ai_domain

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::OsFamily> =
    qnl_wire::unit_enum<qv_ai_domain::OsFamily>("OsFamily", "linux", "windows", "macos");
