// Whole enrollments against the project's own SCEP responder, with its knobs for the CertRep
// cases, and the failure path against Debian's scepserver.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "foundation/certificate.hpp"
#include "foundation/public_key.hpp"
#include "foundation/secret_bytes.hpp"
#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_net/client.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_scep/enroll.hpp"
#include "qnl_scep/vocabulary.hpp"
#include "scep_peers.hpp"

namespace {

using foundation::Bytes;
using namespace qnl_scep;

// Before any thread exists: the peers' sockets stay inside this process's own network.
const bool kPrivateNetwork = scep_test::enter_private_network();

constexpr const char* kChallenge = "open sesame";

// One responder for the whole suite; each test sets the knobs it needs.
class Responder {
 public:
  Responder() {
    child_ = scep_test::Child::start({"/usr/bin/python3", std::string(TARNU_SOURCE_DIR) + "/tests/peers/scep_responder.py",
                                      "--ca-dir", (folder_.path() / "ca").string(), "--record", record_path().string(),
                                      "--knob", std::string("challenge=") + kChallenge});
    const std::string line = child_->read_line();
    const auto at = line.find("\"port\": ");
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(at + 8)));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/pkiclient.exe"; }
  std::filesystem::path ca_cert_pem() const { return folder_.path() / "ca" / "ca-cert.pem"; }
  std::filesystem::path record_path() const { return folder_.path() / "record.jsonl"; }
  // The recorded requests since the last call.
  std::vector<std::string> take_records() {
    std::vector<std::string> lines;
    std::ifstream in(record_path());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::filesystem::remove(record_path());
    return lines;
  }
  // Whether a recorded request (since the last take) contains `text`.
  bool recorded(std::string_view text) const {
    std::ifstream in(record_path());
    for (std::string l; std::getline(in, l);) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void set(qnl_runtime::Runtime& rt, const std::string& knobs_json) {
    auto http = qnl_net::HttpClient::create();
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/control";
    auto r = rt.block_on(http->fetch(qnl_net::ClientRequest::post_json(url, knobs_json)));
    if (!r || r->status != 200) throw std::runtime_error("responder control");
  }

 private:
  scep_test::Folder folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<scep_test::Child> child_;
};

constexpr const char* kDefaults =
    R"({"caps": "POSTPKIOperation\nSHA-256\nAES\nSCEPStandard\n", "caps_hex": "", "cacert": "der",)"
    R"( "mode": "success", "fail_info": "2", "nonce": "echo", "status": "normal", "cipher": "aes256",)"
    R"( "signer": "ca", "issue_for": "device", "http_status": 0, "delay": 0, "body": "cms"})";

class ScepEnrollTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { responder = new Responder(); }
  static void TearDownTestSuite() {
    delete responder;
    responder = nullptr;
  }
  void SetUp() override {
    (void)kPrivateNetwork;
    responder->set(rt, kDefaults);
    responder->take_records();
    provider = scep_test::software_key_provider(rt, dir.path());
    device = scep_test::create_key(rt, *provider, foundation::KeyType::EccP256);
    transaction_id = sha256_hex(foundation::public_key_to_spki_der(device.public_key));
  }
  ScepResult<Bytes> enroll(const std::string& challenge = kChallenge) {
    auto client = ScepClient::create(responder->url());
    return rt.block_on(scep_enroll(*client, provider, device.key_id, "CN=device-1,O=Example", challenge));
  }

  static Responder* responder;
  qnl_runtime::Runtime rt{2};
  scep_test::Folder dir;
  std::shared_ptr<const foundation::KeyProvider2> provider;
  foundation::KeyInfo device;
  std::string transaction_id;
};
Responder* ScepEnrollTest::responder = nullptr;

TEST_F(ScepEnrollTest, IssuesACertificateForTheDeviceKey) {
  auto cert = enroll();
  ASSERT_TRUE(cert) << to_string(cert.error());
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  scep_test::write_file(p("cert.der"), *cert);
  auto pub = scep_test::run_command("openssl x509 -inform DER -in " + p("cert.der") + " -noout -pubkey");
  ASSERT_EQ(pub.status, 0) << pub.output;
  const Bytes spki = foundation::public_key_to_spki_der(device.public_key);
  EXPECT_EQ(pub.output, foundation::pem_encode("PUBLIC KEY", spki));
  auto verify = scep_test::run_command("openssl x509 -inform DER -in " + p("cert.der") + " -out " + p("cert.pem") +
                                       " && openssl verify -CAfile " + responder->ca_cert_pem().string() + " " +
                                       p("cert.pem"));
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find(": OK"), std::string::npos) << verify.output;

  const auto records = responder->take_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_NE(records[0].find("\"GetCACaps\""), std::string::npos);
  EXPECT_NE(records[1].find("\"GetCACert\""), std::string::npos);
  const std::string& op = records[2];
  EXPECT_NE(op.find("\"subject\": \"O=Example,CN=device-1\""), std::string::npos) << op;
  EXPECT_NE(op.find(std::string("\"challenge\": \"") + kChallenge + "\""), std::string::npos) << op;
  EXPECT_NE(op.find("\"transaction_id\": \"" + transaction_id + "\""), std::string::npos) << op;
  EXPECT_NE(op.find("\"message_type\": \"19\""), std::string::npos) << op;
  EXPECT_NE(op.find("\"signed_attributes\": 5"), std::string::npos) << op;
  EXPECT_NE(op.find("\"content_type\": \"application/x-pki-message\""), std::string::npos) << op;
  EXPECT_NE(op.find("\"path\": \"/cgi-bin/pkiclient.exe?operation=PKIOperation\""), std::string::npos) << op;
}

TEST_F(ScepEnrollTest, CertRepCases) {
  struct Case {
    const char* knobs;
    std::string error;  // empty: a certificate
  };
  const std::string pending = "SCEP enrollment pending (transactionID=" + transaction_id + ")";
  const Case cases[] = {
      {R"({"mode": "pending"})", pending},
      {R"({"mode": "failure"})", "SCEP enrollment failed: status=failure, fail_info=bad_request"},
      {R"({"mode": "failure", "fail_info": "7"})", "SCEP enrollment failed: status=failure, fail_info=7"},
      {R"({"nonce": "wrong"})", "Unexpected SCEP response: CertRep recipientNonce mismatch: expected "},
      {R"({"nonce": "short"})", "Unexpected SCEP response: CertRep recipientNonce mismatch: expected "},
      {R"({"nonce": "missing", "mode": "failure"})", "Unexpected SCEP response: CertRep is missing recipientNonce"},
      {R"({"status": "missing"})", "Unexpected SCEP response: unknown pkiStatus: "},
      {R"({"status": "unknown"})", "Unexpected SCEP response: unknown pkiStatus: 1"},
      {R"({"status": "utf8"})", "Unexpected SCEP response: unknown pkiStatus: "},
      {R"({"status": "utf8_beside"})", ""},
      {R"({"status": "repeated", "mode": "failure"})", "SCEP enrollment failed: status=failure, fail_info=bad_request"},
      {R"({"status": "repeated", "mode": "pending"})", pending},
      {R"({"cipher": "aes128"})", ""},
      {R"({"cipher": "des3"})",
       "Unexpected SCEP response: unsupported content encryption algorithm: 1.2.840.113549.3.7"},
      {R"({"signer": "stranger"})", "Unexpected SCEP response: CertRep signature does not verify with the CA certificate"},
      {R"({"signer": "stranger", "mode": "pending"})",
       "Unexpected SCEP response: CertRep signature does not verify with the CA certificate"},
      {R"({"issue_for": "other"})", "Unexpected SCEP response: issued certificate is not for the device key"},
      {R"({"http_status": 500})", "SCEP server returned HTTP 500: status knob"},
      {R"({"http_status": 404})", "SCEP server returned HTTP 404: status knob"},
      {R"({"body": "garbage"})", "ASN.1/DER error: "},
      {R"({"cacert": "pkcs7"})", "CA certificate parse error: CA cert DER parse: "},
      {R"({"caps": "POSTPKIOperation\nAES\n\nRenewal"})",
       "CA capability mismatch: CA does not advertise SHA-256 support; got caps: POSTPKIOperation, AES, , Renewal"},
      {R"({"caps": "POSTPKIOperation\nSHA-256\n"})",
       "CA capability mismatch: CA does not advertise AES support; got caps: POSTPKIOperation, SHA-256"},
      {R"({"caps_hex": "414553ff0a"})", "Unexpected SCEP response: GetCACaps response is not UTF-8: "},
  };
  for (const auto& c : cases) {
    responder->set(rt, kDefaults);
    responder->set(rt, c.knobs);
    auto r = enroll();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.knobs << ": " << to_string(r.error());
    } else {
      ASSERT_FALSE(r) << c.knobs;
      EXPECT_TRUE(to_string(r.error()).starts_with(c.error)) << c.knobs << ": " << to_string(r.error());
    }
  }
  responder->set(rt, kDefaults);
  responder->set(rt, R"({"nonce": "short"})");
  auto r = enroll();
  ASSERT_FALSE(r);
  const std::string text = to_string(r.error());
  const auto expected = text.find("mismatch: expected ") + 10;
  const auto got = text.find(", got ");
  ASSERT_NE(got, std::string::npos) << text;
  EXPECT_EQ(got - (expected + 9), 32u) << text;
  EXPECT_EQ(text.size() - (got + 6), 30u) << text;
  // The wrong challenge is a failure reply of the responder too.
  responder->set(rt, kDefaults);
  auto wrong = enroll("not it");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(to_string(wrong.error()), "SCEP enrollment failed: status=failure, fail_info=bad_request");
}

TEST_F(ScepEnrollTest, NoPostCapabilityStopsAfterGetCACaps) {
  responder->set(rt, R"({"caps": "SHA-256\nAES\n"})");
  auto r = enroll();
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()),
            "CA capability mismatch: CA does not advertise POSTPKIOperation; cannot submit PKCSReq via POST");
  const auto records = responder->take_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("\"GetCACaps\""), std::string::npos);
}

std::atomic<int> g_large_releases{0};
std::atomic<int> g_unwiped{0};
void observe_release(const std::uint8_t* data, std::size_t capacity) {
  if (capacity < 1000) return;
  ++g_large_releases;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (data[i]) {
      ++g_unwiped;
      return;
    }
  }
}

TEST_F(ScepEnrollTest, AbandonedWhileThePostIsOutstandingWipesTheTemporaryKey) {
  // The responder holds the answer back and says so in its record at once; the enrollment is
  // abandoned as soon as that record appears, so the POST is surely outstanding then.
  responder->set(rt, R"({"delay": 1})");
  auto client = ScepClient::create(responder->url());
  g_large_releases = 0;
  g_unwiped = 0;
  foundation::detail::set_secret_release_observer(observe_release);
  auto enroll = [](const ScepClient& c, std::shared_ptr<const foundation::KeyProvider2> p,
                   std::string id) -> qnl_runtime::Task<bool> {
    auto r = co_await scep_enroll(c, std::move(p), std::move(id), "CN=x", kChallenge);
    co_return r.has_value();
  };
  auto held = [](const Responder* r) -> qnl_runtime::Task<void> {
    while (!r->recorded("\"held\"")) co_await qnl_runtime::sleep(std::chrono::milliseconds(10));
  };
  auto run = [](qnl_runtime::Task<bool> e, qnl_runtime::Task<void> h) -> qnl_runtime::Task<std::size_t> {
    auto first = co_await qnl_runtime::race(std::move(e), std::move(h));
    co_return first.index();
  };
  const std::size_t first = rt.block_on(run(enroll(*client, provider, device.key_id), held(responder)));
  foundation::detail::set_secret_release_observer(nullptr);
  EXPECT_EQ(first, 1u);  // abandoned, not finished
  // The temporary RSA key (PKCS #8, over a thousand bytes) was released, wiped.
  EXPECT_GE(g_large_releases.load(), 1);
  EXPECT_EQ(g_unwiped.load(), 0);
  // The responder went on with the request it had received.
  for (int i = 0; i < 1000 && !responder->recorded("\"transaction_id\""); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto records = responder->take_records();
  EXPECT_EQ(records.size(), 4u);
}

namespace log = proxy_utils::log;

struct Event {
  log::Level level;
  std::string target;
  std::string message;
  std::map<std::string, std::string> fields;
};

class CaptureSink : public log::Sink {
 public:
  void write(const log::Event& e) override {
    Event c{e.level, std::string(e.target), {}, {}};
    for (const auto& f : e.fields) {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      if (const auto* d = std::get_if<log::DisplayText>(&f.value)) text = d->text;
      if (const auto* u = std::get_if<std::uint64_t>(&f.value)) text = std::to_string(*u);
      if (f.name == "message") c.message = text;
      else c.fields[f.name] = text;
    }
    std::lock_guard l(m_);
    events_.push_back(std::move(c));
  }
  std::vector<Event> take() {
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex m_;
  std::vector<Event> events_;
};

TEST_F(ScepEnrollTest, LogEvents) {
  static auto sink = [] {
    auto s = std::make_shared<CaptureSink>();
    proxy_utils::LogSinks sinks;
    sinks.sinks.push_back(s);
    sinks.level = "trace";
    EXPECT_TRUE(proxy_utils::install_logging(std::move(sinks), "qnl_scep=trace").has_value());
    return s;
  }();
  auto count = [](const std::vector<Event>& events, const std::string& message) {
    return std::ranges::count_if(events, [&](const Event& e) { return e.message == message; });
  };
  sink->take();
  responder->set(rt, R"({"status": "utf8_beside"})");
  ASSERT_TRUE(enroll());
  const auto events = sink->take();
  // contentType, messageDigest, messageType and senderNonce are not read.
  EXPECT_EQ(count(events, "CertRep signed attribute has unknown OID; ignoring"), 4);
  EXPECT_EQ(count(events, "CertRep: failed to decode pkiStatus value; ignoring"), 1);
  for (const auto& e : events) {
    if (e.message == "CertRep: failed to decode pkiStatus value; ignoring") {
      EXPECT_EQ(e.level, log::Level::Warn);
      EXPECT_EQ(e.target, "qnl_scep::protocol");
      EXPECT_EQ(e.fields.at("oid"), "2.16.840.1.113733.1.9.3");
      EXPECT_FALSE(e.fields.at("error").empty());
    }
    if (e.message == "SCEP enrollment succeeded") {
      EXPECT_EQ(e.level, log::Level::Info);
      EXPECT_EQ(e.target, "qnl_scep::client");
      EXPECT_EQ(e.fields.at("transaction_id"), transaction_id);
    }
    if (e.message == "SCEP GetCACaps") {
      EXPECT_EQ(e.fields.at("caps"), "POSTPKIOperation\nSHA-256\nAES\nSCEPStandard");
    }
    if (e.message == "SCEP GetCACert") {
      EXPECT_GT(std::stoul(e.fields.at("bytes")), 100u);
    }
  }
  EXPECT_EQ(count(events, "SCEP enrollment succeeded"), 1);
  EXPECT_EQ(count(events, "SCEP GetCACaps"), 1);
  EXPECT_EQ(count(events, "SCEP GetCACert"), 1);
  // No event names the challenge.
  for (const auto& e : events) {
    for (const auto& [name, value] : e.fields) EXPECT_EQ(value.find(kChallenge), std::string::npos) << name;
  }
}

TEST(ScepResponder, SelfTestReadsItsOwnCertRepWithOpenssl) {
  auto r = scep_test::run_command("/usr/bin/python3 " + std::string(TARNU_SOURCE_DIR) +
                                  "/tests/peers/scep_responder.py --self-test");
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ScepServerEnroll, WrongChallengeIsAFailureReply) {
  scep_test::ScepServer server("the right one");
  qnl_runtime::Runtime rt{2};
  scep_test::Folder dir;
  auto provider = scep_test::software_key_provider(rt, dir.path());
  const auto device = scep_test::create_key(rt, *provider, foundation::KeyType::EccP256);
  auto client = ScepClient::create(server.url());
  auto r = rt.block_on(scep_enroll(*client, provider, device.key_id, "CN=device-1", "a wrong one"));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "SCEP enrollment failed: status=failure, fail_info=bad_request");
}

}  // namespace
