#include "query_json.hpp"

#include <type_traits>

#include "qnl_wire/path.hpp"
#include "qnl_wire/record.hpp"

namespace qp = qnl_posture;
using qnl_wire::field;

// ---- leaf vocabularies ----
template <>
inline constexpr auto qnl_wire::schema<qp::SelfInfoQuery> = qnl_wire::unit_enum<qp::SelfInfoQuery>(
    "SelfInfoQuery", "Process", "ProcessWithModules", "Ancestry", "Environment", "UserContext");
template <>
inline constexpr auto qnl_wire::schema<qp::SystemQuery> =
    qnl_wire::unit_enum<qp::SystemQuery>("SystemQuery", "OsInfo", "Hostname", "Uptime", "TotalMemory");
template <>
inline constexpr auto qnl_wire::schema<qp::BootQuery> =
    qnl_wire::unit_enum<qp::BootQuery>("BootQuery", "SecureBoot", "PcrSnapshot");
template <>
inline constexpr auto qnl_wire::schema<qp::HardwareQuery> =
    qnl_wire::unit_enum<qp::HardwareQuery>("HardwareQuery", "Cpu", "System", "Virtualization", "Tpm", "GpuInfo");
template <>
inline constexpr auto qnl_wire::schema<qp::ConnectionProtocol> =
    qnl_wire::unit_enum<qp::ConnectionProtocol>("ConnectionProtocol", "Tcp", "Udp", "Unix");
template <>
inline constexpr auto qnl_wire::schema<qp::ConfOp> = qnl_wire::unit_enum<qp::ConfOp>("ConfOp", "Get", "Exists");
template <>
inline constexpr auto qnl_wire::schema<qp::SecureBootPreference> = qnl_wire::unit_enum<qp::SecureBootPreference>(
    "SecureBootPreference", "Auto", "EfiVarsOnly", "Pcr7Only", "RequirePcr7");
template <>
inline constexpr auto qnl_wire::schema<qp::FirewallCollectionPreset> =
    qnl_wire::unit_enum<qp::FirewallCollectionPreset>("FirewallCollectionPreset", "Basic", "Standard", "Enhanced",
                                                      "Audit");
template <>
inline constexpr auto qnl_wire::schema<qp::NotarizationStrategy> =
    qnl_wire::unit_enum<qp::NotarizationStrategy>("NotarizationStrategy", "Api", "Codesign", "Spctl");

namespace hostq_detail {
std::expected<qp::SqlQuery, std::string> parse_sql(std::string_view t) { return qp::SqlQuery{std::string(t)}; }
std::string format_sql(const qp::SqlQuery& q) { return q.text; }
}  // namespace hostq_detail
template <>
inline constexpr auto qnl_wire::schema<qp::SqlQuery> =
    qnl_wire::text_value<qp::SqlQuery>(&hostq_detail::parse_sql, &hostq_detail::format_sql);

template <>
inline constexpr auto qnl_wire::schema<qp::FirewallCollectionConfig> = qnl_wire::record<qp::FirewallCollectionConfig>(
    "FirewallCollectionConfig", field<&qp::FirewallCollectionConfig::include_port_summaries>("include_port_summaries"),
    field<&qp::FirewallCollectionConfig::include_network_segments>("include_network_segments"),
    field<&qp::FirewallCollectionConfig::include_rule_samples>("include_rule_samples"),
    field<&qp::FirewallCollectionConfig::max_rule_samples>("max_rule_samples"),
    field<&qp::FirewallCollectionConfig::include_ruleset_hash>("include_ruleset_hash"),
    field<&qp::FirewallCollectionConfig::preset>("preset"));
template <>
inline constexpr auto qnl_wire::schema<qp::NotarizationConfig> = qnl_wire::record<qp::NotarizationConfig>(
    "NotarizationConfig", field<&qp::NotarizationConfig::strategy>("strategy"),
    field<&qp::NotarizationConfig::scan_applications>("scan_applications"),
    field<&qp::NotarizationConfig::scan_system_applications>("scan_system_applications"),
    field<&qp::NotarizationConfig::scan_user_applications>("scan_user_applications"),
    field<&qp::NotarizationConfig::scan_homebrew_caskroom>("scan_homebrew_caskroom"),
    field<&qp::NotarizationConfig::scan_macports_applications>("scan_macports_applications"),
    field<&qp::NotarizationConfig::scan_nix_applications>("scan_nix_applications"),
    field<&qp::NotarizationConfig::validate_tickets>("validate_tickets"),
    field<&qp::NotarizationConfig::query_gatekeeper_exceptions>("query_gatekeeper_exceptions"),
    field<&qp::NotarizationConfig::additional_paths>("additional_paths"));

// A target is {"Path": "<path>"} or {"Glob": "<pattern>"}.
namespace hostq_target {
inline std::expected<qp::FileTarget::Path, std::string> path(std::string_view s) {
  return qp::FileTarget::Path{std::filesystem::path(s)};
}
inline std::string path_text(const qp::FileTarget::Path& p) { return p.path.string(); }
inline std::expected<qp::FileTarget::Glob, std::string> glob(std::string_view s) {
  return qp::FileTarget::Glob{std::string(s)};
}
inline std::string glob_text(const qp::FileTarget::Glob& g) { return g.pattern; }
}  // namespace hostq_target
template <>
inline constexpr auto qnl_wire::schema<qp::FileTarget::Path> =
    qnl_wire::text_value<qp::FileTarget::Path>(&hostq_target::path, &hostq_target::path_text);
template <>
inline constexpr auto qnl_wire::schema<qp::FileTarget::Glob> =
    qnl_wire::text_value<qp::FileTarget::Glob>(&hostq_target::glob, &hostq_target::glob_text);
template <>
inline constexpr auto qnl_wire::schema<qp::FileTarget> = qnl_wire::external_enum<qp::FileTarget>("FileTarget", "Path", "Glob");

// ---- sub-queries ----
#define HOSTQ_UNIT(T) \
  template <>         \
  inline constexpr auto qnl_wire::schema<T> = qnl_wire::struct_variant<T>(#T)

using PQ = qp::ProcessQuery;
template <>
inline constexpr auto qnl_wire::schema<PQ::ByPid> = qnl_wire::struct_variant<PQ::ByPid>(
    "ProcessQuery::ByPid", field<&PQ::ByPid::pid>("pid"), field<&PQ::ByPid::include_modules>("include_modules"));
template <>
inline constexpr auto qnl_wire::schema<PQ::All> =
    qnl_wire::struct_variant<PQ::All>("ProcessQuery::All", field<&PQ::All::limit>("limit"));
template <>
inline constexpr auto qnl_wire::schema<PQ::ByName> =
    qnl_wire::struct_variant<PQ::ByName>("ProcessQuery::ByName", field<&PQ::ByName::pattern>("pattern"));
template <>
inline constexpr auto qnl_wire::schema<PQ::ByNames> =
    qnl_wire::struct_variant<PQ::ByNames>("ProcessQuery::ByNames", field<&PQ::ByNames::patterns>("patterns"));
template <>
inline constexpr auto qnl_wire::schema<PQ::SecurityContext> = qnl_wire::struct_variant<PQ::SecurityContext>(
    "ProcessQuery::SecurityContext", field<&PQ::SecurityContext::pid>("pid"));
template <>
inline constexpr auto qnl_wire::schema<PQ> =
    qnl_wire::external_enum<PQ>("ProcessQuery", "ByPid", "All", "ByName", "ByNames", "SecurityContext");

using AQ = qp::ApplicationQuery;
template <>
inline constexpr auto qnl_wire::schema<AQ::Installed> = qnl_wire::struct_variant<AQ::Installed>(
    "ApplicationQuery::Installed", field<&AQ::Installed::filter>("filter"), field<&AQ::Installed::limit>("limit"));
template <>
inline constexpr auto qnl_wire::schema<AQ::ByName> =
    qnl_wire::struct_variant<AQ::ByName>("ApplicationQuery::ByName", field<&AQ::ByName::name>("name"));
template <>
inline constexpr auto qnl_wire::schema<AQ> = qnl_wire::external_enum<AQ>("ApplicationQuery", "Installed", "ByName");

using SQ = qp::SecurityQuery;
HOSTQ_UNIT(SQ::VolumeEncryption);
HOSTQ_UNIT(SQ::SecurityModules);
HOSTQ_UNIT(SQ::Elam);
HOSTQ_UNIT(SQ::DriverSignatures);
HOSTQ_UNIT(SQ::DriverSigningPolicy);
HOSTQ_UNIT(SQ::MdmEnrollment);
HOSTQ_UNIT(SQ::Antivirus);
HOSTQ_UNIT(SQ::InstalledServices);
template <>
inline constexpr auto qnl_wire::schema<SQ::ApplicationNotarization> = qnl_wire::struct_variant<SQ::ApplicationNotarization>(
    "SecurityQuery::ApplicationNotarization", field<&SQ::ApplicationNotarization::config>("config"));
template <>
inline constexpr auto qnl_wire::schema<SQ::SystemSecurity> = qnl_wire::struct_variant<SQ::SystemSecurity>(
    "SecurityQuery::SystemSecurity", field<&SQ::SystemSecurity::sb_preference>("sb_preference"));
template <>
inline constexpr auto qnl_wire::schema<SQ::EnvironmentVariables> = qnl_wire::struct_variant<SQ::EnvironmentVariables>(
    "SecurityQuery::EnvironmentVariables", field<&SQ::EnvironmentVariables::scope>("scope"));
template <>
inline constexpr auto qnl_wire::schema<SQ::Firewall> = qnl_wire::struct_variant<SQ::Firewall>(
    "SecurityQuery::Firewall", field<&SQ::Firewall::collection_config>("collection_config"));
template <>
inline constexpr auto qnl_wire::schema<SQ::FileInfo> = qnl_wire::struct_variant<SQ::FileInfo>(
    "SecurityQuery::FileInfo", field<&SQ::FileInfo::target>("target"),
    field<&SQ::FileInfo::hash_algorithms>("hash_algorithms"),
    field<&SQ::FileInfo::include_ima_xattr>("include_ima_xattr"),
    field<&SQ::FileInfo::verify_signature>("verify_signature"));
template <>
inline constexpr auto qnl_wire::schema<SQ::FileContents> = qnl_wire::struct_variant<SQ::FileContents>(
    "SecurityQuery::FileContents", field<&SQ::FileContents::path>("path"),
    field<&SQ::FileContents::limit_bytes>("limit_bytes"), field<&SQ::FileContents::offset>("offset"));
template <>
inline constexpr auto qnl_wire::schema<SQ::FileInfoAndContents> = qnl_wire::struct_variant<SQ::FileInfoAndContents>(
    "SecurityQuery::FileInfoAndContents", field<&SQ::FileInfoAndContents::target>("target"),
    field<&SQ::FileInfoAndContents::hash_algorithms>("hash_algorithms"),
    field<&SQ::FileInfoAndContents::include_ima_xattr>("include_ima_xattr"),
    field<&SQ::FileInfoAndContents::verify_signature>("verify_signature"),
    field<&SQ::FileInfoAndContents::limit_bytes>("limit_bytes"), field<&SQ::FileInfoAndContents::offset>("offset"));
template <>
inline constexpr auto qnl_wire::schema<SQ::RegistryQuery> = qnl_wire::struct_variant<SQ::RegistryQuery>(
    "SecurityQuery::RegistryQuery", field<&SQ::RegistryQuery::hive>("hive"),
    field<&SQ::RegistryQuery::key_path>("key_path"), field<&SQ::RegistryQuery::value_name>("value_name"));
template <>
inline constexpr auto qnl_wire::schema<SQ::ConfQuery> = qnl_wire::struct_variant<SQ::ConfQuery>(
    "SecurityQuery::ConfQuery", field<&SQ::ConfQuery::path>("path"), field<&SQ::ConfQuery::key>("key"),
    field<&SQ::ConfQuery::fmt>("fmt"), field<&SQ::ConfQuery::op>("op"));
template <>
inline constexpr auto qnl_wire::schema<SQ> = qnl_wire::external_enum<SQ>(
    "SecurityQuery", "VolumeEncryption", "ApplicationNotarization", "SecurityModules", "SystemSecurity", "Elam",
    "DriverSignatures", "DriverSigningPolicy", "MdmEnrollment", "EnvironmentVariables", "Firewall", "Antivirus",
    "FileInfo", "FileContents", "FileInfoAndContents", "RegistryQuery", "ConfQuery", "InstalledServices");

using NQ = qp::NetworkQuery;
HOSTQ_UNIT(NQ::Interfaces);
template <>
inline constexpr auto qnl_wire::schema<NQ::Connections> = qnl_wire::struct_variant<NQ::Connections>(
    "NetworkQuery::Connections", field<&NQ::Connections::protocol>("protocol"),
    field<&NQ::Connections::tcp_state>("tcp_state"), field<&NQ::Connections::local_port>("local_port"),
    field<&NQ::Connections::remote_port>("remote_port"), field<&NQ::Connections::limit>("limit"));
template <>
inline constexpr auto qnl_wire::schema<NQ::ProcessConnections> = qnl_wire::struct_variant<NQ::ProcessConnections>(
    "NetworkQuery::ProcessConnections", field<&NQ::ProcessConnections::pid>("pid"));
template <>
inline constexpr auto qnl_wire::schema<NQ> =
    qnl_wire::external_enum<NQ>("NetworkQuery", "Interfaces", "Connections", "ProcessConnections");

using UQ = qp::UsersQuery;
HOSTQ_UNIT(UQ::LoggedIn);
HOSTQ_UNIT(UQ::CurrentUserGroups);
template <>
inline constexpr auto qnl_wire::schema<UQ::Local> = qnl_wire::struct_variant<UQ::Local>(
    "UsersQuery::Local", field<&UQ::Local::include_disabled>("include_disabled"),
    field<&UQ::Local::include_system>("include_system"), field<&UQ::Local::max_results>("max_results"));
template <>
inline constexpr auto qnl_wire::schema<UQ::Domain> = qnl_wire::struct_variant<UQ::Domain>(
    "UsersQuery::Domain", field<&UQ::Domain::username_filter>("username_filter"),
    field<&UQ::Domain::domain_filter>("domain_filter"), field<&UQ::Domain::sid_filter>("sid_filter"),
    field<&UQ::Domain::include_disabled>("include_disabled"), field<&UQ::Domain::max_results>("max_results"));
template <>
inline constexpr auto qnl_wire::schema<UQ::ByName> = qnl_wire::struct_variant<UQ::ByName>(
    "UsersQuery::ByName", field<&UQ::ByName::username>("username"),
    field<&UQ::ByName::include_groups>("include_groups"));
template <>
inline constexpr auto qnl_wire::schema<UQ> =
    qnl_wire::external_enum<UQ>("UsersQuery", "Local", "Domain", "LoggedIn", "ByName", "CurrentUserGroups");

template <>
inline constexpr auto qnl_wire::schema<qp::HostQueryKind> =
    qnl_wire::external_enum<qp::HostQueryKind>("HostQueryKind", "SelfInfo", "System", "Processes", "Applications",
                                               "Boot", "Security", "Network", "Hardware", "Users", "Sql");

namespace hostq {

qnl_wire::Result<qp::HostQueryKind> parse_query(std::string_view json) { return qnl_wire::from_json<qp::HostQueryKind>(json); }

std::string answer_json(const qp::HostQueryAnswer& a) {
  std::string data = std::visit(
      [](const auto& alt) -> std::string {
        if constexpr (std::is_empty_v<std::decay_t<decltype(alt)>>) {
          return "null";
        } else {
          const auto& [value] = alt;
          return qnl_wire::to_json(value);
        }
      },
      static_cast<const qp::HostData::Value&>(a.data));
  return "{\"source\":" + qnl_wire::to_json(a.source) + ",\"cached\":" + (a.cached ? "true" : "false") +
         ",\"collected_at\":" + std::to_string(a.collected_at) + ",\"data\":" + data + "}";
}

}  // namespace hostq
