#include "qnl_posture/host_query.hpp"
#include "qnl_posture/evidence_claims.hpp"

#include <array>
#include <functional>

#include "qnl_error/diagnostic.hpp"

namespace qnl_posture {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(ProcessQuery)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(ApplicationQuery)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(SecurityQuery)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(NetworkQuery)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(UsersQuery)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(HostQueryKind)

namespace {

using qnl_error::diag_list;
using qnl_error::diag_option;
using qnl_error::diag_quote;
using qnl_error::diag_record;
using qnl_error::diag_tuple;

// The name of a declared evidence enum in its diagnostic form: the wire name in CamelCase
// ("hk_current_config" is HkCurrentConfig, "fin_wait1" FinWait1).
template <class E>
std::string camel_name(E v) {
  std::string out;
  bool up = true;
  for (char c : qnl_wire::wire_name(v)) {
    if (c == '_' || c == '-') {
      up = true;
      continue;
    }
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    up = false;
  }
  return out;
}

template <class E, std::size_t N>
std::string table_name(E v, const std::array<std::string_view, N>& names) {
  return std::string(names.at(static_cast<std::size_t>(v)));
}

constexpr std::array<std::string_view, 5> kSelfInfo{"Process", "ProcessWithModules", "Ancestry", "Environment",
                                                    "UserContext"};
constexpr std::array<std::string_view, 4> kSystem{"OsInfo", "Hostname", "Uptime", "TotalMemory"};
constexpr std::array<std::string_view, 2> kBoot{"SecureBoot", "PcrSnapshot"};
constexpr std::array<std::string_view, 5> kHardware{"Cpu", "System", "Virtualization", "Tpm", "GpuInfo"};
constexpr std::array<std::string_view, 3> kProtocol{"Tcp", "Udp", "Unix"};
constexpr std::array<std::string_view, 2> kConfOp{"Get", "Exists"};
constexpr std::array<std::string_view, 4> kSecureBoot{"Auto", "EfiVarsOnly", "Pcr7Only", "RequirePcr7"};
constexpr std::array<std::string_view, 4> kPreset{"Basic", "Standard", "Enhanced", "Audit"};
constexpr std::array<std::string_view, 3> kStrategy{"Api", "Codesign", "Spctl"};

// Renders queries; `key` writes paths in their component form (the cache's identity).
struct Renderer {
  bool key = false;

  std::string path(const std::filesystem::path& p) const { return diag_quote(key ? path_components(p) : p.string()); }

  // A Windows path by its components: separators "/" and "\" alike, repeated ones as one; a
  // leading pair (a UNC or device prefix) is kept.
  static std::string path_components(const std::filesystem::path& p) {
    const std::string& s = p.native();
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    std::string out;
    std::size_t i = 0, keep = 0;
    if (s.size() >= 2 && sep(s[0]) && sep(s[1])) {
      out = "\\\\";
      i = keep = 2;
    }
    for (; i < s.size(); ++i) {
      if (!sep(s[i])) {
        out += s[i];
      } else if (out.size() <= keep || out.back() != '\\') {
        out += '\\';
      }
    }
    // A trailing separator is no component ("C:\a\" is "C:\a"); a root ("C:\", "\") keeps it.
    if (out.size() > keep + 1 && out.back() == '\\' && out[out.size() - 2] != ':') out.pop_back();
    return out;
  }

  static std::string b(bool v) { return v ? "true" : "false"; }
  template <class N>
  static std::string num(N v) {
    return std::to_string(v);
  }
  template <class T, class F>
  static std::string opt(const std::optional<T>& v, F f) {
    return diag_option(false, v ? std::optional<std::string>(f(*v)) : std::nullopt);
  }
  static std::string opt_text(const std::optional<std::string>& v) {
    return opt(v, [](const std::string& s) { return diag_quote(s); });
  }
  static std::string opt_num(const std::optional<std::uint64_t>& v) {
    return opt(v, [](std::uint64_t n) { return std::to_string(n); });
  }

  std::string env_scope(const EnvScope& s) const {
    switch (s.index()) {
      case 0: return "System";
      case 1: return "User";
      default: return diag_record(false, "Process", {{"pid", num(std::get<2>(s).pid)}});
    }
  }
  std::string target(const FileTarget& t) const {
    if (const auto* p = std::get_if<FileTarget::Path>(&t)) return diag_tuple(false, "Path", {path(p->path)});
    return diag_tuple(false, "Glob", {diag_quote(std::get<FileTarget::Glob>(t).pattern)});
  }
  static std::string digests(const std::vector<DigestAlgorithm>& v) {
    std::vector<std::string> e;
    for (auto d : v) e.emplace_back(foundation::debug_name(d));
    return diag_list(false, e);
  }
  static std::string texts(const std::vector<std::string>& v) {
    std::vector<std::string> e;
    for (const auto& s : v) e.push_back(diag_quote(s));
    return diag_list(false, e);
  }
  std::string paths(const std::vector<std::filesystem::path>& v) const {
    std::vector<std::string> e;
    for (const auto& p : v) e.push_back(path(p));
    return diag_list(false, e);
  }
  static std::string firewall(const FirewallCollectionConfig& c) {
    return diag_record(false, "FirewallCollectionConfig",
                       {{"include_port_summaries", b(c.include_port_summaries)},
                        {"include_network_segments", b(c.include_network_segments)},
                        {"include_rule_samples", b(c.include_rule_samples)},
                        {"max_rule_samples", opt_num(c.max_rule_samples)},
                        {"include_ruleset_hash", b(c.include_ruleset_hash)},
                        {"preset", opt(c.preset, [](FirewallCollectionPreset p) { return table_name(p, kPreset); })}});
  }
  std::string notarization(const NotarizationConfig& c) const {
    return diag_record(false, "NotarizationConfig",
                       {{"strategy", table_name(c.strategy, kStrategy)},
                        {"scan_applications", b(c.scan_applications)},
                        {"scan_system_applications", b(c.scan_system_applications)},
                        {"scan_user_applications", b(c.scan_user_applications)},
                        {"scan_homebrew_caskroom", b(c.scan_homebrew_caskroom)},
                        {"scan_macports_applications", b(c.scan_macports_applications)},
                        {"scan_nix_applications", b(c.scan_nix_applications)},
                        {"validate_tickets", b(c.validate_tickets)},
                        {"query_gatekeeper_exceptions", b(c.query_gatekeeper_exceptions)},
                        {"additional_paths", paths(c.additional_paths)}});
  }

  std::string operator()(const ProcessQuery& q) const {
    using Q = ProcessQuery;
    if (const auto* v = std::get_if<Q::ByPid>(&q))
      return diag_record(false, "ByPid", {{"pid", num(v->pid)}, {"include_modules", b(v->include_modules)}});
    if (const auto* v = std::get_if<Q::All>(&q)) return diag_record(false, "All", {{"limit", opt_num(v->limit)}});
    if (const auto* v = std::get_if<Q::ByName>(&q)) return diag_record(false, "ByName", {{"pattern", diag_quote(v->pattern)}});
    if (const auto* v = std::get_if<Q::ByNames>(&q)) return diag_record(false, "ByNames", {{"patterns", texts(v->patterns)}});
    return diag_record(false, "SecurityContext", {{"pid", num(std::get<Q::SecurityContext>(q).pid)}});
  }
  std::string operator()(const ApplicationQuery& q) const {
    if (const auto* v = std::get_if<ApplicationQuery::Installed>(&q))
      return diag_record(false, "Installed", {{"filter", opt_text(v->filter)}, {"limit", opt_num(v->limit)}});
    return diag_record(false, "ByName", {{"name", diag_quote(std::get<ApplicationQuery::ByName>(q).name)}});
  }
  std::string operator()(const SecurityQuery& q) const {
    using Q = SecurityQuery;
    return std::visit(
        [&](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Q::VolumeEncryption>) return "VolumeEncryption";
          else if constexpr (std::is_same_v<V, Q::ApplicationNotarization>)
            return diag_record(false, "ApplicationNotarization",
                               {{"config", opt(v.config, [&](const NotarizationConfig& c) { return notarization(c); })}});
          else if constexpr (std::is_same_v<V, Q::SecurityModules>) return "SecurityModules";
          else if constexpr (std::is_same_v<V, Q::SystemSecurity>)
            return diag_record(false, "SystemSecurity",
                               {{"sb_preference", opt(v.sb_preference, [](SecureBootPreference p) {
                                   return table_name(p, kSecureBoot);
                                 })}});
          else if constexpr (std::is_same_v<V, Q::Elam>) return "Elam";
          else if constexpr (std::is_same_v<V, Q::DriverSignatures>) return "DriverSignatures";
          else if constexpr (std::is_same_v<V, Q::DriverSigningPolicy>) return "DriverSigningPolicy";
          else if constexpr (std::is_same_v<V, Q::MdmEnrollment>) return "MdmEnrollment";
          else if constexpr (std::is_same_v<V, Q::EnvironmentVariables>)
            return diag_record(false, "EnvironmentVariables", {{"scope", env_scope(v.scope)}});
          else if constexpr (std::is_same_v<V, Q::Firewall>)
            return diag_record(false, "Firewall", {{"collection_config", firewall(v.collection_config)}});
          else if constexpr (std::is_same_v<V, Q::Antivirus>) return "Antivirus";
          else if constexpr (std::is_same_v<V, Q::FileInfo>)
            return diag_record(false, "FileInfo",
                               {{"target", target(v.target)},
                                {"hash_algorithms", digests(v.hash_algorithms)},
                                {"include_ima_xattr", b(v.include_ima_xattr)},
                                {"verify_signature", b(v.verify_signature)}});
          else if constexpr (std::is_same_v<V, Q::FileContents>)
            return diag_record(false, "FileContents",
                               {{"path", path(v.path)},
                                {"limit_bytes", num(v.limit_bytes)},
                                {"offset", camel_name(v.offset)}});
          else if constexpr (std::is_same_v<V, Q::FileInfoAndContents>)
            return diag_record(false, "FileInfoAndContents",
                               {{"target", target(v.target)},
                                {"hash_algorithms", digests(v.hash_algorithms)},
                                {"include_ima_xattr", b(v.include_ima_xattr)},
                                {"verify_signature", b(v.verify_signature)},
                                {"limit_bytes", num(v.limit_bytes)},
                                {"offset", camel_name(v.offset)}});
          else if constexpr (std::is_same_v<V, Q::RegistryQuery>)
            return diag_record(false, "RegistryQuery",
                               {{"hive", camel_name(v.hive)},
                                {"key_path", diag_quote(v.key_path)},
                                {"value_name", opt_text(v.value_name)}});
          else if constexpr (std::is_same_v<V, Q::ConfQuery>)
            return diag_record(false, "ConfQuery",
                               {{"path", path(v.path)},
                                {"key", diag_quote(v.key)},
                                {"fmt", opt(v.fmt, [](ConfFormat f) { return camel_name(f); })},
                                {"op", table_name(v.op, kConfOp)}});
          else return "InstalledServices";
        },
        static_cast<const Q::Value&>(q));
  }
  std::string operator()(const NetworkQuery& q) const {
    if (std::holds_alternative<NetworkQuery::Interfaces>(q)) return "Interfaces";
    if (const auto* v = std::get_if<NetworkQuery::Connections>(&q))
      return diag_record(
          false, "Connections",
          {{"protocol", opt(v->protocol, [](ConnectionProtocol p) { return table_name(p, kProtocol); })},
           {"tcp_state", opt(v->tcp_state, [](TcpState s) { return camel_name(s); })},
           {"local_port", opt(v->local_port, [](std::uint16_t p) { return std::to_string(p); })},
           {"remote_port", opt(v->remote_port, [](std::uint16_t p) { return std::to_string(p); })},
           {"limit", opt_num(v->limit)}});
    return diag_record(false, "ProcessConnections", {{"pid", num(std::get<NetworkQuery::ProcessConnections>(q).pid)}});
  }
  std::string operator()(const UsersQuery& q) const {
    using Q = UsersQuery;
    if (const auto* v = std::get_if<Q::Local>(&q))
      return diag_record(false, "Local",
                         {{"include_disabled", b(v->include_disabled)},
                          {"include_system", b(v->include_system)},
                          {"max_results", num(v->max_results)}});
    if (const auto* v = std::get_if<Q::Domain>(&q))
      return diag_record(false, "Domain",
                         {{"username_filter", opt_text(v->username_filter)},
                          {"domain_filter", opt_text(v->domain_filter)},
                          {"sid_filter", opt_text(v->sid_filter)},
                          {"include_disabled", b(v->include_disabled)},
                          {"max_results", num(v->max_results)}});
    if (std::holds_alternative<Q::LoggedIn>(q)) return "LoggedIn";
    if (const auto* v = std::get_if<Q::ByName>(&q))
      return diag_record(false, "ByName",
                         {{"username", diag_quote(v->username)}, {"include_groups", b(v->include_groups)}});
    return "CurrentUserGroups";
  }

  std::string query(const HostQueryKind& q) const {
    switch (q.index()) {
      case 0: return diag_tuple(false, "SelfInfo", {table_name(std::get<0>(q), kSelfInfo)});
      case 1: return diag_tuple(false, "System", {table_name(std::get<1>(q), kSystem)});
      case 2: return diag_tuple(false, "Processes", {(*this)(std::get<2>(q))});
      case 3: return diag_tuple(false, "Applications", {(*this)(std::get<3>(q))});
      case 4: return diag_tuple(false, "Boot", {table_name(std::get<4>(q), kBoot)});
      case 5: return diag_tuple(false, "Security", {(*this)(std::get<5>(q))});
      case 6: return diag_tuple(false, "Network", {(*this)(std::get<6>(q))});
      case 7: return diag_tuple(false, "Hardware", {table_name(std::get<7>(q), kHardware)});
      case 8: return diag_tuple(false, "Users", {(*this)(std::get<8>(q))});
      default: return diag_tuple(false, "Sql", {diag_quote(std::get<9>(q).text)});
    }
  }
};

}  // namespace

std::string render(const HostQueryKind& q) { return Renderer{false}.query(q); }

std::string debug_string(const FirewallCollectionConfig& c) { return Renderer::firewall(c); }
std::string query_key(const HostQueryKind& q) { return Renderer{true}.query(q); }

bool operator==(const HostQueryKind& a, const HostQueryKind& b) {
  return a.index() == b.index() && query_key(a) == query_key(b);
}

std::size_t HostQueryHash::operator()(const HostQueryKind& q) const { return std::hash<std::string>{}(query_key(q)); }

}  // namespace qnl_posture
