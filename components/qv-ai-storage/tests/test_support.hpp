#pragma once
// Shared helpers of the credential database tests.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "qv_ai_storage/credential_row.hpp"

#include "qnl_platform_testing/temp_dir.hpp"

namespace qv_ai_storage::testing {

// Temporary folders named "qv-ai-storage-XXXXXX".
class TempDir : public qnl_platform_testing::TempDir {
 public:
  TempDir() : qnl_platform_testing::TempDir("qv-ai-storage") {}
};

inline qnl_wire::Uuid uuid(const char* text) { return qnl_wire::parse_uuid(text).value(); }

// A credential with every column filled; `n` varies the ids and the enrolment time.
inline CredentialRow sample_row(int n, std::string url = "https://proxy.example/") {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  CredentialRow r;
  r.id = uuid(id);
  r.user_id = uuid("11111111-2222-4333-8444-555555555555");
  r.tenant_id = uuid("66666666-7777-4888-9999-aaaaaaaaaaaa");
  r.private_key_id = "tpm://keys/" + std::to_string(n);
  r.status = CredentialStatus::Active;
  r.enrolled_via = CredentialKind::Token;
  r.enrolled_at = qnl_wire::from_civil(2026, 1, 2, 3, 4, 5, 0);
  r.enrolled_at.seconds += n;
  r.cloud_proxy_url = std::move(url);
  r.email = "user@example.com";
  r.display_name = "User";
  r.tenant_display_name = std::nullopt;
  r.is_default = false;
  r.device_id = uuid("bbbbbbbb-cccc-4ddd-8eee-ffffffffffff");
  return r;
}

}  // namespace qv_ai_storage::testing
