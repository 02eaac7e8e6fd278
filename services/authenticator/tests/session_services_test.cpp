// The credential a background task works for, and the file query it sends to the posture
// provider: tables of credential lists and target texts, and the records worth sending.

#include <gtest/gtest.h>

#include "authenticator/agent_scan/session_services.hpp"
#include "qnl_posture/host_query.hpp"

namespace {

using namespace authenticator;
using qv_ai_storage::CredentialRow;
using qv_ai_storage::CredentialStatus;
namespace pe = qnl_posture_evidence;

CredentialRow row(int n, CredentialStatus status, bool is_default = false) {
  CredentialRow r;
  r.id = *qnl_wire::parse_uuid("00000000-0000-4000-8000-00000000000" + std::to_string(n));
  r.private_key_id = "sw://key-" + std::to_string(n);
  r.status = status;
  r.is_default = is_default;
  return r;
}

// Rows come newest enrolment first.
TEST(ActiveCredential, ChoiceAmongTheRows) {
  using S = CredentialStatus;
  struct Case {
    const char* what;
    std::vector<CredentialRow> rows;
    std::optional<int> chosen;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"two active, no default: the newest", {row(1, S::Active), row(2, S::Active)}, 1},
      {"the default, even when older", {row(1, S::Active), row(2, S::Active, true)}, 2},
      {"a suspended default is passed over", {row(1, S::Suspended, true), row(2, S::Active)}, 2},
      {"only revoked and suspended", {row(1, S::Revoked), row(2, S::Suspended, true)}, std::nullopt},
      {"the first of two defaults", {row(1, S::Active), row(2, S::Active, true), row(3, S::Active, true)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = choose_active_credential(c.rows);
    ASSERT_EQ(got.has_value(), c.chosen.has_value());
    if (!got) continue;
    const CredentialRow expected = row(*c.chosen, S::Active);
    EXPECT_EQ(*got, (ActiveCredential{expected.id, expected.private_key_id}));
  }
}

TEST(FileQuery, AnAsteriskMakesAGlob) {
  using Target = qnl_posture::FileTarget;
  struct Case {
    std::string text;
    bool glob;
  };
  for (const Case& c : std::vector<Case>{{"/home/u/.claude/settings.json", false},
                                         {"/home/u/.x*/settings.json", true},
                                         {"*", true},
                                         {"/home/u/conf?.json", false},
                                         {"/home/u/[ab].json", false}}) {
    SCOPED_TRACE(c.text);
    auto q = file_info_and_contents_query(c.text, 4096);
    auto* security = std::get_if<qnl_posture::SecurityQuery>(&q);
    ASSERT_NE(security, nullptr);
    auto* file = std::get_if<qnl_posture::SecurityQuery::FileInfoAndContents>(security);
    ASSERT_NE(file, nullptr);
    if (c.glob) {
      auto* glob = std::get_if<Target::Glob>(&file->target);
      ASSERT_NE(glob, nullptr);
      EXPECT_EQ(glob->pattern, c.text);
    } else {
      auto* path = std::get_if<Target::Path>(&file->target);
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(path->path, c.text);
    }
    EXPECT_EQ(file->hash_algorithms, std::vector<foundation::DigestAlgorithm>{foundation::DigestAlgorithm::Sha256});
    EXPECT_FALSE(file->include_ima_xattr);
    EXPECT_FALSE(file->verify_signature);
    EXPECT_EQ(file->limit_bytes, 4096u);
    EXPECT_EQ(file->offset, qnl_posture::ContentOffset::Head);
  }
}

TEST(FileQuery, OnlyExistingOrRefusedFilesAreSent) {
  auto record = [](const char* path, bool exists, std::optional<pe::FileContentsError> error) {
    pe::FileContents r;
    r.path = path;
    r.exists = exists;
    r.error = error;
    return r;
  };
  using E = pe::FileContentsError;
  auto kept = sendable_file_contents({record("a", true, std::nullopt), record("b", false, std::nullopt),
                                      record("c", false, E::PermissionDenied), record("d", false, E::Io),
                                      record("e", true, E::Io)});
  std::vector<std::string> paths;
  for (const auto& r : kept) paths.push_back(r.path.string());
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "c", "e"}));
}

}  // namespace
