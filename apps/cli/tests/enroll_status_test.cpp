// The enrollment status report's sections, with and without colour, and the ACME steps' metadata
// helpers: SAN names, CSR subject, challenge nonce, missing keys.

#include <gtest/gtest.h>

#include "cli/enroll.hpp"

namespace {

namespace cs = qv_ai_domain::credstore;
using namespace std::chrono;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("5f0c2a7e-3d41-4b8e-a6c9-0e2f4d1b7a93");

qnl_wire::UtcTimestamp at(system_clock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

cs::KeyReference key(std::string id, cs::KeyUsage::Index usage, cs::KeyState state = cs::KeyState::Active) {
  cs::KeyReference k;
  k.key_id = std::move(id);
  k.usage = cs::KeyUsage::unit(usage);
  k.state = state;
  return k;
}

cs::Credential acme(cs::CredentialState state, std::string id) {
  cs::Credential c;
  c.id = cs::CredentialId(std::in_place_index<1>, std::move(id));
  c.state = state;
  c.enrollment_protocol = "acme";
  return c;
}

TEST(EnrollStatus, DeviceIdentity) {
  EXPECT_EQ(cli::render_device_identity(std::nullopt, false), "Device Identity\n  UUID        not initialized\n\n");
  EXPECT_EQ(cli::render_device_identity(kDevice, false),
            "Device Identity\n  UUID        5f0c2a7e  (5f0c2a7e-3d41-4b8e-a6c9-0e2f4d1b7a93)\n\n");
  EXPECT_EQ(cli::render_device_identity(std::nullopt, true),
            "\x1b[1;4mDevice Identity\x1b[0m\n  UUID        \x1b[33mnot initialized\x1b[0m\n\n");
  // The short form never cuts a character in two.
  EXPECT_EQ(cli::format_short_full_id("abcdefg\xc3\xa9z", false), "abcdefg\xc3\xa9z  (abcdefg\xc3\xa9z)");
  EXPECT_EQ(cli::format_short_full_id("short", false), "short  (short)");
}

TEST(EnrollStatus, NotEnrolledUnlessAnActiveOrPendingAcmeCredential) {
  auto scep = acme(cs::CredentialState::Active, "S");
  scep.enrollment_protocol = "scep";
  const auto revoked = acme(cs::CredentialState::Revoked, "R");
  const std::string expected =
      "Device Credential\n  Status      not enrolled\n  Hint        run 'tarnu enroll' to enroll this device\n\n";
  EXPECT_EQ(cli::render_device_credentials({}, system_clock::now(), false), expected);
  EXPECT_EQ(cli::render_device_credentials({scep, revoked}, system_clock::now(), false), expected);
}

TEST(EnrollStatus, ActiveBlockThenPendingBlocks) {
  const auto now = system_clock::now();
  auto active = acme(cs::CredentialState::Active, "01JABCDEFGHJKMNPQRSTVWXYZ0");
  active.activated_at = qnl_wire::parse_rfc3339("2025-03-01T12:34:56.789Z").value();
  cs::CertificateReference cert;
  cert.expires_at = qnl_wire::parse_rfc3339("2026-03-01T00:00:00Z").value();
  active.cert_refs = {cert, cert};
  active.key_refs = {key("tpm://old", cs::KeyUsage::Authentication, cs::KeyState::Rotated),
                     key("tpm://cert", cs::KeyUsage::Authentication), key("tpm://account", cs::KeyUsage::AcmeAccount)};
  active.enrollment_metadata = {{"server_synced_at", "2025-03-01T12:40:00+00:00"}, {"server_rats_trust_tier", "hardware"}};
  auto placed = acme(cs::CredentialState::Pending, "P1");
  placed.enrollment_metadata = {{"acme_account_url", "a"}, {"acme_order_url", "o"}};
  auto keys_only = acme(cs::CredentialState::Pending, "P2");

  EXPECT_EQ(cli::render_device_credentials({placed, active, keys_only}, now, false),
            "Device Credential\n"
            "  Status       active\n"
            "  Activated    2025-03-01 12:34 UTC\n"
            "  Cert Exp.    2026-03-01\n"
            "  Cert Key     tpm://cert\n"
            "  Account Key  tpm://account\n"
            "  ID           01JABCDEFGHJKMNPQRSTVWXYZ0\n"
            "  Server Sync  synced (2025-03-01 12:40 UTC)\n"
            "  Trust Tier   hardware\n"
            "\n"
            "  Status      pending\n"
            "  Checkpoint  order placed\n"
            "  ID          P1\n"
            "\n"
            "  Status      pending\n"
            "  Checkpoint  keys created\n"
            "  ID          P2\n"
            "\n");

  // Pending blocks alone follow one another directly; an active one without optional lines.
  auto account_only = acme(cs::CredentialState::Pending, "P3");
  account_only.enrollment_metadata = {{"acme_account_url", ""}};
  EXPECT_EQ(cli::render_device_credentials({account_only, keys_only}, now, false),
            "Device Credential\n  Status      pending\n  Checkpoint  account created\n  ID          P3\n"
            "  Status      pending\n  Checkpoint  keys created\n  ID          P2\n\n");
  EXPECT_EQ(cli::render_device_credentials({acme(cs::CredentialState::Active, "A")}, now, false),
            "Device Credential\n  Status       active\n  ID           A\n"
            "  Server Sync  not synced \u2014 run 'tarnu enroll' to retry\n\n");
}

TEST(EnrollStatus, CertificateExpiryColours) {
  const auto now = system_clock::now();
  struct Row {
    system_clock::duration from_now;
    const char* colour;
  };
  const std::vector<Row> rows = {{seconds(0), "31"},       {-seconds(1), "31"},
                                 {hours(24 * 30), "33"},   {hours(24 * 30) + nanoseconds(1), "32"},
                                 {hours(24 * 400), "32"}};
  for (const auto& row : rows) {
    auto c = acme(cs::CredentialState::Active, "A");
    cs::CertificateReference cert;
    cert.expires_at = at(now + row.from_now);
    c.cert_refs = {cert};
    const std::string out = cli::render_device_credentials({c}, now, true);
    EXPECT_NE(out.find("  Cert Exp.    \x1b[" + std::string(row.colour) + "m"), std::string::npos)
        << duration_cast<nanoseconds>(row.from_now).count() << "\n" << out;
  }
}

TEST(EnrollStatus, ServerSyncTimeIsShownInUtc) {
  EXPECT_EQ(cli::server_sync_text("2025-03-01T12:40:59.123456Z"), "synced (2025-03-01 12:40 UTC)");
  // Two hours ahead of UTC: the instant is 10:40 UTC.
  EXPECT_EQ(cli::server_sync_text("2025-03-01T12:40:00+02:00"), "synced (2025-03-01 10:40 UTC)");
  EXPECT_EQ(cli::server_sync_text("2025-03-01 00:10:00-01:00"), "synced (2025-03-01 01:10 UTC)");
  EXPECT_EQ(cli::server_sync_text("yesterday"), "synced (yesterday)");
}

TEST(EnrollStatus, UserCredentials) {
  EXPECT_EQ(cli::render_user_credentials({}, false), "User Credentials  (0)\n  none\n");
  qv_ai_storage::CredentialRow first;
  first.id = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  first.email = "dev@example.com";
  first.is_default = true;
  first.enrolled_at = qnl_wire::parse_rfc3339("2025-02-03T04:05:06Z").value();
  first.device_id = kDevice;
  qv_ai_storage::CredentialRow second = first;
  second.email.reset();
  second.is_default = false;
  second.status = qv_ai_storage::CredentialStatus::Revoked;
  second.device_id.reset();
  EXPECT_EQ(cli::render_user_credentials({first, second}, false),
            "User Credentials  (2)\n"
            "  dev@example.com  *default*\n"
            "    Status    active\n"
            "    Enrolled  2025-02-03\n"
            "    Device    5f0c2a7e  (5f0c2a7e-3d41-4b8e-a6c9-0e2f4d1b7a93)\n"
            "    ID        11111111  (11111111-2222-4333-8444-555555555555)\n"
            "\n"
            "  -\n"
            "    Status    revoked\n"
            "    Enrolled  2025-02-03\n"
            "    Device    unbound\n"
            "    ID        11111111  (11111111-2222-4333-8444-555555555555)\n"
            "\n");
  const std::string styled = cli::render_user_credentials({second}, true);
  EXPECT_NE(styled.find("  \x1b[1m-\x1b[0m\n"), std::string::npos) << styled;
  EXPECT_NE(styled.find("    Status    \x1b[31mrevoked\x1b[0m\n"), std::string::npos) << styled;
  EXPECT_NE(styled.find("    Device    \x1b[33munbound\x1b[0m\n"), std::string::npos) << styled;
}

TEST(EnrollAcmeMetadata, SanNamesSubjectNonceAndMissingKeys) {
  struct Row {
    std::string joined;
    std::vector<std::string> names;
    std::string subject;
  };
  const std::vector<Row> rows = {
      {"a, b", {"a", "b"}, "CN=a"},
      {",a,,b,", {"a", "b"}, "CN=a"},
      {"a,  ,b", {"a", "b"}, "CN=a"},  // blanks alone would be an empty name: dropped
      {"", {}, "CN=device"},
      {" dev.example ", {"dev.example"}, "CN=dev.example"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.joined);
    EXPECT_EQ(cli::san_dns_names(row.joined), row.names);
    EXPECT_EQ(cli::csr_subject(row.names), row.subject);
  }

  EXPECT_EQ(cli::decode_challenge_nonce("0aFF").value(), (foundation::Bytes{0x0a, 0xff}));
  EXPECT_TRUE(cli::decode_challenge_nonce("").value().empty());
  for (const char* bad : {"0af", "0g"}) {
    auto r = cli::decode_challenge_nonce(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "decode challenge nonce");
  }
  auto missing = cli::require_metadata_value({}, "acme_order_url");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "enrollment_metadata missing 'acme_order_url' \u2014 was the previous step run?");
}

}  // namespace
