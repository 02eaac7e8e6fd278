#pragma once
// One log entry as the launcher forwards it to the cloud (the "entries" of the runtime-log
// notification). Written only, never read:
//
//   {"seq":7,"ts":"2025-01-31T08:15:02.250Z","level":"info","target":"launcher::c2::logs",
//    "message":"...","source":"authenticator"}
//
// "ts" is UTC with no fraction for whole seconds, else 3, 6 or 9 digits; "source" is left out
// when unset (then the entry has five members, the local service's own streamed form).
// Not to be confused with `proxy_utils::RuntimeLogEntry`, the in-process captured event.

#include <cstdint>
#include <optional>
#include <string>

#include "qnl_wire/record.hpp"

namespace qv_ai_c2 {

enum class RuntimeLogSource : std::uint8_t { Launcher, Authenticator };

struct RuntimeLogEntry {
  std::uint64_t seq = 0;
  qnl_wire::UtcTimestamp ts;
  std::string level;
  std::string target;
  std::string message;
  std::optional<RuntimeLogSource> source;
  friend bool operator==(const RuntimeLogEntry&, const RuntimeLogEntry&) = default;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::RuntimeLogSource> =
    qnl_wire::unit_enum<qv_ai_c2::RuntimeLogSource>("RuntimeLogSource", "launcher", "authenticator");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::RuntimeLogEntry> = qnl_wire::record<qv_ai_c2::RuntimeLogEntry>(
    "RuntimeLogEntry",
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::seq>("seq"),
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::ts>("ts"),
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::level>("level"),
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::target>("target"),
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::message>("message"),
    qnl_wire::field<&qv_ai_c2::RuntimeLogEntry::source>("source").omit_if_absent());
