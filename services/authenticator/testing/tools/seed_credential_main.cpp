// seed-test-credential: makes a test credential for runs against the stand-in cloud proxy.
//
//   seed-test-credential [--profile NAME | --db PATH] [--status active|suspended|revoked]
//                        [--cloud-proxy-url URL]
//
// Creates an EC P-256 key in the credential key provider's default store (under LOCALAPPDATA:
// point it at a temporary folder), inserts a credential row naming it into the profile's
// local-proxy.db (under TARNU_STATE_DIR), and prints one JSON line:
//   {"credential_id":"...","private_key_id":"...","jwk":{...}}
// which the stand-in's control interface registers ("POST /__control/credentials").

#include <cstdio>
#include <string>
#include <string_view>

#include "authenticator_testing/seed_credential.hpp"
#include "cli_config/paths.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"

int main(int argc, char** argv) {
  std::string profile = "default";
  std::string db;
  std::string status_text = "active";
  std::string url = "http://127.0.0.1:4000/";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--profile") profile = argv[i + 1];
    else if (flag == "--db") db = argv[i + 1];
    else if (flag == "--status") status_text = argv[i + 1];
    else if (flag == "--cloud-proxy-url") url = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const auto status = qv_ai_storage::credential_status_from_str(status_text);
  if (!status) {
    std::fprintf(stderr, "unknown status %s\n", status_text.c_str());
    return 2;
  }
  const std::filesystem::path db_path =
      db.empty() ? cli_config::profile_state_dir(profile) / "local-proxy.db" : std::filesystem::path(db);
  qnl_runtime::Runtime rt(2);
  auto keys = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(std::nullopt));
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().alternate().c_str());
    return 1;
  }
  auto seeded = rt.block_on(authenticator_testing::seed_credential(*keys, db_path, *status, url));
  if (!seeded) {
    std::fprintf(stderr, "%s\n", seeded.error().alternate().c_str());
    return 1;
  }
  std::printf("{\"credential_id\":\"%s\",\"private_key_id\":\"%s\",\"jwk\":%s}\n", seeded->id_text().c_str(),
              seeded->private_key_id.c_str(), seeded->jwk_json.c_str());
  return 0;
}
