#pragma once
// The WDAC policy listing of the code-integrity tool (`citool.exe -lp -json`) and its conversion
// into `WdacPolicy` records, and the records made from policy-file identifiers when the tool has
// no answer.
//
//   auto out = parse_citool_output(stdout_text);          // the listing, or the JSON error
//   auto policies = convert_citool_policies(std::move(*out->policies));
//
// The reader is tolerant where the tool's output varies: the identifying members (PolicyID,
// BasePolicyID, FriendlyName, Version) are taken as strings or numbers (other kinds are logged at
// DEBUG and read as absent) and unknown keys are skipped; but those four keys must be present,
// "Policies" may appear once, and any malformed JSON fails the whole listing.
//
// Events: "qnl_hostinfo::provider::windows_wdac".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_wire/error.hpp"

namespace qnl_hostinfo {

// One policy of the listing, as the tool names its members.
struct CiToolPolicy {
  std::optional<std::string> policy_id;       // "PolicyID"
  std::optional<std::string> base_policy_id;  // "BasePolicyID"
  std::optional<std::string> friendly_name;   // "FriendlyName"
  std::optional<std::string> version;         // "Version"
  std::optional<std::string> version_string;  // "VersionString"
  std::optional<bool> is_enforced;            // "IsEnforced"
  std::optional<std::vector<std::string>> policy_options;  // "PolicyOptions"
  friend bool operator==(const CiToolPolicy&, const CiToolPolicy&) = default;
};

struct CiToolOutput {
  std::optional<std::vector<CiToolPolicy>> policies;  // "Policies"; absent when missing or null
  friend bool operator==(const CiToolOutput&, const CiToolOutput&) = default;
};

// The listing from the tool's standard output (an object, or an array holding the one member).
qnl_wire::Result<CiToolOutput> parse_citool_output(std::string_view text);

// The version text of a policy: `version` unless it is empty or exactly "0", else a non-empty
// `version_string`, else nothing.
std::optional<std::string> choose_policy_version(const std::optional<std::string>& version,
                                                 const std::optional<std::string>& version_string);

// One record per listed policy with a usable PolicyID, in the listing's order: the base flag
// compares the parsed identifiers, an option containing "audit mode" (any case) makes the mode
// audit, else IsEnforced decides (true enforced, false not_configured, missing unknown).
std::vector<qnl_posture_evidence::WdacPolicy> convert_citool_policies(std::vector<CiToolPolicy> policies);

// One record per identifier, in order, all with `mode` and nothing else known.
std::vector<qnl_posture_evidence::WdacPolicy> convert_policy_file_ids(std::vector<qnl_wire::Uuid> ids,
                                                                      qnl_posture_evidence::WdacEnforcementMode mode);

}  // namespace qnl_hostinfo
