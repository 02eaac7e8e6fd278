#pragma once
// The parts of a rule pack's manifest as written ("raw"), before the pack loader checks and
// resolves them: how an entity definition combines its signals (`RawComposition`), the weights of
// a scored composition, what the pack wants collected from the host (`RawCollectionTarget`), and
// the manifest's enums. Declared once below; the manifest is TOML, so `qnl_wire::from_toml` reads
// them, and every JSON and CBOR path comes from the same tables (built in rule_pack_records.cpp).
//
// Both tagged enums carry their tag under "type" beside the payload's own keys, in any order, or
// as the first element of the array form; they are written tag first:
//
//   { type = "scored", threshold = 5, weights = [{ signal = "a", weight = 3 }] }
//   ["scored", 5, [["a", 3]]]

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_posture_evidence {

// "allow", "allow_and_emit", "deny" (raw_policy_action_variant_from_text reads the same names).
enum class RawPolicyAction : std::uint8_t { Allow, AllowAndEmit, Deny };
enum class RawRuleKind : std::uint8_t { Yara, Sigma, PathPatterns };
// Which processes a rule set scans; a rule set that names none scans the exec monitor's.
enum class ScanScope : std::uint8_t { All, ExecMonitor };

// ---- compositions ----
struct RawAnyOf {
  std::vector<std::string> signals;
  friend bool operator==(const RawAnyOf&, const RawAnyOf&) = default;
};
struct RawAllOf {
  std::vector<std::string> signals;
  friend bool operator==(const RawAllOf&, const RawAllOf&) = default;
};
struct RawWeight {
  std::string signal;
  std::uint32_t weight = 0;
  friend bool operator==(const RawWeight&, const RawWeight&) = default;
};
// The threshold is not related to the weights here; the pack loader checks them.
struct RawScored {
  std::uint32_t threshold = 0;
  std::vector<RawWeight> weights;
  friend bool operator==(const RawScored&, const RawScored&) = default;
};
// "any", "all", "scored".
struct RawComposition : qnl_wire::Enum<RawAnyOf, RawAllOf, RawScored> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(RawComposition);
  QNL_WIRE_VARIANT_EQUALITY(RawComposition);
};

// ---- collection targets ----
inline constexpr std::uint64_t kDefaultCollectionLimitBytes = 4096;
std::uint64_t default_collection_limit_bytes();

struct RawFileTarget {
  std::string id;
  std::map<std::string, std::vector<std::string>> paths;  // keys are the pack's own (a platform name...)
  std::uint64_t limit_bytes = kDefaultCollectionLimitBytes;
  std::optional<std::string> kind;  // required in the array form
  bool include_metadata = false;
  friend bool operator==(const RawFileTarget&, const RawFileTarget&) = default;
};
// The hive and the path are taken as written.
struct RawRegistryTarget {
  std::string id;
  std::string hive;
  std::string key_path;
  std::optional<std::string> value_name;
  friend bool operator==(const RawRegistryTarget&, const RawRegistryTarget&) = default;
};
// "file", "registry".
struct RawCollectionTarget : qnl_wire::Enum<RawFileTarget, RawRegistryTarget> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(RawCollectionTarget);
  QNL_WIRE_VARIANT_EQUALITY(RawCollectionTarget);
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawPolicyAction);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawRuleKind);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ScanScope);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawAnyOf);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawAllOf);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawWeight);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawScored);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawComposition);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawFileTarget);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawRegistryTarget);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RawCollectionTarget);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(RawPolicyAction) = qnl_wire::unit_enum<qnl_posture_evidence::RawPolicyAction>(
    "RawPolicyAction", "allow", "allow_and_emit", "deny");
QNL_PE_SCHEMA(RawRuleKind) =
    qnl_wire::unit_enum<qnl_posture_evidence::RawRuleKind>("RawRuleKind", "yara", "sigma", "path_patterns");
QNL_PE_SCHEMA(ScanScope) = qnl_wire::unit_enum<qnl_posture_evidence::ScanScope>("ScanScope", "all", "exec_monitor");

QNL_PE_SCHEMA(RawAnyOf) =
    qnl_wire::struct_variant<qnl_posture_evidence::RawAnyOf>("RawComposition::Any", QNL_PE_F(RawAnyOf, signals));
QNL_PE_SCHEMA(RawAllOf) =
    qnl_wire::struct_variant<qnl_posture_evidence::RawAllOf>("RawComposition::All", QNL_PE_F(RawAllOf, signals));
QNL_PE_SCHEMA(RawWeight) = qnl_wire::record<qnl_posture_evidence::RawWeight>(
    "RawWeight", QNL_PE_F(RawWeight, signal), QNL_PE_F(RawWeight, weight));
QNL_PE_SCHEMA(RawScored) = qnl_wire::struct_variant<qnl_posture_evidence::RawScored>(
    "RawComposition::Scored", QNL_PE_F(RawScored, threshold), QNL_PE_F(RawScored, weights));
QNL_PE_SCHEMA(RawComposition) = qnl_wire::internal_enum<qnl_posture_evidence::RawComposition>(
    "RawComposition", "type", "any", "all", "scored");

QNL_PE_SCHEMA(RawFileTarget) = qnl_wire::struct_variant<qnl_posture_evidence::RawFileTarget>(
    "RawCollectionTarget::File", QNL_PE_F(RawFileTarget, id), QNL_PE_F(RawFileTarget, paths).defaulted(),
    QNL_PE_F(RawFileTarget, limit_bytes)
        .with<qnl_wire::UsizeCodec>()
        .defaulted<&qnl_posture_evidence::default_collection_limit_bytes>(),
    QNL_PE_F(RawFileTarget, kind), QNL_PE_F(RawFileTarget, include_metadata).defaulted());
QNL_PE_SCHEMA(RawRegistryTarget) = qnl_wire::struct_variant<qnl_posture_evidence::RawRegistryTarget>(
    "RawCollectionTarget::Registry", QNL_PE_F(RawRegistryTarget, id), QNL_PE_F(RawRegistryTarget, hive),
    QNL_PE_F(RawRegistryTarget, key_path), QNL_PE_F(RawRegistryTarget, value_name));
QNL_PE_SCHEMA(RawCollectionTarget) = qnl_wire::internal_enum<qnl_posture_evidence::RawCollectionTarget>(
    "RawCollectionTarget", "type", "file", "registry");

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
