#pragma once
// The questions the program asks about its host: one `HostQueryKind` per question (its own
// process, the OS, processes, applications, boot, security facts, network, hardware, users, or
// a SQL text). Queries are plain values built in code: compared and hashed by value (the answer
// cache keys on them) and rendered in their diagnostic form for logs and error texts:
//
//   HostQueryKind q = HardwareQuery::Tpm;
//   render(q);   // Hardware(Tpm)
//   HostQueryKind a = ApplicationQuery::Installed{std::nullopt, 5};
//   render(a);   // Applications(Installed { filter: None, limit: Some(5) })
//
// File-system paths compare by their Windows path components: "C:/a//b" and "C:\a\b" are one
// query.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_posture_evidence/network_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"

namespace qnl_posture {

// The vocabularies the evidence records carry too.
using qnl_posture_evidence::ConfFormat;     // Toml, Json, Ini, Env
using qnl_posture_evidence::ContentOffset;  // Head, Tail
using qnl_posture_evidence::EnvScope;       // System, User, Process { pid }
using qnl_posture_evidence::RegistryHive;   // Hklm, Hkcu, Hkcr, Hku, HkCurrentConfig
using qnl_posture_evidence::TcpState;       // Listen ... Closing
using DigestAlgorithm = foundation::DigestAlgorithm;

enum class SelfInfoQuery : std::uint8_t { Process, ProcessWithModules, Ancestry, Environment, UserContext };
enum class SystemQuery : std::uint8_t { OsInfo, Hostname, Uptime, TotalMemory };
enum class BootQuery : std::uint8_t { SecureBoot, PcrSnapshot };
enum class HardwareQuery : std::uint8_t { Cpu, System, Virtualization, Tpm, GpuInfo };

enum class ConnectionProtocol : std::uint8_t { Tcp, Udp, Unix };
enum class ConfOp : std::uint8_t { Get, Exists };
enum class SecureBootPreference : std::uint8_t { Auto, EfiVarsOnly, Pcr7Only, RequirePcr7 };
enum class FirewallCollectionPreset : std::uint8_t { Basic, Standard, Enhanced, Audit };
enum class NotarizationStrategy : std::uint8_t { Api, Codesign, Spctl };

// What the firewall collector gathers; the defaults are the configuration the firewall claim sends.
struct FirewallCollectionConfig {
  bool include_port_summaries = true;
  bool include_network_segments = true;
  bool include_rule_samples = false;
  std::optional<std::uint64_t> max_rule_samples = 100;
  bool include_ruleset_hash = false;
  std::optional<FirewallCollectionPreset> preset;
};

struct NotarizationConfig {
  NotarizationStrategy strategy = NotarizationStrategy::Api;
  bool scan_applications = false;
  bool scan_system_applications = false;
  bool scan_user_applications = false;
  bool scan_homebrew_caskroom = false;
  bool scan_macports_applications = false;
  bool scan_nix_applications = false;
  bool validate_tickets = false;
  bool query_gatekeeper_exceptions = false;
  std::vector<std::filesystem::path> additional_paths;
};

// One file (Path) or the files a pattern matches (Glob).
struct FileTargetVariants {
  struct Path {
    std::filesystem::path path;
  };
  struct Glob {
    std::string pattern;
  };
  using Value = std::variant<Path, Glob>;
};
struct FileTarget : FileTargetVariants, FileTargetVariants::Value {
  using Value::Value;
  using variant_type = Value;
};

struct ProcessQueryVariants {
  struct ByPid {
    std::uint32_t pid = 0;
    bool include_modules = false;
  };
  struct All {
    std::optional<std::uint64_t> limit;
  };
  struct ByName {
    std::string pattern;
  };
  struct ByNames {
    std::vector<std::string> patterns;
  };
  struct SecurityContext {
    std::uint32_t pid = 0;
  };
  using Value = std::variant<ByPid, All, ByName, ByNames, SecurityContext>;
};
struct ProcessQuery : ProcessQueryVariants, ProcessQueryVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(ProcessQuery);
};

struct ApplicationQueryVariants {
  struct Installed {
    std::optional<std::string> filter;
    std::optional<std::uint64_t> limit;
  };
  struct ByName {
    std::string name;
  };
  using Value = std::variant<Installed, ByName>;
};
struct ApplicationQuery : ApplicationQueryVariants, ApplicationQueryVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(ApplicationQuery);
};

struct SecurityQueryVariants {
  struct VolumeEncryption {};
  struct ApplicationNotarization {
    std::optional<NotarizationConfig> config;
  };
  struct SecurityModules {};
  struct SystemSecurity {
    std::optional<SecureBootPreference> sb_preference;
  };
  struct Elam {};
  struct DriverSignatures {};
  struct DriverSigningPolicy {};
  struct MdmEnrollment {};
  struct EnvironmentVariables {
    EnvScope scope;
  };
  struct Firewall {
    FirewallCollectionConfig collection_config;
  };
  struct Antivirus {};
  struct FileInfo {
    FileTarget target;
    std::vector<DigestAlgorithm> hash_algorithms;
    bool include_ima_xattr = false;
    bool verify_signature = false;
  };
  struct FileContents {
    std::filesystem::path path;
    std::uint64_t limit_bytes = 0;
    ContentOffset offset = ContentOffset::Head;
  };
  struct FileInfoAndContents {
    FileTarget target;
    std::vector<DigestAlgorithm> hash_algorithms;
    bool include_ima_xattr = false;
    bool verify_signature = false;
    std::uint64_t limit_bytes = 0;
    ContentOffset offset = ContentOffset::Head;
  };
  struct RegistryQuery {
    RegistryHive hive = RegistryHive::Hklm;
    std::string key_path;
    std::optional<std::string> value_name;
  };
  struct ConfQuery {
    std::filesystem::path path;
    std::string key;
    std::optional<ConfFormat> fmt;
    ConfOp op = ConfOp::Get;
  };
  struct InstalledServices {};
  using Value = std::variant<VolumeEncryption, ApplicationNotarization, SecurityModules, SystemSecurity, Elam,
                             DriverSignatures, DriverSigningPolicy, MdmEnrollment, EnvironmentVariables, Firewall,
                             Antivirus, FileInfo, FileContents, FileInfoAndContents, RegistryQuery, ConfQuery,
                             InstalledServices>;
};
struct SecurityQuery : SecurityQueryVariants, SecurityQueryVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(SecurityQuery);
};

struct NetworkQueryVariants {
  struct Interfaces {};
  struct Connections {
    std::optional<ConnectionProtocol> protocol;
    std::optional<TcpState> tcp_state;
    std::optional<std::uint16_t> local_port;
    std::optional<std::uint16_t> remote_port;
    std::optional<std::uint64_t> limit;
  };
  struct ProcessConnections {
    std::uint32_t pid = 0;
  };
  using Value = std::variant<Interfaces, Connections, ProcessConnections>;
};
struct NetworkQuery : NetworkQueryVariants, NetworkQueryVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(NetworkQuery);
};

struct UsersQueryVariants {
  struct Local {
    bool include_disabled = false;
    bool include_system = false;
    std::uint64_t max_results = 0;  // 0: no limit
  };
  struct Domain {
    std::optional<std::string> username_filter;
    std::optional<std::string> domain_filter;
    std::optional<std::string> sid_filter;
    bool include_disabled = false;
    std::uint64_t max_results = 0;
  };
  struct LoggedIn {};
  struct ByName {
    std::string username;
    bool include_groups = false;
  };
  struct CurrentUserGroups {};
  using Value = std::variant<Local, Domain, LoggedIn, ByName, CurrentUserGroups>;
};
struct UsersQuery : UsersQueryVariants, UsersQueryVariants::Value {
  using Value::Value;
  using variant_type = Value;
  QNL_WIRE_VARIANT_MEMBERS(UsersQuery);
};

// A SQL text, for a source that answers SQL (none does on this system).
struct SqlQuery {
  std::string text;
};

namespace detail {
template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... A>
struct is_alternative<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};
template <class T, class... W>
inline constexpr bool alternative_of_any = (is_alternative<T, typename W::Value>::value || ...);
// The sub-query kind that has `Alt` among its alternatives, holding `a`.
template <class Alt, class W, class... Rest>
auto wrap_query(Alt&& a) {
  if constexpr (is_alternative<std::remove_cvref_t<Alt>, typename W::Value>::value) {
    return W(std::forward<Alt>(a));
  } else {
    return wrap_query<Alt, Rest...>(std::forward<Alt>(a));
  }
}
}  // namespace detail

using HostQueryVariant = std::variant<SelfInfoQuery, SystemQuery, ProcessQuery, ApplicationQuery, BootQuery,
                                      SecurityQuery, NetworkQuery, HardwareQuery, UsersQuery, SqlQuery>;

struct HostQueryKind : HostQueryVariant {
  using HostQueryVariant::HostQueryVariant;
  using variant_type = HostQueryVariant;
  QNL_WIRE_VARIANT_MEMBERS(HostQueryKind);
  // A sub-query converts to its kind: HostQueryKind q = ProcessQuery::ByPid{4, false};
  template <class Alt>
    requires detail::alternative_of_any<std::remove_cvref_t<Alt>, ProcessQuery, ApplicationQuery, SecurityQuery,
                                        NetworkQuery, UsersQuery>
  HostQueryKind(Alt&& a)
      : HostQueryVariant(detail::wrap_query<Alt, ProcessQuery, ApplicationQuery, SecurityQuery, NetworkQuery,
                                            UsersQuery>(std::forward<Alt>(a))) {}

  // Same kind, sub-query and parameters (texts exactly, paths by component).
  friend bool operator==(const HostQueryKind& a, const HostQueryKind& b);
};

// The diagnostic form: Hardware(Tpm), Processes(ByPid { pid: 4, include_modules: false }),
// Security(FileContents { path: "C:\\a", limit_bytes: 10, offset: Head }), Sql("...").
std::string render(const HostQueryKind& q);
// The form the cache keys on: the diagnostic form with paths in their component form.
std::string query_key(const HostQueryKind& q);

struct HostQueryHash {
  std::size_t operator()(const HostQueryKind& q) const;
};

}  // namespace qnl_posture
