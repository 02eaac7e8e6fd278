// The short forms of credentials, the rows of the credential table and the JSON maps.

#include <gtest/gtest.h>

#include <qnl_wire/json_writer.hpp>

#include "cli/credential.hpp"

namespace cli {
namespace {

qnl_wire::Uuid uuid(const char* text) { return *qnl_wire::parse_uuid(text); }

CredentialRow sample() {
  CredentialRow r;
  r.id = uuid("3f2a9c1e-0000-4000-8000-000000000001");
  r.user_id = uuid("11111111-2222-4333-8444-555555555555");
  r.tenant_id = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  r.private_key_id = "aws-lc://keys/1";
  r.enrolled_at = qnl_wire::from_civil(2025, 3, 4, 9, 15, 42, 0);
  r.cloud_proxy_url = "https://proxy.example/";
  return r;
}

TEST(CredentialText, KeyTypesAndShortIds) {
  const std::pair<const char*, const char*> labels[] = {
      {"aws-lc://keys/1", "Software"}, {"tpm://k", "TPM"},   {"ase:x", "ASE"}, {"TPM://k", "TPM"},
      {"file://k", "file"},            {"://k", ""},         {"nokey", "-"},   {"", "-"},
  };
  for (auto [key, label] : labels) EXPECT_EQ(key_type_label(key), label) << key;

  EXPECT_EQ(short_credential_id(uuid("3F2A9C1E-0000-4000-8000-000000000001")), "3f2a9c1e");
  EXPECT_EQ(short_device_id(std::nullopt), "-");
  EXPECT_EQ(short_device_id(uuid("0DEF0000-0000-4000-8000-000000000009")), "0def0000");

  std::vector<CredentialRow> rows(3, sample());
  rows[1].id = uuid("3f2a9c1e-9999-4000-8000-000000000002");
  rows[2].id = uuid("77777777-0000-4000-8000-000000000003");
  EXPECT_EQ(credentials_with_short_id(rows, "3f2a9c1e").size(), 2u);
  EXPECT_EQ(credentials_with_short_id(rows, "77777777").size(), 1u);
  for (const char* miss : {"7777777", "77777777 ", "3F2A9C1E", "77777777-0000-4000-8000-000000000003", ""}) {
    EXPECT_TRUE(credentials_with_short_id(rows, miss).empty()) << miss;
  }
}

TEST(CredentialText, TableRows) {
  const std::map<std::string, std::string> envs{{"https://proxy.example/", "prod"}, {"https://other.example", "dev"}};
  CredentialRow bare = sample();
  EXPECT_EQ(credential_table_row(bare, envs),
            (std::vector<std::string>{"3f2a9c1e", "-", "Software", "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "-", "-",
                                      "prod", "2025-03-04 09:15 UTC", ""}));

  CredentialRow full = sample();
  full.device_id = uuid("0def0000-0000-4000-8000-000000000009");
  full.tenant_display_name = "Acme";
  full.email = "a@example.com";
  full.display_name = "Ann";
  full.is_default = true;
  // The ENV match is exact: no trailing '/' added or removed.
  full.cloud_proxy_url = "https://other.example/";
  EXPECT_EQ(credential_table_row(full, envs),
            (std::vector<std::string>{"3f2a9c1e", "0def0000", "Software", "Acme", "a@example.com", "Ann", "-",
                                      "2025-03-04 09:15 UTC", "*"}));
  EXPECT_EQ(credential_table_rows({bare, full}, {}).size(), 2u);
  EXPECT_EQ(credential_table_rows({bare}, {})[0][6], "-");
}

TEST(CredentialText, OutputMaps) {
  CredentialRow bare = sample();
  CredentialRow full = sample();
  full.enrolled_at.nanos = 250'000'000;
  full.status = qv_ai_storage::CredentialStatus::Suspended;
  full.tenant_display_name = "Acme";
  full.email = "a@example.com";
  full.display_name = "Ann";
  full.is_default = true;
  full.device_id = uuid("0def0000-0000-4000-8000-000000000009");
  std::vector<qnl_wire::JsonValue> out;
  credentials_to_output_maps({}, out);
  EXPECT_TRUE(out.empty());
  credentials_to_output_maps({bare, full}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(qnl_wire::to_json_text(out[0]),
            R"({"id":"3f2a9c1e-0000-4000-8000-000000000001","user_id":"11111111-2222-4333-8444-555555555555",)"
            R"("tenant_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_name":null,"email":null,"display_name":null,)"
            R"("environment":"","cloud_proxy_url":"https://proxy.example/","enrolled_at":"2025-03-04T09:15:42+00:00",)"
            R"("status":"Active","is_default":false,"device_id":null})");
  EXPECT_EQ(qnl_wire::to_json_text(out[1]),
            R"({"id":"3f2a9c1e-0000-4000-8000-000000000001","user_id":"11111111-2222-4333-8444-555555555555",)"
            R"("tenant_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_name":"Acme","email":"a@example.com",)"
            R"("display_name":"Ann","environment":"","cloud_proxy_url":"https://proxy.example/",)"
            R"("enrolled_at":"2025-03-04T09:15:42.250+00:00","status":"Suspended","is_default":true,)"
            R"("device_id":"0def0000-0000-4000-8000-000000000009"})");
}

}  // namespace
}  // namespace cli
