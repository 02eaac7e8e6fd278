// Credential labels, the certificate's PEM text, the active authentication key, required
// metadata values, the credential choice and its terminal menu.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "credentials_support.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "launcher/credentials/selector.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using namespace credentials_test;

TEST(CredentialLabelTest, FillsTheTemplateWithPlaceholdersForAbsentValues) {
  std::vector<std::string> out{"kept"};
  lc::credential_labels({{}, {"Acme", "a@b.c", "laptop"}, {"", "", ""}}, out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "tenant=<unknown tenant> email=<no email> name=<unnamed>",
                                           "tenant=Acme email=a@b.c name=laptop", "tenant= email= name="}));
  lc::credential_labels({}, out);
  EXPECT_EQ(out.size(), 4u);
}

class CertificatePemTest : public CredentialsTest {};

TEST_F(CertificatePemTest, GivesTheSameTextAsOpensslAndRefusesWhatIsNoCertificate) {
  const auto leaf = issue_leaf(new_key());
  capture("openssl x509 -in " + leaf.string() + " -outform DER -out " + (dir_.path() / "leaf.der").string());
  const std::string der = read_text(dir_.path() / "leaf.der");
  auto pem = lc::certificate_der_to_pem(foundation::Bytes(der.begin(), der.end()));
  ASSERT_TRUE(pem) << pem.error().report();
  EXPECT_EQ(*pem, capture("openssl x509 -in " + leaf.string()));
  EXPECT_EQ(pem->find('\r'), std::string::npos);
  EXPECT_EQ(*lc::certificate_der_to_pem(foundation::Bytes(der.begin(), der.end())), *pem);

  const std::string pem_text = read_text(leaf);
  for (const foundation::Bytes& bad : {foundation::Bytes{}, foundation::Bytes(pem_text.begin(), pem_text.end()),
                                       foundation::Bytes(der.begin(), der.end() - 1)}) {
    auto refused = lc::certificate_der_to_pem(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "parse DER certificate");
    EXPECT_EQ(refused.error().cause_count(), 1u);
  }
}

TEST(ActiveAuthenticationKeyTest, TakesTheFirstActiveAuthenticationKey) {
  auto ref = [](std::string id, cs::KeyState state, cs::KeyUsage::Index usage) {
    cs::KeyReference k;
    k.key_id = std::move(id);
    k.state = state;
    k.usage = cs::KeyUsage::unit(usage);
    return k;
  };
  cs::Credential c;
  c.id = cs::CredentialId{std::in_place_index<1>, std::string("cred-1")};
  c.key_refs = {ref("rotated", cs::KeyState::Rotated, cs::KeyUsage::Authentication),
                ref("account", cs::KeyState::Active, cs::KeyUsage::AcmeAccount)};
  auto missing = lc::active_authentication_key_id(c);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "credential cred-1 missing active Authentication key");
  c.key_refs.push_back(ref("first", cs::KeyState::Active, cs::KeyUsage::Authentication));
  c.key_refs.push_back(ref("second", cs::KeyState::Active, cs::KeyUsage::Authentication));
  EXPECT_EQ(lc::active_authentication_key_id(c).value_or(""), "first");
}

TEST(RequiredMetadataValueTest, AnEmptyValueIsPresentAndAMissingKeyIsNamed) {
  cs::TextMap metadata{{"acme_account_url", ""}};
  EXPECT_EQ(lc::required_metadata_value(metadata, "acme_account_url").value_or("x"), "");
  auto missing = lc::required_metadata_value(metadata, "acme_order_url");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "enrollment_metadata missing key 'acme_order_url'");
}

lc::CredentialChoice choice(int n, bool is_default = false) {
  lc::CredentialChoice c;
  c.id = *qnl_wire::parse_uuid("00000000-0000-4000-8000-00000000000" + std::to_string(n));
  c.name = "cred" + std::to_string(n);
  c.is_default = is_default;
  return c;
}

TEST(ChooseCredentialTest, ChoosesTheOnlyOrTheFirstDefaultElseLeavesItToTheUser) {
  using S = lc::CredentialSelection;
  EXPECT_EQ(lc::choose_credential({}), S{S::NoCredential{}});
  EXPECT_EQ(lc::choose_credential({choice(1)}), S{S::Chosen{choice(1).id}});
  EXPECT_EQ(lc::choose_credential({choice(1), choice(2, true), choice(3, true)}), S{S::Chosen{choice(2).id}});
  EXPECT_EQ(lc::choose_credential({choice(1), choice(2)}), (S{S::Ambiguous{{choice(1), choice(2)}}}));
}

// Runs the menu in a child on a pseudo-terminal, types `keys` and answers what the child printed
// on its terminal and its result line ("id" or "error: ...").
struct MenuRun {
  std::string screen;
  std::string result;
};
MenuRun run_menu(const std::string& keys, bool close_input) {
  int result_pipe[2];
  EXPECT_EQ(::pipe(result_pipe), 0);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::close(result_pipe[0]);
    lc::CredentialChoice unnamed = choice(1);
    unnamed.name.reset();
    auto picked = lc::prompt_select_credential({unnamed, choice(2), choice(3)});
    std::string line = picked ? qnl_wire::format_uuid(*picked) : "error: " + picked.error().message();
    (void)!::write(result_pipe[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(result_pipe[1]);
  MenuRun run;
  auto read_some = [&] {
    char buf[4096];
    auto n = ::read(master, buf, sizeof buf);
    if (n > 0) run.screen.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (run.screen.find("name=cred3") == std::string::npos && read_some()) {
  }
  if (close_input) {
    const char eof = 0x04;
    (void)!::write(master, &eof, 1);
  } else {
    (void)!::write(master, keys.data(), keys.size());
  }
  char buf[256];
  ssize_t n = 0;
  while ((n = ::read(result_pipe[0], buf, sizeof buf)) > 0) run.result.append(buf, static_cast<std::size_t>(n));
  while (read_some()) {
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ::close(result_pipe[0]);
  return run;
}

TEST(PromptSelectCredentialTest, DownThenEnterPicksTheSecondEntry) {
  auto run = run_menu("\x1b[B\r", false);
  EXPECT_EQ(run.result, qnl_wire::format_uuid(choice(2).id));
  EXPECT_NE(run.screen.find("Select a credential"), std::string::npos);
  EXPECT_NE(run.screen.find("tenant=<unknown tenant> email=<no email> name=<unnamed>"), std::string::npos);
  EXPECT_NE(run.screen.find("Select a credential: tenant=<unknown tenant> email=<no email> name=cred2"), std::string::npos);
}

TEST(PromptSelectCredentialTest, EndOfInputIsAQuitThatIsNotAllowed) {
  auto run = run_menu("", true);
  EXPECT_EQ(run.result, "error: Quit not allowed in this case");
}

TEST(PromptSelectCredentialTest, StandardErrorThatIsNoTerminalIsRefused) {
  const int saved = ::dup(STDERR_FILENO);
  qnl_platform_testing::TempDir dir;
  const int file = ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ::dup2(file, STDERR_FILENO);
  auto refused = lc::prompt_select_credential({choice(1), choice(2)});
  ::dup2(saved, STDERR_FILENO);
  ::close(file);
  ::close(saved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not a terminal");
}

}  // namespace
