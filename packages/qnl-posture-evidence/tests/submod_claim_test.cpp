#include <gtest/gtest.h>

#include "claim_samples.hpp"
#include "qnl_posture_evidence/evidence_bundle.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::read_mismatches;
using qnl_wire::read_outcome;
using qnl_wire::ReadPath;

namespace {

const std::string kCpu = R"({"model_name":"x","collected_at":"2025-03-01T12:00:00Z"})";

TEST(SubmodClaim, EnvelopeReading) {
  const std::string k51 =
      "expected one of `tpm_quote`, `tpm_certify`, `pcr_snapshot`, `ase_key_attestation`, `process_security`, "
      "`system_security`, `volume_encryption`, `firewall`, `application_notarization`, `antivirus`, `elam`, "
      "`driver_signature`, `driver_signing_policy`, `ima`, `uefi_log`, `wbcl`, `executable_signature`, `file_info`, "
      "`network_interfaces`, `network_connections`, `process_network`, `boot_integrity`, `process_info`, "
      "`user_context`, `environment`, `environment_variables`, `system_info`, `cpu_info`, `hardware_info`, "
      "`gpu_info`, `local_users`, `logged_in_users`, `domain_users`, `running_processes`, "
      "`running_processes_by_pattern`, `tpm_ek_chain`, `vendor_chain`, `mdm`, `device_identity`, `exec_event`, "
      "`yara_scan`, `sigma_match`, `exec_coverage`, `detected_entities`, `process_sessions`, `device_check_token`, "
      "`plist_configuration`, `file_contents`, `registry_query`, `conf_configuration`, `installed_services`";
  EXPECT_EQ(read_mismatches<SubmodClaim>({
                {R"({"claim_type":"cpu_info","data":)" + kCpu + "}", "ok", "ok"},
                {R"({"data":)" + kCpu + R"(,"claim_type":"cpu_info"})", "ok", "ok"},
                {R"({"a":1,"claim_type":"cpu_info","b":[{}],"data":)" + kCpu + R"(,"c":null})", "ok", "ok"},
                {R"({"claim_type":{"cpu_info":null},"data":)" + kCpu + "}", "ok", "ok"},
                {R"(["cpu_info",)" + kCpu + "]", "ok", "ok"},
                {R"({"claim_type":"hardware_info"})", "missing field `data` at line 1 column 30", "missing field `data`"},
                {R"({"claim_type":"hardware_info","data":null})", "ok", "ok"},
                {"{}", "missing field `claim_type` at line 1 column 2", "missing field `claim_type`"},
                {R"({"x":1})", "missing field `claim_type` at line 1 column 7", "missing field `claim_type`"},
                {R"({"data":{}})", "missing field `claim_type` at line 1 column 11", "missing field `claim_type`"},
                {R"({"claim_type":"ima","claim_type":"ima","data":{}})",
                 "duplicate field `claim_type` at line 1 column 32", "duplicate field `claim_type`"},
                {R"({"data":{},"data":{}})", "duplicate field `data` at line 1 column 17", "duplicate field `data`"},
                {R"({"claim_type":"ima","data":{"log_data":""},"data":1})",
                 "duplicate field `data` at line 1 column 49", "duplicate field `data`"},
                {R"({"claim_type":"CPU_INFO","data":{}})", "unknown variant `CPU_INFO`, " + k51 + " at line 1 column 24",
                 "unknown variant `CPU_INFO`, " + k51},
                {R"({"claim_type":"cpu-info","data":{}})", "unknown variant `cpu-info`, " + k51 + " at line 1 column 24",
                 "unknown variant `cpu-info`, " + k51},
                {R"({"claim_type":{"cpu_info":1},"data":{}})", "invalid type: integer `1`, expected unit at line 1 column 27",
                 "invalid type: integer `1`, expected unit"},
                {"[]", "invalid length 0, expected adjacently tagged enum SubmodClaim at line 1 column 2",
                 "invalid length 0, expected adjacently tagged enum SubmodClaim"},
                {R"(["cpu_info"])", "invalid length 1, expected adjacently tagged enum SubmodClaim at line 1 column 12",
                 "invalid length 1, expected adjacently tagged enum SubmodClaim"},
                {R"(["cpu_info",)" + kCpu + ",0]", "trailing characters at line 1 column 70",
                 "invalid length 3, expected 2 elements in sequence"},
                {R"([{"cpu_info":null},)" + kCpu + "]", "invalid type: map, expected variant identifier at line 1 column 1",
                 "invalid type: map, expected variant identifier"},
                {"5", "invalid type: integer `5`, expected adjacently tagged enum SubmodClaim at line 1 column 1",
                 "invalid type: integer `5`, expected adjacently tagged enum SubmodClaim"},
                // The payload's own reader decides, with its own texts.
                {R"({"claim_type":"tpm_quote","data":{"hash_alg":"sha256","values":[]}})",
                 "missing field `tpm2b_attest` at line 1 column 66", "missing field `tpm2b_attest`"},
                {R"({"claim_type":"user_context","data":null})",
                 "invalid type: null, expected struct UserContext at line 1 column 40",
                 "invalid type: null, expected struct UserContext"},
                {R"({"claim_type":"hardware_info","data":{"board_name":"x"}})",
                 "data did not match any variant of untagged enum HardwareInfo at line 1 column 56",
                 "data did not match any variant of untagged enum HardwareInfo"},
                {R"({"claim_type":"firewall","data":{"platform":"ios","data":{}}})",
                 "unknown variant `ios`, expected one of `linux`, `windows`, `mac_os` at line 1 column 49",
                 "unknown variant `ios`, expected one of `linux`, `windows`, `mac_os`"},
            }),
            "");
  auto tag_first = qnl_wire::from_json<SubmodClaim>(R"({"claim_type":"cpu_info","data":)" + kCpu + "}");
  auto data_first = qnl_wire::from_json<SubmodClaim>(R"({"data":)" + kCpu + R"(,"claim_type":"cpu_info"})");
  ASSERT_TRUE(tag_first && data_first);
  EXPECT_EQ(*tag_first, *data_first);
  EXPECT_EQ(tag_first->index(), 27u);
  auto unknown_hw = qnl_wire::from_json<SubmodClaim>(R"({"claim_type":"hardware_info","data":null})");
  ASSERT_TRUE(unknown_hw);
  EXPECT_EQ(std::get<28>(*unknown_hw).index(), 4u);  // HardwareInfo's Unknown
}

TEST(SubmodClaim, KindsOfOneShapeStayApart) {
  SubmodClaim ima = ImaLog{{1, 2}};
  SubmodClaim uefi = UefiLog{{1, 2}};
  EXPECT_EQ(qnl_wire::to_json(ima), R"({"claim_type":"ima","data":{"log_data":"AQI"}})");
  EXPECT_EQ(qnl_wire::to_json(uefi), R"({"claim_type":"uefi_log","data":{"log_data":"AQI"}})");
  EXPECT_EQ(*qnl_wire::from_json<SubmodClaim>(qnl_wire::to_json(uefi)), uefi);
  SubmodClaim ek = qv_ai_domain::TpmEkChain{{{0x30}}};
  SubmodClaim vendor = qv_ai_domain::VendorChain{{{0x30}}};
  EXPECT_EQ(qnl_wire::to_json(ek), R"({"claim_type":"tpm_ek_chain","data":{"chain_der":["MA"]}})");
  EXPECT_EQ(qnl_wire::to_json(vendor), R"({"claim_type":"vendor_chain","data":{"chain_der":["MA"]}})");
  EXPECT_EQ(*qnl_wire::from_json<SubmodClaim>(qnl_wire::to_json(vendor)), vendor);
}

TEST(SubmodClaim, WrittenForms) {
  // A tpm_quote claim: a two-entry map, the kind, then "data" and the quote's map.
  SubmodClaim quote = TpmQuote{};
  auto hex = cbor_hex(quote);
  EXPECT_EQ(hex.substr(0, 2 + 2 + 20 + 2 + 18 + 2 + 8 + 2), "a26a" + qnl_wire::hex_encode(qnl_wire::Bytes{'c', 'l', 'a', 'i', 'm', '_', 't', 'y', 'p', 'e'}) +
                                                              "69" + qnl_wire::hex_encode(qnl_wire::Bytes{'t', 'p', 'm', '_', 'q', 'u', 'o', 't', 'e'}) +
                                                              "6464617461a5");
  EXPECT_EQ(t("running_processes_by_pattern").substr(0, 4), "781c");
  EXPECT_EQ(t("running-processes-by-pattern").substr(0, 4), "781c");
  EXPECT_EQ(t("application-notarization").substr(0, 4), "7818");
  EXPECT_EQ(t("driver-signing-policy").substr(0, 2), "75");
  // Pretty: "data" on its own line at the level of "claim_type", its object opening on that line.
  SubmodClaim cpu = CpuInfo{"x", {}, {}, qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0)};
  EXPECT_EQ(qnl_wire::to_json(std::vector<SubmodClaim>{cpu}, qnl_wire::JsonWriter::Style::Pretty),
            "[\n  {\n    \"claim_type\": \"cpu_info\",\n    \"data\": {\n      \"model_name\": \"x\",\n      "
            "\"collected_at\": \"2025-03-01T12:00:00Z\"\n    }\n  }\n]");
  // Every kind is a map of exactly two entries, "claim_type" then "data".
  for (const auto& c : qnl_posture_evidence::testing::one_claim_of_each_kind()) {
    auto v = qnl_wire::to_json_value_of(c);
    ASSERT_EQ(v.as_object().size(), 2u);
    EXPECT_EQ(v.as_object()[0].first, "claim_type");
    EXPECT_EQ(v.as_object()[1].first, "data");
  }
}

}  // namespace
