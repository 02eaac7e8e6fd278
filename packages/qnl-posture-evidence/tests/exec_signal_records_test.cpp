#include <gtest/gtest.h>

#include "qnl_posture_evidence/exec_signal_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;
using qnl_wire::read_mismatches;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";
const std::string kZeroHash(43, 'A');

qnl_wire::Bytes digest(std::uint8_t fill) { return qnl_wire::Bytes(32, fill); }

ExecEventClaim full_event() {
  ExecEventClaim e;
  e.pid = 4242;
  e.parent_pid = 1;
  e.executable_path = "/usr/bin/claude";
  e.executable_hash = digest(0xfb);
  e.args = {"claude", "--print", "héllo \"x\""};
  e.uid = PlatformId(std::in_place_index<0>, 1000u);
  e.code_signature_status = SignatureStatus::NotSigned;
  e.timestamp = kAt;
  e.monitor_mechanism = MonitorMechanism::Fanotify;
  e.decision = RecordedExecDecision::AllowAndEmit;
  auto& a = e.analysis;
  a.input_mode = ExecInputMode::KernelHookPreExec;
  a.command_was_resolved = true;
  a.monitor_mechanism = MonitorMechanism::Ebpf;
  a.binary_access.bits = BinaryAccessFlags::kAvailable | BinaryAccessFlags::kLoadedFromPath;
  a.layers_ran.bits = ExecLayerSet::kPathPattern | ExecLayerSet::kYara | 0x40;
  a.deadline_ms = 250;
  a.deadline_caused_skips = true;
  a.skipped_layers = {{"sigma", SkipReason::DeadlineBudget}, {"hash", SkipReason::BinaryUnavailable}};
  a.l1_active = true;
  a.l1_policy = L1Policy::Required;
  a.l1_rule_set_hash = digest(0);
  a.l1_rules_version = "2025.03";
  a.known_entity_in_ancestry = true;
  a.ancestor_cae_id = "cae:claude";
  return e;
}

TEST(ExecSignalRecords, Census) {
  unit_census<ExecSeverity>({"info", "low", "medium", "high", "critical"});
  unit_census<SigmaLevel>({"informational", "low", "medium", "high", "critical"});
  unit_census<SkipReason>({"deadline_budget", "binary_unavailable", "path_unresolved", "max_depth_exceeded"});
  unit_census<ExecInputMode>({"kernel_hook_pre_exec", "post_exec_notify", "policy_query"});
  unit_census<MonitorMechanism>({"fanotify", "ebpf", "etw", "endpoint_security", "proc_polling"});
  unit_census<RecordedExecDecision>({"allow", "allow_and_emit", "deny"});
  unit_census<L1Policy>({"required", "best_effort", "disabled"});
  unit_census<ScanTargetKind>({"binary", "script", "archive"});

  EXPECT_EQ(field_census<ExecEventClaim>(),
            "pid omitted, parent_pid omitted, executable_path, executable_hash omitted, args omitted defaulted, uid, "
            "code_signature_status omitted, timestamp, monitor_mechanism omitted, decision, analysis");
  EXPECT_EQ(field_census<ExecAnalysisCoverage>(),
            "input_mode, command_was_resolved, path_hijack_checked, monitor_mechanism omitted, binary_access, "
            "layers_ran, deadline_ms omitted, deadline_caused_skips, skipped_layers omitted defaulted, l1_active, "
            "l1_policy, l1_rule_set_hash omitted, l1_rules_version omitted, l1_cache_hit, l2_consulted, "
            "known_entity_in_ancestry, ancestor_cae_id omitted");
  EXPECT_EQ(field_census<SkippedLayer>(), "name, reason");
  EXPECT_EQ(field_census<ScanTarget>(), "path, kind");
  EXPECT_EQ(field_census<YaraMatch>(),
            "rule_name, rule_set_id, severity, tags omitted defaulted, attack_technique omitted, atlas_technique "
            "omitted, is_blocking");
  EXPECT_EQ(field_census<YaraScanClaim>(),
            "rule_set_id, rule_set_hash, scan_targets omitted defaulted, matches omitted defaulted, no_matches omitted "
            "defaulted, scan_timestamp, collector_uid");
  EXPECT_EQ(field_census<SigmaRuleMatch>(), "rule_id, title, level, tags omitted defaulted, matched_fields omitted defaulted");
  EXPECT_EQ(field_census<SigmaMatchClaim>(),
            "rule_set_id, rule_set_hash, matches omitted defaulted, rules_evaluated, timestamp");
  EXPECT_EQ(field_census<DetectedEntity>(),
            "entity_class defaulted, cae_id, definition_id, definition_title, config_path omitted, transport_type "
            "omitted, endpoint_url omitted");
  EXPECT_EQ(field_census<DetectedEntitiesClaim>(), "detected_entities omitted defaulted, collection_timestamp");
  EXPECT_EQ(field_census<ProcessSession>(),
            "pid, cae_id, executable_path omitted, binary_hash omitted, first_seen, session_root_pid omitted");
  EXPECT_EQ(field_census<ProcessSessionsClaim>(), "sessions omitted defaulted, collection_timestamp");
}

TEST(ExecSignalRecords, BareEventHasFiveMembersAndCoverageEleven) {
  ExecEventClaim e;
  e.executable_path = "/bin/sh";
  e.uid = PlatformId(std::in_place_index<2>, qnl_wire::Unit{});
  e.timestamp = kAt;
  const std::string coverage =
      R"({"input_mode":"post_exec_notify","command_was_resolved":false,"path_hijack_checked":false,)"
      R"("binary_access":"","layers_ran":"","deadline_caused_skips":false,"l1_active":false,)"
      R"("l1_policy":"best_effort","l1_cache_hit":false,"l2_consulted":false,"known_entity_in_ancestry":false})";
  const std::string json = R"({"executable_path":"/bin/sh","uid":{"kind":"unknown"},"timestamp":")" + kAtText +
                           R"(","decision":"allow","analysis":)" + coverage + "}";
  EXPECT_EQ(qnl_wire::to_json(e), json);
  expect_reads_back(e, json);

  const std::string f = "f4";
  const std::string coverage_cbor = "ab" + t("input_mode") + t("post_exec_notify") + t("command_was_resolved") + f +
                                    t("path_hijack_checked") + f + t("binary_access") + "00" + t("layers_ran") + "00" +
                                    t("deadline_caused_skips") + f + t("l1_active") + f + t("l1_policy") +
                                    t("best_effort") + t("l1_cache_hit") + f + t("l2_consulted") + f +
                                    t("known_entity_in_ancestry") + f;
  EXPECT_EQ(cbor_hex(e), "a5" + t("executable_path") + t("/bin/sh") + t("uid") + "a1" + t("kind") + t("unknown") +
                             t("timestamp") + t(kAtText) + t("decision") + t("allow") + t("analysis") + coverage_cbor);

  // A pid of 0 that is present is written; an empty argument list never is.
  e.pid = 0;
  EXPECT_EQ(qnl_wire::to_json(e).substr(0, 9), R"({"pid":0,)");
}

TEST(ExecSignalRecords, FullEventFlagsAndDigests) {
  auto e = full_event();
  auto json = qnl_wire::to_json(e);
  EXPECT_NE(json.find(R"("binary_access":"AVAILABLE | LOADED_FROM_PATH","layers_ran":"PATH_PATTERN | YARA | 0x40",)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("l1_rule_set_hash":")" + kZeroHash + "\""), std::string::npos);
  EXPECT_NE(json.find(R"("skipped_layers":[{"name":"sigma","reason":"deadline_budget"},)"
                      R"({"name":"hash","reason":"binary_unavailable"}])"),
            std::string::npos);
  expect_reads_back(e, json);
  auto pretty = qnl_wire::to_json(e, qnl_wire::JsonWriter::Style::Pretty);
  expect_reads_back(e, pretty);

  auto cbor = cbor_hex(e);
  EXPECT_EQ(cbor.substr(0, 2), "ab");
  EXPECT_NE(cbor.find(t("executable_hash") + "5820" + hex_encode(digest(0xfb))), std::string::npos);
  EXPECT_NE(cbor.find(t("binary_access") + "05" + t("layers_ran") + "1849"), std::string::npos);
  EXPECT_NE(cbor.find(t("analysis") + "b1"), std::string::npos);
  EXPECT_NE(cbor.find(t("reason") + "72" + cbor_text_hex("binary_unavailable").substr(2)),
            std::string::npos);
  // CBOR carries the flag sets as their bits.
  auto as_bits = json;
  as_bits.replace(as_bits.find(R"("AVAILABLE | LOADED_FROM_PATH")"), 30, "5");
  as_bits.replace(as_bits.find(R"("PATH_PATTERN | YARA | 0x40")"), 28, "73");
  expect_cbor_matches_json(e, "exec_event", {"executable_hash", "l1_rule_set_hash"}, as_bits);
}

TEST(ExecSignalRecords, EventReadErrors) {
  const std::string base = R"({"executable_path":"/x","uid":{"kind":"numeric","value":0},"timestamp":")" + kAtText +
                           R"(","decision":"allow","analysis":)";
  const std::string cov =
      R"({"input_mode":"policy_query","command_was_resolved":true,"path_hijack_checked":false,"binary_access":"AVAILABLE",)"
      R"("layers_ran":"HASH","deadline_caused_skips":false,"l1_active":false,"l1_policy":"disabled","l1_cache_hit":false,)"
      R"("l2_consulted":false,"known_entity_in_ancestry":false)";
  EXPECT_EQ(read_mismatches<ExecEventClaim>({
                {base + cov + "}}", "ok", "ok"},
                {base + cov + R"(,"deadline_ms":null,"monitor_mechanism":null}})", "ok", "ok"},
                {base + cov + R"(,"monitor_mechanism":"kernel_hook_pre_exec"}})",
                 "unknown variant `kernel_hook_pre_exec`, expected one of `fanotify`, `ebpf`, `etw`, "
                 "`endpoint_security`, `proc_polling` at line 1 column 445",
                 "unknown variant `kernel_hook_pre_exec`, expected one of `fanotify`, `ebpf`, `etw`, "
                 "`endpoint_security`, `proc_polling`"},
                {base + cov + R"(,"deadline_ms":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 419",
                 "invalid value: integer `-1`, expected u32"},
                {base + R"({"input_mode":"policy_query"}})", "missing field `command_was_resolved` at line 1 column 153",
                 "missing field `command_was_resolved`"},
                {base + cov.substr(0, cov.find(R"(,"l2_consulted")")) + R"(,"known_entity_in_ancestry":false}})",
                 "missing field `l2_consulted` at line 1 column 382", "missing field `l2_consulted`"},
                {base + cov + R"(,"layers_ran":"HASH"}})", "duplicate field `layers_ran` at line 1 column 415",
                 "duplicate field `layers_ran`"},
                {base + cov.substr(0, cov.find("HASH")) + R"(HASH | YAML)" + cov.substr(cov.find("HASH") + 4) + "}}",
                 "unknown flag `YAML` at line 1 column 263", "unknown flag `YAML`"},
                {base + cov.substr(0, cov.find("disabled")) + R"(best-effort)" + cov.substr(cov.find("disabled") + 8) +
                     "}}",
                 "unknown variant `best-effort`, expected one of `required`, `best_effort`, `disabled` at line 1 "
                 "column 330",
                 "unknown variant `best-effort`, expected one of `required`, `best_effort`, `disabled`"},
                {R"({"executable_path":"/x","uid":{"kind":"numeric","value":0},"timestamp":")" + kAtText +
                     R"(","decision":"block"})",
                 "unknown variant `block`, expected one of `allow`, `allow_and_emit`, `deny` at line 1 column 112",
                 "unknown variant `block`, expected one of `allow`, `allow_and_emit`, `deny`"},
            }),
            "");

  // The coverage in its array form, in the order of its seventeen members.
  auto arr = qnl_wire::from_json<ExecAnalysisCoverage>(
      R"(["policy_query",true,false,null,"AVAILABLE","",null,false,[],false,"required",null,null,false,true,false,null])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_TRUE(arr->l2_consulted);
  EXPECT_EQ(arr->l1_policy, L1Policy::Required);
  EXPECT_EQ(arr->binary_access.bits, BinaryAccessFlags::kAvailable);
}

TEST(ExecSignalRecords, YaraAndSigma) {
  YaraScanClaim y;
  y.rule_set_id = "core";
  y.rule_set_hash = digest(0);
  y.scan_timestamp = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 500'000'000);
  y.collector_uid = PlatformId(std::in_place_index<0>, 4294967295u);
  const std::string bare = R"({"rule_set_id":"core","rule_set_hash":")" + kZeroHash +
                           R"(","scan_timestamp":"2025-03-01T12:00:00.500Z","collector_uid":{"kind":"numeric","value":4294967295}})";
  EXPECT_EQ(qnl_wire::to_json(y), bare);
  expect_reads_back(y, bare);
  EXPECT_EQ(cbor_hex(y).substr(0, 2), "a4");

  YaraMatch m{"Suspicious_Loader", "core", ExecSeverity::Info, {}, {}, {}, true};
  EXPECT_EQ(qnl_wire::to_json(m),
            R"({"rule_name":"Suspicious_Loader","rule_set_id":"core","severity":"info","is_blocking":true})");
  y.matches = {m, {"r2", "core", ExecSeverity::Critical, {"a", "b"}, "T1059", "AML.T0051", false}};
  y.scan_targets = {{"/tmp/a.sh", ScanTargetKind::Script}, {"/usr/bin/x", ScanTargetKind::Binary}};
  y.no_matches = {"/usr/bin/x"};
  y.collector_uid = PlatformId(std::in_place_index<1>, std::string("S-1-5-21"));
  auto json = qnl_wire::to_json(y);
  EXPECT_NE(json.find(R"("severity":"critical","tags":["a","b"],"attack_technique":"T1059","atlas_technique":"AML.T0051","is_blocking":false})"),
            std::string::npos);
  expect_reads_back(y, json);
  expect_cbor_matches_json(y, "yara_scan", {"rule_set_hash"});

  SigmaMatchClaim s;
  s.rule_set_id = "sig";
  s.rule_set_hash = digest(0);
  s.timestamp = kAt;
  EXPECT_EQ(qnl_wire::to_json(s), R"({"rule_set_id":"sig","rule_set_hash":")" + kZeroHash +
                                      R"(","rules_evaluated":0,"timestamp":")" + kAtText + "\"}");
  s.matches = {{"r1", "Shell from agent", SigmaLevel::High, {}, {{"Image", "/bin/sh"}, {"User", "bob"}}}};
  auto sj = qnl_wire::to_json(s);
  EXPECT_NE(sj.find(R"("matches":[{"rule_id":"r1","title":"Shell from agent","level":"high",)"
                    R"("matched_fields":[["Image","/bin/sh"],["User","bob"]]}])"),
            std::string::npos);
  expect_reads_back(s, sj);

  EXPECT_EQ(read_mismatches<YaraMatch>({
                {R"({"rule_name":"r","rule_set_id":"s","severity":"informational","is_blocking":false})",
                 "unknown variant `informational`, expected one of `info`, `low`, `medium`, `high`, `critical` at line "
                 "1 column 61",
                 "unknown variant `informational`, expected one of `info`, `low`, `medium`, `high`, `critical`"},
                {R"({"rule_name":"r","rule_set_id":"s","severity":{"info":null},"is_blocking":false})", "ok", "ok"},
                {R"({"rule_name":"r","rule_set_id":"s","severity":"info"})",
                 "missing field `is_blocking` at line 1 column 53", "missing field `is_blocking`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<SigmaLevel>({
                {R"("info")",
                 "unknown variant `info`, expected one of `informational`, `low`, `medium`, `high`, `critical` at line "
                 "1 column 6",
                 "unknown variant `info`, expected one of `informational`, `low`, `medium`, `high`, `critical`"},
            }),
            "");
  EXPECT_EQ(read_mismatches<YaraScanClaim>({
                {R"({"rule_set_id":"c","rule_set_hash":"AAAA","scan_timestamp":")" + kAtText +
                     R"(","collector_uid":{"kind":"unknown"},"scan_targets":[{"path":"/a","kind":"Binary"}]})",
                 "unknown variant `Binary`, expected one of `binary`, `script`, `archive` at line 1 column 161",
                 "unknown variant `Binary`, expected one of `binary`, `script`, `archive`"},
            }),
            "");
}

TEST(ExecSignalRecords, EntitiesAndSessions) {
  DetectedEntity d;
  d.cae_id = "cae:1";
  d.definition_id = "def";
  d.definition_title = "Claude Code";
  d.config_path = "";
  const std::string dj =
      R"({"entity_class":"ai_agent","cae_id":"cae:1","definition_id":"def","definition_title":"Claude Code","config_path":""})";
  EXPECT_EQ(qnl_wire::to_json(d), dj);
  expect_reads_back(d, dj);
  EXPECT_EQ(read_mismatches<DetectedEntity>({
                {R"({"cae_id":"c","definition_id":"d","definition_title":"t"})", "ok", "ok"},
                {R"({"entity_class":null,"cae_id":"c","definition_id":"d","definition_title":"t"})",
                 "invalid type: null, expected a string at line 1 column 20", "invalid type: null, expected a string"},
                {R"({"entity_class":"mcp_server","definition_id":"d","definition_title":"t"})",
                 "missing field `cae_id` at line 1 column 72", "missing field `cae_id`"},
            }),
            "");
  auto missing = qnl_wire::from_json<DetectedEntity>(R"({"cae_id":"c","definition_id":"d","definition_title":"t"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->entity_class, "ai_agent");

  DetectedEntitiesClaim dc{{}, kAt};
  EXPECT_EQ(qnl_wire::to_json(dc), R"({"collection_timestamp":")" + kAtText + "\"}");
  expect_reads_back(dc, qnl_wire::to_json(dc));

  ProcessSession p{0, "cae:1", {}, {}, kAt, {}};
  const std::string pj = R"({"pid":0,"cae_id":"cae:1","first_seen":")" + kAtText + "\"}";
  EXPECT_EQ(qnl_wire::to_json(p), pj);
  expect_reads_back(p, pj);
  EXPECT_EQ(read_mismatches<ProcessSession>({
                {R"({"cae_id":"c","first_seen":")" + kAtText + R"("})", "missing field `pid` at line 1 column 50",
                 "missing field `pid`"},
                {R"({"pid":7,"cae_id":"c","first_seen":")" + kAtText + R"(","binary_hash":"not base64!"})", "ok", "ok"},
            }),
            "");

  // No sessions: the list is left out, and a claim without it reads back with an empty list.
  ProcessSessionsClaim none{{}, kAt};
  EXPECT_EQ(qnl_wire::to_json(none), R"({"collection_timestamp":")" + kAtText + "\"}");
  expect_reads_back(none, qnl_wire::to_json(none));

  ProcessSessionsClaim ps{{p, {77, "cae:2", "/usr/bin/aider", "sha256:abc", kAt, 70}}, kAt};
  expect_reads_back(ps, qnl_wire::to_json(ps));
  expect_cbor_matches_json(ps, "process_sessions");
  expect_cbor_matches_json(DetectedEntitiesClaim{{d}, kAt}, "detected_entities");
}

}  // namespace
