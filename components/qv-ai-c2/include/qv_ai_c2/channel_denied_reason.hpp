#pragma once
// Why the cloud refuses an agent's channel, read from the body of a refused event-stream request;
// tagged by "code" (the tag may stand anywhere in the object; the array form starts with it):
//
//   {"code":"feature_flag_disabled","flag":"agent_c2"}      {"code":"access_denied"}
//
// Read only. Diagnostic form: AccessDenied, FeatureFlagDisabled { flag: "agent_c2" }.

#include <string>

#include "qnl_wire/record.hpp"

namespace qv_ai_c2 {

struct FeatureFlagDisabled {
  std::string flag;
  friend bool operator==(const FeatureFlagDisabled&, const FeatureFlagDisabled&) = default;
};

// feature_flag_disabled, access_denied.
struct ChannelDeniedReason : qnl_wire::Enum<FeatureFlagDisabled, qnl_wire::Unit> {
  using Enum::Enum;
  static ChannelDeniedReason access_denied() { return ChannelDeniedReason{std::in_place_index<1>}; }
  static ChannelDeniedReason feature_flag_disabled(std::string flag) {
    return ChannelDeniedReason{FeatureFlagDisabled{std::move(flag)}};
  }
  std::string debug_string(bool pretty = false) const;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::FeatureFlagDisabled> =
    qnl_wire::struct_variant<qv_ai_c2::FeatureFlagDisabled>(
        "ChannelDeniedReason::FeatureFlagDisabled", qnl_wire::field<&qv_ai_c2::FeatureFlagDisabled::flag>("flag"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::ChannelDeniedReason> =
    qnl_wire::internal_enum<qv_ai_c2::ChannelDeniedReason>("ChannelDeniedReason", "code", "feature_flag_disabled",
                                                           "access_denied");
