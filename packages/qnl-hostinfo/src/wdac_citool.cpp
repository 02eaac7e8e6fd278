#include "qnl_hostinfo/wdac_citool.hpp"

#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
using qnl_wire::Content;
using qnl_wire::ValueKind;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_wdac";

// A value in the debug form of a JSON value: Bool(true), Number(1), String("a"),
// Array [Number(1)], Object {"a": Null}.
std::string json_debug(const Content& c) {
  switch (c.kind()) {
    case ValueKind::Null: return "Null";
    case ValueKind::Bool: return c.as_bool() ? "Bool(true)" : "Bool(false)";
    case ValueKind::String: return "String(" + qnl_wire::to_json_text(c) + ")";
    case ValueKind::Seq: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < c.as_seq().size(); ++i) out += (i ? ", " : "") + json_debug(c.as_seq()[i]);
      return out + "]";
    }
    case ValueKind::Map: {
      std::string out = "Object {";
      bool first = true;
      for (const auto& [k, v] : c.as_map()) {
        out += (first ? "" : ", ") + qnl_wire::to_json_text(Content(k)) + ": " + json_debug(v);
        first = false;
      }
      return out + "}";
    }
    default: return "Number(" + qnl_wire::to_json_text(c) + ")";
  }
}

// A member that the tool writes as a string or a number: its text; null is absent; any other
// kind is absent after a DEBUG event.
struct StringOrNumberCodec {
  static const qnl_wire::TypeOps& ops() {
    using O = std::optional<std::string>;
    static const qnl_wire::TypeOps o{
        [](const qnl_wire::TypeOps&, qnl_wire::Deserializer& d, void* out) -> qnl_wire::Status {
          Content c;
          if (auto s = d.buffer(c); !s) return s;
          auto& member = *static_cast<O*>(out);
          switch (c.kind()) {
            case ValueKind::Null: member.reset(); break;
            case ValueKind::String: member = std::move(c.as_string()); break;
            case ValueKind::U64: member = std::to_string(c.as_u64()); break;
            case ValueKind::I64: member = std::to_string(c.as_i64()); break;
            case ValueKind::F64: member = qnl_wire::to_json_text(c); break;
            default:
              TLOG_DEBUG(kTarget, "Unexpected JSON type in citool output (expected string/number)",
                         log::field("value_type", log::DebugText{json_debug(c)}));
              member.reset();
          }
          return {};
        },
        [](const qnl_wire::TypeOps&, qnl_wire::Emitter& e, const void* in) {
          const auto& v = *static_cast<const O*>(in);
          if (v) e.string(*v);
          else e.null();
        },
        [](const void* in) { return !static_cast<const O*>(in)->has_value(); }, nullptr};
    return o;
  }
};

}  // namespace
}  // namespace qnl_hostinfo

template <>
inline constexpr auto qnl_wire::schema<qnl_hostinfo::CiToolPolicy> = qnl_wire::record<qnl_hostinfo::CiToolPolicy>(
    "CiToolPolicy",
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::policy_id>("PolicyID")
        .with<qnl_hostinfo::StringOrNumberCodec>()
        .required(),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::base_policy_id>("BasePolicyID")
        .with<qnl_hostinfo::StringOrNumberCodec>()
        .required(),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::friendly_name>("FriendlyName")
        .with<qnl_hostinfo::StringOrNumberCodec>()
        .required(),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::version>("Version").with<qnl_hostinfo::StringOrNumberCodec>().required(),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::version_string>("VersionString"),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::is_enforced>("IsEnforced"),
    qnl_wire::field<&qnl_hostinfo::CiToolPolicy::policy_options>("PolicyOptions"));
template <>
inline constexpr auto qnl_wire::schema<qnl_hostinfo::CiToolOutput> = qnl_wire::record<qnl_hostinfo::CiToolOutput>(
    "CiToolOutput", qnl_wire::field<&qnl_hostinfo::CiToolOutput::policies>("Policies"));

namespace qnl_hostinfo {

qnl_wire::Result<CiToolOutput> parse_citool_output(std::string_view text) {
  return qnl_wire::from_json<CiToolOutput>(text);
}

std::optional<std::string> choose_policy_version(const std::optional<std::string>& version,
                                                 const std::optional<std::string>& version_string) {
  if (version && !version->empty() && *version != "0") return *version;
  if (version_string && !version_string->empty()) return *version_string;
  return std::nullopt;
}

std::vector<pe::WdacPolicy> convert_citool_policies(std::vector<CiToolPolicy> policies) {
  std::vector<pe::WdacPolicy> out;
  for (auto& p : policies) {
    if (!p.policy_id) continue;
    auto id = qnl_wire::parse_uuid(*p.policy_id);
    if (!id) {
      TLOG_WARN(kTarget, "Failed to parse CiTool policy ID as UUID, skipping policy",
                log::field("policy_id", *p.policy_id), log::error(id.error()));
      continue;
    }
    pe::WdacPolicy policy;
    policy.policy_id = *id;
    if (p.base_policy_id) {
      auto base = qnl_wire::parse_uuid(*p.base_policy_id);
      if (base)
        policy.is_base_policy = *base == *id;
      else
        TLOG_DEBUG(kTarget, "Failed to parse CiTool base policy ID as UUID",
                   log::field("base_policy_id", *p.base_policy_id), log::error(base.error()));
    }
    bool audit = false;
    if (p.policy_options)
      for (const auto& option : *p.policy_options)
        if (pe::unicode_lower(option).find("audit mode") != std::string::npos) {
          audit = true;
          break;
        }
    if (audit)
      policy.enforcement_mode = pe::WdacEnforcementMode::Audit;
    else if (p.is_enforced)
      policy.enforcement_mode = *p.is_enforced ? pe::WdacEnforcementMode::Enforced : pe::WdacEnforcementMode::NotConfigured;
    else
      policy.enforcement_mode = pe::WdacEnforcementMode::Unknown;
    policy.version = choose_policy_version(p.version, p.version_string);
    policy.policy_name = std::move(p.friendly_name);
    out.push_back(std::move(policy));
  }
  return out;
}

std::vector<pe::WdacPolicy> convert_policy_file_ids(std::vector<qnl_wire::Uuid> ids, pe::WdacEnforcementMode mode) {
  std::vector<pe::WdacPolicy> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    pe::WdacPolicy policy;
    policy.policy_id = id;
    policy.enforcement_mode = mode;
    out.push_back(std::move(policy));
  }
  return out;
}

}  // namespace qnl_hostinfo
