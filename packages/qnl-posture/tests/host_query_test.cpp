#include <gtest/gtest.h>

#include <unordered_map>

#include "qnl_posture/host_query.hpp"
#include "qnl_posture/query_error.hpp"

using namespace qnl_posture;

namespace {

TEST(HostQuery, Renderings) {
  using S = SecurityQuery;
  struct Row {
    HostQueryKind query;
    const char* text;
  };
  const Row rows[] = {
      {HardwareQuery::Tpm, "Hardware(Tpm)"},
      {SystemQuery::OsInfo, "System(OsInfo)"},
      {SelfInfoQuery::ProcessWithModules, "SelfInfo(ProcessWithModules)"},
      {BootQuery::SecureBoot, "Boot(SecureBoot)"},
      {ApplicationQuery::Installed{std::nullopt, 5},
       "Applications(Installed { filter: None, limit: Some(5) })"},
      {ApplicationQuery::Installed{}, "Applications(Installed { filter: None, limit: None })"},
      {ProcessQuery::ByPid{42, false}, "Processes(ByPid { pid: 42, include_modules: false })"},
      {ProcessQuery::All{}, "Processes(All { limit: None })"},
      {ProcessQuery::ByNames{{"claude", "a\"b"}}, R"(Processes(ByNames { patterns: ["claude", "a\"b"] }))"},
      {S::RegistryQuery{RegistryHive::Hklm, "SOFTWARE\\Microsoft", std::nullopt},
       R"(Security(RegistryQuery { hive: Hklm, key_path: "SOFTWARE\\Microsoft", value_name: None }))"},
      {S::RegistryQuery{RegistryHive::HkCurrentConfig, "k", "v"},
       R"(Security(RegistryQuery { hive: HkCurrentConfig, key_path: "k", value_name: Some("v") }))"},
      {S::FileContents{"C:\\Users\\a.txt", 4096, ContentOffset::Tail},
       R"(Security(FileContents { path: "C:\\Users\\a.txt", limit_bytes: 4096, offset: Tail }))"},
      {S::FileInfo{FileTarget::Glob{"/etc/*.conf"}, {DigestAlgorithm::Sha256, DigestAlgorithm::Sha3_512}, false, true},
       R"(Security(FileInfo { target: Glob("/etc/*.conf"), hash_algorithms: [Sha256, Sha3_512], include_ima_xattr: false, verify_signature: true }))"},
      {S::ConfQuery{"/etc/app.toml", "server.port", ConfFormat::Toml, ConfOp::Exists},
       R"(Security(ConfQuery { path: "/etc/app.toml", key: "server.port", fmt: Some(Toml), op: Exists }))"},
      {S::EnvironmentVariables{EnvScope(std::in_place_index<2>, qnl_posture_evidence::EnvScopeProcess{4321})},
       "Security(EnvironmentVariables { scope: Process { pid: 4321 } })"},
      {S::Firewall{},
       "Security(Firewall { collection_config: FirewallCollectionConfig { include_port_summaries: true, "
       "include_network_segments: true, include_rule_samples: false, max_rule_samples: Some(100), "
       "include_ruleset_hash: false, preset: None } })"},
      {S::SystemSecurity{}, "Security(SystemSecurity { sb_preference: None })"},
      {S::InstalledServices{}, "Security(InstalledServices)"},
      {S::ApplicationNotarization{NotarizationConfig{NotarizationStrategy::Spctl, true, false, false, false, false,
                                                     false, true, false, {"/opt/apps"}}},
       R"(Security(ApplicationNotarization { config: Some(NotarizationConfig { strategy: Spctl, scan_applications: true, scan_system_applications: false, scan_user_applications: false, scan_homebrew_caskroom: false, scan_macports_applications: false, scan_nix_applications: false, validate_tickets: true, query_gatekeeper_exceptions: false, additional_paths: ["/opt/apps"] }) }))"},
      {NetworkQuery::Connections{ConnectionProtocol::Udp, TcpState::FinWait1, 53, std::nullopt, 10},
       "Network(Connections { protocol: Some(Udp), tcp_state: Some(FinWait1), local_port: Some(53), remote_port: "
       "None, limit: Some(10) })"},
      {NetworkQuery::Interfaces{}, "Network(Interfaces)"},
      {UsersQuery::Domain{std::nullopt, "CORP", std::nullopt, true, 0},
       R"(Users(Domain { username_filter: None, domain_filter: Some("CORP"), sid_filter: None, include_disabled: true, max_results: 0 }))"},
      {UsersQuery::LoggedIn{}, "Users(LoggedIn)"},
      {SqlQuery{"select \"x\"\n"}, R"(Sql("select \"x\"\n"))"},
  };
  for (const auto& r : rows) EXPECT_EQ(render(r.query), r.text);
}

TEST(HostQuery, EqualityAndHash) {
  HostQueryHash h;
  auto same = [&](const HostQueryKind& a, const HostQueryKind& b) { return a == b && h(a) == h(b); };
  EXPECT_FALSE(same(ProcessQuery::ByPid{4, false}, ProcessQuery::ByPid{4, true}));
  EXPECT_TRUE(same(ProcessQuery::ByPid{4, true}, ProcessQuery::ByPid{4, true}));
  EXPECT_FALSE(same(UsersQuery::Local{false, false, 10}, UsersQuery::Local{false, false, 11}));
  EXPECT_FALSE(same(ProcessQuery::ByName{"Claude"}, ProcessQuery::ByName{"claude"}));
  // A unit sub-query of one kind is not the same-numbered one of another kind.
  EXPECT_FALSE(same(SystemQuery::Hostname, BootQuery::PcrSnapshot));
  // A glob and a path of the same text are different targets.
  using S = SecurityQuery;
  EXPECT_FALSE(same(S::FileInfo{FileTarget::Glob{"C:\\a"}, {}, false, false},
                    S::FileInfo{FileTarget::Path{"C:\\a"}, {}, false, false}));
  // Paths compare by their Windows components.
  EXPECT_TRUE(same(S::FileContents{"C:/a//b", 10, ContentOffset::Head}, S::FileContents{"C:\\a\\b", 10, ContentOffset::Head}));
  EXPECT_TRUE(same(S::ConfQuery{"C:\\a\\", "k", std::nullopt, ConfOp::Get}, S::ConfQuery{"C:/a", "k", std::nullopt, ConfOp::Get}));
  EXPECT_FALSE(same(S::FileContents{"C:\\a\\b", 10, ContentOffset::Head}, S::FileContents{"C:\\a\\B", 10, ContentOffset::Head}));
  EXPECT_FALSE(same(S::FileContents{"\\\\srv\\share", 1, ContentOffset::Head},
                    S::FileContents{"\\srv\\share", 1, ContentOffset::Head}));
  EXPECT_FALSE(same(S::FileContents{"C:\\", 1, ContentOffset::Head}, S::FileContents{"C:", 1, ContentOffset::Head}));
  // The rendering keeps the path as given.
  EXPECT_EQ(render(S::FileContents{"C:/a//b", 10, ContentOffset::Head}),
            R"(Security(FileContents { path: "C:/a//b", limit_bytes: 10, offset: Head }))");

  std::unordered_map<HostQueryKind, int, HostQueryHash> cache;
  cache[S::FileContents{"C:/a//b", 10, ContentOffset::Head}] = 1;
  cache[S::FileContents{"C:\\a\\b", 10, ContentOffset::Head}] = 2;
  cache[HardwareQuery::Tpm] = 3;
  EXPECT_EQ(cache.size(), 2u);
}

TEST(HostQueryError, Texts) {
  using K = HostQueryError::Kind;
  struct Row {
    HostQueryError error;
    std::string message;
    std::string debug;
  };
  const Row rows[] = {
      {HostQueryError::no_source_available(render(ApplicationQuery::Installed{std::nullopt, 5})),
       "no data source available for query: Applications(Installed { filter: None, limit: Some(5) })",
       R"x(NoSourceAvailable { query_type: "Applications(Installed { filter: None, limit: Some(5) })" })x"},
      {HostQueryError::unsupported_query(render(HardwareQuery::Tpm)), "query not supported: Hardware(Tpm)",
       R"x(UnsupportedQuery { query_type: "Hardware(Tpm)" })x"},
      {HostQueryError::all_sources_failed({"hostinfo: Platform error: x", "osquery: down"}),
       "all sources failed: hostinfo: Platform error: x, osquery: down",
       R"(AllSourcesFailed { failures: ["hostinfo: Platform error: x", "osquery: down"] })"},
      {HostQueryError::all_sources_failed({}), "all sources failed: ", "AllSourcesFailed { failures: [] }"},
      {HostQueryError::host_info(qnl_hostinfo::HostCollectorError::process_not_found(4294967295u)),
       "hostinfo error: Process not found: 4294967295", "HostInfo(ProcessNotFound(4294967295))"},
      {HostQueryError::with_text(K::Osquery, "x"), "osquery error: x", R"(Osquery("x"))"},
      {HostQueryError::with_text(K::Cache, "x"), "cache error: x", R"(Cache("x"))"},
      {HostQueryError::with_text(K::Configuration, "x"), "configuration error: x", R"(Configuration("x"))"},
      {HostQueryError::with_text(K::Internal, "x"), "internal error: x", R"(Internal("x"))"},
      {HostQueryError::other(qnl_error::Error("plain text")), "plain text", "Other(plain text)"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.message(), r.message);
    EXPECT_EQ(r.error.debug_string(), r.debug);
  }
  auto e = HostQueryError::host_info(qnl_hostinfo::HostCollectorError::permission_denied(4));
  EXPECT_EQ(e.kind(), K::HostInfo);
  ASSERT_NE(e.collector_error(), nullptr);
  EXPECT_EQ(e.collector_error()->pid(), 4u);
}

}  // namespace
