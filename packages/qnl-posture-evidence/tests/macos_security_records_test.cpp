#include <gtest/gtest.h>

#include "qnl_posture_evidence/macos_security_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

TEST(MacOsSecurityRecords, Census) {
  unit_census<GatekeeperPolicy>({"app_store_only", "app_store_and_identified_developers", "anywhere", "unknown"});
  unit_census<ExtensionApprovalPolicy>({"allow_all", "require_approval", "require_team_id", "unknown"});
  unit_census<NotarizationTicketStatus>({"valid", "invalid", "not_stapled", "unknown"});
  unit_census<IntegrityVerificationMode>({"Deep", "Strict", "DeepStrict"});
  unit_census<SystemComponentCategory>({"binary", "service"});
  unit_census<KnownDiscoveryLocation>({"applications", "system_applications", "user_applications", "homebrew_caskroom",
                                       "mac_ports_applications", "nix_applications"});
  EXPECT_EQ(variant_census<SystemExtensionState>(),
            "activated, awaiting_user_approval, activation_in_progress, installed, upgrading, unknown");
  EXPECT_EQ(variant_census<ComponentVerificationResult>(), "valid, invalid, not_signed, error");
  EXPECT_EQ(qnl_wire::schema<ComponentVerificationResult>.tag, "status");
  EXPECT_EQ(variant_census<DetectionSource>(), "system_extension, running_process, indicator_file, cli_tool");
  EXPECT_EQ(qnl_wire::schema<DetectionSource>.tag, "method");

  EXPECT_EQ(field_census<MacOsSystemSecurity>(),
            "sip_enabled null, sip_details null, gatekeeper_enabled null, gatekeeper_assessment_policy omitted, "
            "kext_user_consent_enabled null, kext_allowed_team_ids null, kext_loading_policy omitted, "
            "system_extensions omitted, amfi omitted, system_integrity omitted, collected_at");
  EXPECT_EQ(field_census<SipDetails>(), "fully_enabled, config_bitmask, disabled_protections");
  EXPECT_EQ(field_census<AmfiStatus>(), "enforcement_enabled null, developer_mode_enabled omitted, library_validation omitted");
  EXPECT_EQ(field_census<LibraryValidationStatus>(), "all_enforced, processes_sampled, processes_enforced, processes");
  EXPECT_EQ(field_census<ProcessCodeSigningFlags>(),
            "pid, name, library_validation_enforced, hardened_runtime, code_signing_valid, code_signing_enforced, "
            "raw_flags");
  EXPECT_EQ(field_census<MacOsProcessSecurity>(), "pid, code_signature omitted");
  EXPECT_EQ(field_census<SystemExtensionsSummary>(), "total_count, activated_count, awaiting_approval_count, extensions");
  EXPECT_EQ(field_census<SystemExtensionInfo>(),
            "bundle_id, team_id omitted, extension_type, state, version omitted, path omitted");
  EXPECT_EQ(field_census<SystemIntegrityVerification>(),
            "verification_mode, total_count, valid_count, invalid_count, error_count, all_valid, components, "
            "verified_at_unix");
  EXPECT_EQ(field_census<SystemComponentVerification>(), "path, category, result, verified_at_unix");
  EXPECT_EQ(field_census<verification::Valid>(), "team_id omitted");
  EXPECT_EQ(field_census<verification::Invalid>(), "error_detail omitted");
  EXPECT_EQ(field_census<verification::Error>(), "error_detail");
  EXPECT_EQ(field_census<ApplicationNotarizationSummary>(),
            "collected_at, total_assessed, notarized_count, app_store_count, apple_system_count, developer_id_count, "
            "failed_count, applications, discovery_counts omitted, gatekeeper_exceptions omitted");
  EXPECT_EQ(field_census<ApplicationNotarizationStatus>(),
            "name, path, accepted, source omitted, ticket_stapled omitted, discovery_location omitted, "
            "ticket_validation omitted");
  EXPECT_EQ(field_census<GatekeeperException>(), "label, enabled");
  EXPECT_EQ(field_census<MacOsAntivirus>(),
            "vendor, enabled, signature_version omitted, signature_age_days omitted, last_updated omitted, "
            "collected_at, xprotect_details omitted, mrt_details omitted, third_party_products omitted defaulted, "
            "gatekeeper_enabled omitted, gatekeeper_assessment_policy omitted");
  EXPECT_EQ(field_census<XProtectDetails>(),
            "xprotect_version omitted, xprotect_build_version omitted, xprotect_last_updated omitted, "
            "xprotect_remediator_version omitted, xprotect_remediator_build_version omitted, "
            "xprotect_remediator_last_updated omitted");
  EXPECT_EQ(field_census<MrtDetails>(), "version omitted, build_version omitted, last_updated omitted");
  EXPECT_EQ(field_census<MacOsAvProduct>(),
            "display_name, vendor, is_installed, is_running omitted, version omitted, detection_sources");
  EXPECT_EQ(field_census<detection::SystemExtension>(), "bundle_id, state omitted");
  EXPECT_EQ(field_census<detection::CliTool>(), "path, output_summary omitted");
}

TEST(MacOsSecurityRecords, SystemSecurityWithNothingKnown) {
  MacOsSystemSecurity s;
  s.collected_at = kAt;
  const std::string json = R"({"sip_enabled":null,"sip_details":null,"gatekeeper_enabled":null,)"
                           R"("kext_user_consent_enabled":null,"kext_allowed_team_ids":null,)"
                           R"("collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(s), json);
  EXPECT_EQ(cbor_hex(s), "a6" + t("sip_enabled") + "f6" + t("sip_details") + "f6" + t("gatekeeper_enabled") + "f6" +
                             t("kext_user_consent_enabled") + "f6" + t("kext_allowed_team_ids") + "f6" +
                             t("collected_at") + t(kAtText));
  expect_reads_back(s, json);
  s.kext_allowed_team_ids.emplace();
  s.amfi.emplace();
  auto text = qnl_wire::to_json(s);
  EXPECT_NE(text.find(R"("kext_allowed_team_ids":[],"amfi":{"enforcement_enabled":null},"collected_at")"),
            std::string::npos)
      << text;

  EXPECT_EQ(read_mismatches<MacOsSystemSecurity>({
                {R"({"gatekeeper_assessment_policy":"AppStoreOnly"})",
                 "unknown variant `AppStoreOnly`, expected one of `app_store_only`, "
                 "`app_store_and_identified_developers`, `anywhere`, `unknown` at line 1 column 46",
                 "unknown variant `AppStoreOnly`, expected one of `app_store_only`, "
                 "`app_store_and_identified_developers`, `anywhere`, `unknown`"},
                {R"({"sip_enabled":true})", "missing field `collected_at` at line 1 column 20",
                 "missing field `collected_at`"},
            }),
            "");
}

TEST(MacOsSecurityRecords, SipConfigurationMask) {
  struct Row {
    const char* text;
    const char* outcome;  // the mask in decimal, or the failure
  };
  const Row rows[] = {
      {"0x67", "103"},
      {"0X67", "103"},
      {"67", "103"},
      {"+67", "103"},
      {"0x0x10", "16"},
      {"0x0X1f", "31"},
      {"0xFFFFFFFF", "4294967295"},
      {"000000000001", "1"},
      {"0X0x10", "invalid digit found in string"},
      {"+0x67", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"0x 1f", "invalid digit found in string"},
      {"0x", "cannot parse integer from empty string"},
      {"", "cannot parse integer from empty string"},
      {"0x100000000", "number too large to fit in target type"},
      {"0x1000000000z", "number too large to fit in target type"},
  };
  for (const auto& [text, outcome] : rows) {
    SCOPED_TRACE(text);
    const std::string json = R"({"fully_enabled":false,"config_bitmask":")" + std::string(text) +
                             R"(","disabled_protections":[]})";
    for (auto path : qnl_wire::kReadPaths) {
      auto r = qnl_wire::read_over<SipDetails>(json, path);
      EXPECT_EQ(r ? std::to_string(r->config_bitmask) : r.error().message, outcome);
    }
  }
  EXPECT_EQ(qnl_wire::read_outcome<SipDetails>(R"({"config_bitmask":"0X0x10"})", qnl_wire::ReadPath::Stream),
            "invalid digit found in string at line 1 column 26");
  EXPECT_EQ(qnl_wire::read_outcome<SipDetails>(R"({"config_bitmask":31})", qnl_wire::ReadPath::Stream),
            "invalid type: integer `31`, expected a string at line 1 column 20");

  SipDetails d{true, 0x7F, {}};
  EXPECT_EQ(qnl_wire::to_json(d), R"({"fully_enabled":true,"config_bitmask":"0x007F","disabled_protections":[]})");
  d.config_bitmask = 0xFFFFFFFF;
  EXPECT_EQ(qnl_wire::to_json(d), R"({"fully_enabled":true,"config_bitmask":"0xFFFFFFFF","disabled_protections":[]})");
  d.config_bitmask = 0;
  EXPECT_EQ(cbor_hex(d), "a3" + t("fully_enabled") + "f5" + t("config_bitmask") + t("0x0000") +
                             t("disabled_protections") + "80");
}

TEST(MacOsSecurityRecords, ExtensionsAndIntegrity) {
  const std::pair<SystemExtensionState, const char*> states[] = {
      {SystemExtensionState(std::in_place_index<0>), R"("activated")"},
      {SystemExtensionState(std::in_place_index<1>), R"("awaiting_user_approval")"},
      {SystemExtensionState(std::in_place_index<2>), R"("activation_in_progress")"},
      {SystemExtensionState(std::in_place_index<3>), R"("installed")"},
      {SystemExtensionState(std::in_place_index<4>), R"("upgrading")"},
      {SystemExtensionState(std::in_place_index<5>, "terminating_for_uninstall"),
       R"({"unknown":"terminating_for_uninstall"})"},
  };
  for (const auto& [state, json] : states) {
    EXPECT_EQ(qnl_wire::to_json(state), json);
    expect_reads_back(state, json);
  }
  SystemExtensionInfo e;
  e.bundle_id = "com.example.filter";
  e.extension_type = SystemExtensionType{SystemExtensionType::Kind::Other, "content_filter"};
  e.state = SystemExtensionState(std::in_place_index<0>);
  EXPECT_EQ(qnl_wire::to_json(e),
            R"({"bundle_id":"com.example.filter","extension_type":{"other":"content_filter"},"state":"activated"})");
  EXPECT_EQ(qnl_wire::to_json(e.extension_type, qnl_wire::JsonWriter::Style::Pretty),
            "{\n  \"other\": \"content_filter\"\n}");

  const std::pair<ComponentVerificationResult, const char*> results[] = {
      {ComponentVerificationResult(std::in_place_index<0>), R"({"status":"valid"})"},
      {ComponentVerificationResult(std::in_place_index<0>, verification::Valid{"APPLE123"}),
       R"({"status":"valid","team_id":"APPLE123"})"},
      {ComponentVerificationResult(std::in_place_index<1>), R"({"status":"invalid"})"},
      {ComponentVerificationResult(std::in_place_index<2>), R"({"status":"not_signed"})"},
      {ComponentVerificationResult(std::in_place_index<3>, verification::Error{"no such file"}),
       R"({"status":"error","error_detail":"no such file"})"},
  };
  for (const auto& [result, json] : results) {
    EXPECT_EQ(qnl_wire::to_json(result), json);
    expect_reads_back(result, json);
  }
  auto later = qnl_wire::from_json<ComponentVerificationResult>(R"({"team_id":"T1","status":"valid"})");
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(*later, ComponentVerificationResult(std::in_place_index<0>, verification::Valid{"T1"}));
  EXPECT_EQ(read_mismatches<ComponentVerificationResult>({
                {R"({"status":"valid"})", "ok", "ok"},
                {R"({"status":"error"})", "missing field `error_detail`", "missing field `error_detail`"},
                {R"({"status":"Valid"})",
                 "unknown variant `Valid`, expected one of `valid`, `invalid`, `not_signed`, `error` at line 1 column 17",
                 "unknown variant `Valid`, expected one of `valid`, `invalid`, `not_signed`, `error`"},
                {R"({"team_id":"T1"})", "missing field `status` at line 1 column 16", "missing field `status`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SystemIntegrityVerification>({
                {R"({"verification_mode":"deep_strict"})",
                 "unknown variant `deep_strict`, expected one of `Deep`, `Strict`, `DeepStrict` at line 1 column 34",
                 "unknown variant `deep_strict`, expected one of `Deep`, `Strict`, `DeepStrict`"},
            }),
            "");

  // A component path that is not UTF-8 cannot be written.
  SystemComponentVerification c{std::filesystem::path("/usr/libexec/\xff"), SystemComponentCategory::Binary,
                                ComponentVerificationResult(std::in_place_index<2>), 1};
  auto written = qnl_wire::encode_json(c);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
}

TEST(MacOsSecurityRecords, NotarizationSourcesAndLocations) {
  EXPECT_EQ(read_mismatches<ApplicationNotarizationStatus>({
                {R"({"name":"a","path":"/A.app","accepted":true,"discovery_location":{"homebrew_caskroom":null}})", "ok",
                 "ok"},
                {R"({"name":"a","path":"/A.app","accepted":true,"discovery_location":{"homebrew_caskroom":1}})",
                 "data did not match any variant of untagged enum DiscoveryLocation at line 1 column 89",
                 "data did not match any variant of untagged enum DiscoveryLocation"},
                {R"({"name":"a","path":"/A.app","accepted":true,"ticket_validation":{"not_stapled":null}})", "ok", "ok"},
            }),
            "");
  auto known = qnl_wire::from_json<DiscoveryLocation>(R"({"homebrew_caskroom":null})");
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, DiscoveryLocation(KnownDiscoveryLocation::HomebrewCaskroom));
  auto free = qnl_wire::from_json<DiscoveryLocation>(R"("/opt/Apps")");
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, DiscoveryLocation(std::string("/opt/Apps")));
  // Free text equal to a name is written like the name and reads back as it.
  auto as_name = qnl_wire::from_json<DiscoveryLocation>(qnl_wire::to_json(DiscoveryLocation(std::string("applications"))));
  ASSERT_TRUE(as_name);
  EXPECT_EQ(*as_name, DiscoveryLocation(KnownDiscoveryLocation::Applications));

  auto store = qnl_wire::from_json<NotarizationSource>(R"("mac_app_store")");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->kind, NotarizationSource::Kind::MacAppStore);
  auto shouted = qnl_wire::from_json<NotarizationSource>(R"("MAC_APP_STORE")");
  ASSERT_TRUE(shouted);
  EXPECT_EQ(*shouted, (NotarizationSource{NotarizationSource::Kind::Other, "MAC_APP_STORE"}));
  EXPECT_EQ(read_mismatches<NotarizationSource>({
                {R"({"mac_app_store":null})", "ok", "ok"},
                {"5", "data did not match any variant of untagged enum NotarizationSource",
                 "data did not match any variant of untagged enum NotarizationSource"},
                {R"({"sideloaded":null})",
                 "data did not match any variant of untagged enum NotarizationSource",
                 "data did not match any variant of untagged enum NotarizationSource"},
            }),
            "");
  auto dev = qnl_wire::from_json<NotarizationSource>(
      qnl_wire::to_json(NotarizationSource{NotarizationSource::Kind::Other, "developer_id"}));
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->kind, NotarizationSource::Kind::DeveloperId);

  ApplicationNotarizationStatus app{"Safari", "/Applications/Safari.app", true, {}, {}, {}, {}};
  EXPECT_EQ(qnl_wire::to_json(app), R"({"name":"Safari","path":"/Applications/Safari.app","accepted":true})");
  app.ticket_validation = NotarizationTicketStatus::NotStapled;
  app.discovery_location = DiscoveryLocation(std::string("/Volumes/Apps"));
  EXPECT_EQ(qnl_wire::to_json(app), R"({"name":"Safari","path":"/Applications/Safari.app","accepted":true,)"
                                    R"("discovery_location":"/Volumes/Apps","ticket_validation":"not_stapled"})");

  ApplicationNotarizationSummary a, b;
  a.collected_at = b.collected_at = kAt;
  a.discovery_counts.emplace();
  b.discovery_counts.emplace();
  (*a.discovery_counts)[DiscoveryLocation(std::string("/opt/x"))] = {1};
  (*a.discovery_counts)[DiscoveryLocation(KnownDiscoveryLocation::NixApplications)] = {2};
  (*b.discovery_counts)[DiscoveryLocation(KnownDiscoveryLocation::NixApplications)] = {2};
  (*b.discovery_counts)[DiscoveryLocation(std::string("/opt/x"))] = {1};
  EXPECT_EQ(qnl_wire::to_json(a), qnl_wire::to_json(b));
  EXPECT_EQ(qnl_wire::encode_cbor(a), qnl_wire::encode_cbor(b));
  expect_reads_back(a, qnl_wire::to_json(a));
  a.discovery_counts->clear();
  a.gatekeeper_exceptions.emplace();
  EXPECT_EQ(qnl_wire::to_json(a), R"({"collected_at":"2025-03-01T12:00:00Z","total_assessed":0,"notarized_count":0,)"
                                  R"("app_store_count":0,"apple_system_count":0,"developer_id_count":0,)"
                                  R"("failed_count":0,"applications":[],"discovery_counts":{},"gatekeeper_exceptions":[]})");
  EXPECT_EQ(read_mismatches<ApplicationNotarizationSummary>({
                {R"({"collected_at":")" + kAtText + R"(","total_assessed":-1})",
                 "invalid value: integer `-1`, expected usize at line 1 column 58",
                 "invalid value: integer `-1`, expected usize"},
                {R"({"discovery_counts":{"anything":-1}})", "invalid value: integer `-1`, expected usize at line 1 column 34",
                 "invalid value: integer `-1`, expected usize"},
            }),
            "");
}

TEST(MacOsSecurityRecords, AntiMalware) {
  MacOsAntivirus av;
  av.vendor = "xprotect";
  av.enabled = true;
  av.collected_at = kAt;
  av.xprotect_details.emplace();
  av.mrt_details.emplace();
  EXPECT_EQ(qnl_wire::to_json(av), R"({"vendor":"xprotect","enabled":true,"collected_at":"2025-03-01T12:00:00Z",)"
                                   R"("xprotect_details":{},"mrt_details":{}})");
  EXPECT_EQ(qnl_wire::to_json(MrtDetails{}, qnl_wire::JsonWriter::Style::Pretty), "{}");
  expect_reads_back(av, qnl_wire::to_json(av));
  av.signature_age_days = 4294967295u;
  EXPECT_NE(qnl_wire::to_json(av).find(R"("signature_age_days":4294967295,)"), std::string::npos);

  const std::pair<DetectionSource, const char*> sources[] = {
      {DetectionSource(std::in_place_index<0>, detection::SystemExtension{"com.crowdstrike.falcon.Agent", {}}),
       R"({"method":"system_extension","bundle_id":"com.crowdstrike.falcon.Agent"})"},
      {DetectionSource(std::in_place_index<1>, detection::RunningProcess{"falcond"}),
       R"({"method":"running_process","process_name":"falcond"})"},
      {DetectionSource(std::in_place_index<2>, detection::IndicatorFile{"/Library/CS/falcond"}),
       R"({"method":"indicator_file","path":"/Library/CS/falcond"})"},
      {DetectionSource(std::in_place_index<3>, detection::CliTool{"/usr/local/bin/falconctl", "ok"}),
       R"({"method":"cli_tool","path":"/usr/local/bin/falconctl","output_summary":"ok"})"},
  };
  for (const auto& [source, json] : sources) {
    EXPECT_EQ(qnl_wire::to_json(source), json);
    expect_reads_back(source, json);
  }
  EXPECT_EQ(read_mismatches<DetectionSource>({
                {R"({"method":"Running_Process","process_name":"x"})",
                 "unknown variant `Running_Process`, expected one of `system_extension`, `running_process`, "
                 "`indicator_file`, `cli_tool` at line 1 column 27",
                 "unknown variant `Running_Process`, expected one of `system_extension`, `running_process`, "
                 "`indicator_file`, `cli_tool`"},
                {R"({"method":"cli_tool"})", "missing field `path`", "missing field `path`"},
            }),
            "");
}

TEST(MacOsSecurityRecords, IndependentDecoderAgrees) {
  ApplicationNotarizationSummary s;
  s.collected_at = kAt;
  s.total_assessed = 3;
  s.notarized_count = 1;
  s.app_store_count = 1;
  s.apple_system_count = 1;
  s.applications = {
      {"Safari", "/Applications/Safari.app", true, NotarizationSource{NotarizationSource::Kind::AppleSystem, {}}, true,
       DiscoveryLocation(KnownDiscoveryLocation::SystemApplications), NotarizationTicketStatus::Valid},
      {"Tool", "/opt/Tool.app", false, NotarizationSource{NotarizationSource::Kind::Other, "ad_hoc"}, false,
       DiscoveryLocation(std::string("/opt")), NotarizationTicketStatus::NotStapled}};
  s.discovery_counts = std::map<DiscoveryLocation, UsizeCount>{
      {DiscoveryLocation(KnownDiscoveryLocation::SystemApplications), {1}}, {DiscoveryLocation(std::string("/opt")), {2}}};
  s.gatekeeper_exceptions = std::vector<GatekeeperException>{{"Tool", true}};
  expect_cbor_matches_json(s, "notarization");

  MacOsAvProduct p{"CrowdStrike Falcon",
                   "crowd_strike",
                   true,
                   true,
                   std::string("7.1"),
                   {DetectionSource(std::in_place_index<0>, detection::SystemExtension{"com.crowdstrike.falcon.Agent",
                                                                                       std::string("activated")}),
                    DetectionSource(std::in_place_index<1>, detection::RunningProcess{"falcond"}),
                    DetectionSource(std::in_place_index<2>, detection::IndicatorFile{"/Library/CS/falcond"}),
                    DetectionSource(std::in_place_index<3>, detection::CliTool{"/usr/local/bin/falconctl", {}})}};
  MacOsAntivirus av{"crowd_strike",
                    true,
                    std::string("2025.03"),
                    2,
                    kAt,
                    kAt,
                    XProtectDetails{"5290", "1", kAt, "145", "2", kAt},
                    MrtDetails{"1.93", {}, kAt},
                    {p},
                    true,
                    GatekeeperPolicy::AppStoreAndIdentifiedDevelopers};
  expect_cbor_matches_json(av, "macos_antivirus");

  MacOsSystemSecurity sec;
  sec.sip_enabled = true;
  sec.sip_details = SipDetails{false, 0x6F, {"kext"}};
  sec.gatekeeper_assessment_policy = GatekeeperPolicy::Anywhere;
  sec.kext_allowed_team_ids = std::vector<std::string>{"EQHXZ8M8AV"};
  sec.kext_loading_policy = ExtensionApprovalPolicy::RequireTeamId;
  sec.system_extensions = SystemExtensionsSummary{
      1, 1, 0,
      {{"com.example.es", "TEAM", SystemExtensionType{SystemExtensionType::Kind::EndpointSecurity, {}},
        SystemExtensionState(std::in_place_index<5>, "odd"), "1.0", std::filesystem::path("/Library/SystemExtensions/x")}}};
  sec.amfi = AmfiStatus{true, false, LibraryValidationStatus{true, 1, 1, {{1, "launchd", true, true, true, true, "0x1"}}}};
  sec.system_integrity = SystemIntegrityVerification{
      CodesignVerificationMode::DeepStrict, 2, 1, 0, 1, false,
      {{"/usr/bin/true", SystemComponentCategory::Binary, ComponentVerificationResult(std::in_place_index<0>), 5},
       {"/usr/sbin/x", SystemComponentCategory::Service,
        ComponentVerificationResult(std::in_place_index<3>, verification::Error{"gone"}), 6}},
      7};
  sec.collected_at = kAt;
  expect_cbor_matches_json(sec, "macos_system_security");
}

}  // namespace
