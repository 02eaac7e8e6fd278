// The posture export against a collector (tests/peers/http_test_peer.py) serving plain HTTP and
// HTTPS with a self-signed certificate made by openssl for this run.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "launcher/posture_export.hpp"
#include "log_capture.hpp"
#include "qnl_net/client.hpp"
#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace {

using launcher::SplunkConfig;

constexpr const char* kToken = "tok-7c1e-SECRET";
constexpr const char* kVariables[] = {"SPLUNK_DEMO_ENABLED", "SPLUNK_DEMO_URL",   "SPLUNK_DEMO_TOKEN",
                                      "SPLUNK_DEMO_SOURCETYPE", "SPLUNK_DEMO_SOURCE", "SPLUNK_DEMO_INDEX",
                                      "SPLUNK_DEMO_INSECURE"};

class Collector {
 public:
  static Collector& get() {
    static Collector c;
    return c;
  }
  std::string url(bool tls, const std::string& path) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? https_ : http_) + path;
  }
  // Every POST received so far (method, path, body, headers).
  std::vector<qnl_wire::JsonValue> received() const {
    qnl_runtime::Runtime rt{1};
    auto client = qnl_net::HttpClient::create();
    auto got = rt.block_on(client->fetch(qnl_net::ClientRequest::get(url(false, "/received"))));
    if (!got) return {};
    return qnl_wire::parse_json(got->body)->as_array();
  }

 private:
  Collector() {
    const std::string d = dir_.path().string() + "/";
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                            "-subj /CN=collector -addext subjectAltName=IP:127.0.0.1 -keyout " +
                            d + "key.pem -out " + d + "cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl");
    peer_.emplace("http_test_peer.py", std::vector<std::string>{"--cert", d + "cert.pem", "--key", d + "key.pem"});
    auto ports = qnl_wire::parse_json(peer_->first_line());
    https_ = static_cast<int>(ports->find("https")->as_u64());
    http_ = static_cast<int>(ports->find("http")->as_u64());
  }
  qnl_platform_testing::TempDir dir_{"splunk-collector"};
  std::optional<qnl_platform_testing::PeerProcess> peer_;
  int https_ = 0, http_ = 0;
};

class PostureExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LauncherLogCapture::install();
    LauncherLogCapture::clear();
    for (const char* v : kVariables) ::unsetenv(v);
  }
  void TearDown() override {
    for (const char* v : kVariables) ::unsetenv(v);
  }
  static std::vector<std::string> splunk_lines() {
    std::vector<std::string> out;
    for (auto& l : LauncherLogCapture::lines()) {
      if (l.find("launcher::splunk") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // Waits until the background task has logged its outcome (or a generous bound passed).
  static std::vector<std::string> wait_for_outcome() {
    for (int i = 0; i < 400; ++i) {
      auto lines = splunk_lines();
      if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find(": sent data to Splunk") != std::string::npos ||
                   l.find("failed to send data to Splunk") != std::string::npos;
          })) {
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return splunk_lines();
  }
  std::string send(SplunkConfig c, std::string payload, qnl_error::Result<launcher::SplunkReply>* out = nullptr) {
    auto r = rt.block_on(launcher::send_to_splunk(std::move(c), std::move(payload)));
    if (out) *out = r;
    return r ? "ok " + std::to_string(r->status) : r.error().message();
  }
  SplunkConfig config(const std::string& url) {
    SplunkConfig c;
    c.enabled = true;
    c.url = url;
    c.token = kToken;
    return c;
  }

  Collector& collector = Collector::get();
  qnl_runtime::Runtime rt{2};
};

TEST_F(PostureExportTest, ConfigurationFromTheEnvironment) {
  SplunkConfig unset = SplunkConfig::from_env();
  EXPECT_FALSE(unset.enabled);
  EXPECT_FALSE(unset.url || unset.token || unset.index);
  EXPECT_EQ(unset.sourcetype, "device_posture");
  EXPECT_EQ(unset.source, "tarnu-ai-agent");
  EXPECT_FALSE(unset.insecure);

  // Only exactly "1" switches a flag on.
  for (const char* v : {"true", "yes", "01", " 1", "1 ", ""}) {
    ::setenv("SPLUNK_DEMO_ENABLED", v, 1);
    ::setenv("SPLUNK_DEMO_INSECURE", v, 1);
    SplunkConfig c = SplunkConfig::from_env();
    EXPECT_FALSE(c.enabled || c.insecure) << "'" << v << "'";
  }
  ::setenv("SPLUNK_DEMO_ENABLED", "1", 1);
  ::setenv("SPLUNK_DEMO_INSECURE", "1", 1);
  // Set values are taken as they are, empty ones included; text that is not UTF-8 counts as unset.
  ::setenv("SPLUNK_DEMO_INDEX", "", 1);
  ::setenv("SPLUNK_DEMO_TOKEN", "", 1);
  ::setenv("SPLUNK_DEMO_SOURCE", " src ", 1);
  ::setenv("SPLUNK_DEMO_SOURCETYPE", "caf\xE9", 1);
  ::setenv("SPLUNK_DEMO_URL", "\xFF", 1);
  SplunkConfig c = SplunkConfig::from_env();
  EXPECT_TRUE(c.enabled && c.insecure);
  EXPECT_EQ(c.index, std::optional<std::string>(""));
  EXPECT_EQ(c.token, std::optional<std::string>(""));
  EXPECT_EQ(c.source, " src ");
  EXPECT_EQ(c.sourcetype, "device_posture");
  EXPECT_FALSE(c.url);
}

TEST_F(PostureExportTest, EnvelopeAndRequest) {
  const std::size_t before = collector.received().size();
  SplunkConfig c = config(collector.url(false, "/reply?status=200&body=%7B%22code%22%3A0%7D"));
  c.index = "";
  qnl_error::Result<launcher::SplunkReply> reply = std::unexpected(qnl_error::Error("unset"));
  EXPECT_EQ(send(c, R"({"os":{"name":"linux"},"b":[1,2.5,null],"a":true})", &reply), "ok 200");
  EXPECT_EQ(reply->body, R"({"code":0})");
  auto got = collector.received();
  ASSERT_EQ(got.size(), before + 1);
  const qnl_wire::JsonValue& post = got.back();
  std::vector<std::string> headers;
  for (const auto& h : post.find("headers")->as_array()) {
    headers.push_back(h.as_array()[0].as_string() + ": " + h.as_array()[1].as_string());
  }
  EXPECT_NE(std::find(headers.begin(), headers.end(), std::string("Authorization: Splunk ") + kToken), headers.end());
  EXPECT_NE(std::find(headers.begin(), headers.end(), "Content-Type: application/json"), headers.end());

  // The posture is embedded as a value with its members in order; then time, host, source,
  // sourcetype and the empty index. Compact text.
  const std::string& body = post.find("body")->as_string();
  EXPECT_EQ(body.rfind(R"({"event":{"os":{"name":"linux"},"b":[1,2.5,null],"a":true},"time":)", 0), 0u) << body;
  EXPECT_EQ(body.find(' '), std::string::npos) << body;
  auto envelope = qnl_wire::parse_json(body);
  ASSERT_TRUE(envelope);
  std::vector<std::string> keys;
  for (const auto& [k, v] : envelope->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "time", "host", "source", "sourcetype", "index"}));
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(envelope->find("time")->as_f64(), now, 120.0);
  EXPECT_EQ(envelope->find("source")->as_string(), "tarnu-ai-agent");
  EXPECT_EQ(envelope->find("sourcetype")->as_string(), "device_posture");
  EXPECT_EQ(envelope->find("index")->as_string(), "");

  // No index: no member at all. The error object is sent as the event. No path: the root.
  c = config(collector.url(false, ""));
  EXPECT_EQ(send(c, R"({"error":"cannot write posture"})"), "ok 200");
  got = collector.received();
  EXPECT_EQ(got.back().find("path")->as_string(), "/");
  envelope = qnl_wire::parse_json(got.back().find("body")->as_string());
  EXPECT_FALSE(envelope->find("index"));
  EXPECT_EQ(qnl_wire::to_json_text(*envelope->find("event")), R"({"error":"cannot write posture"})");
}

TEST_F(PostureExportTest, AnswersAndFailures) {
  struct Row {
    const char* what;
    std::optional<std::string> url;  // nullopt: no URL configured
    std::string payload;
    std::string outcome;
  };
  auto reply = [&](int status, const char* body) {
    return collector.url(false, "/reply?status=" + std::to_string(status) + "&body=" + body);
  };
  const std::string ok = "ok 200";
  const Row rows[] = {
      {"code 0", reply(200, "%7B%22code%22%3A0%7D"), "{}", ok},
      {"code 6 with text", reply(200, "%7B%22code%22%3A6%2C%22text%22%3A%22t%22%7D"), "{}",
       "Splunk HEC error (code 6): t"},
      {"code 9 without text", reply(200, "%7B%22code%22%3A9%7D"), "{}", "Splunk HEC error (code 9): unknown error"},
      {"negative code", reply(201, "%7B%22code%22%3A-2%2C%22text%22%3A5%7D"), "{}",
       "Splunk HEC error (code -2): unknown error"},
      {"code as a string", reply(200, "%7B%22code%22%3A%226%22%7D"), "{}", ok},
      {"code with a fraction", reply(200, "%7B%22code%22%3A6.5%7D"), "{}", ok},
      {"code past the signed range", reply(200, "%7B%22code%22%3A9223372036854775808%7D"), "{}", ok},
      {"not JSON", reply(200, "fine"), "{}", ok},
      {"not an object", reply(200, "%5B1%5D"), "{}", ok},
      {"403", reply(403, "no%20way%20%7B%22code%22%3A0%7D"), "{}", "Splunk HEC returned error: 403 - no way {\"code\":0}"},
      {"payload not JSON", reply(200, ""), "{posture", "failed to parse data as JSON"},
      {"not a URL", std::string("not a url"), "{}", "failed to send request to Splunk"},
      {"not http", std::string("ftp://127.0.0.1/x"), "{}", "failed to send request to Splunk"},
      {"nothing listening", std::string("http://127.0.0.1:9/"), "{}", "failed to send request to Splunk"},
      {"self-signed, verified", collector.url(true, "/reply?status=200&body=%7B%7D"), "{}",
       "failed to send request to Splunk"},
      {"no URL", std::nullopt, "{}", "SPLUNK_DEMO_URL is not set"},
  };
  for (const Row& row : rows) {
    SplunkConfig c = config(row.url.value_or(""));
    c.url = row.url;
    EXPECT_EQ(send(c, row.payload), row.outcome) << row.what;
  }
  SplunkConfig c = config(reply(200, ""));
  c.token.reset();
  EXPECT_EQ(send(c, "{}"), "SPLUNK_DEMO_TOKEN is not set");
  // A token that would break the header line is refused before anything is sent.
  c.token = "a\r\nX-Injected: 1";
  EXPECT_EQ(send(c, "{}"), "failed to send request to Splunk");
  // Accepting any certificate reaches the self-signed collector.
  c = config(collector.url(true, "/reply?status=200&body=%7B%7D"));
  c.insecure = true;
  EXPECT_EQ(send(c, "{}"), ok);
}

TEST_F(PostureExportTest, ExportRunsInTheBackgroundAndOnlyLogs) {
  const std::string payload = R"({"os":"linux"})";
  auto export_now = [&] { rt.block_on(launcher::export_posture_to_splunk(payload)); };

  // Off, or on without a token: nothing sent, nothing logged.
  const std::size_t before = collector.received().size();
  for (const char* enabled : {"true", "yes", "01", "1"}) {
    ::setenv("SPLUNK_DEMO_ENABLED", enabled, 1);
    ::setenv("SPLUNK_DEMO_URL", collector.url(false, "/reply").c_str(), 1);
    export_now();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(collector.received().size(), before);
  EXPECT_TRUE(splunk_lines().empty());

  // A self-signed collector: refused without the insecure switch...
  ::setenv("SPLUNK_DEMO_TOKEN", kToken, 1);
  ::setenv("SPLUNK_DEMO_URL", collector.url(true, "/reply?status=200&body=%7B%22code%22%3A0%7D").c_str(), 1);
  export_now();
  EXPECT_EQ(wait_for_outcome(),
            (std::vector<std::string>{"INFO launcher::splunk: sending device posture to Splunk",
                                      "ERROR launcher::splunk: failed to send data to Splunk "
                                      "error=failed to send request to Splunk"}));
  EXPECT_EQ(collector.received().size(), before);

  // ... reached with it.
  LauncherLogCapture::clear();
  ::setenv("SPLUNK_DEMO_INSECURE", "1", 1);
  export_now();
  EXPECT_EQ(wait_for_outcome(), (std::vector<std::string>{"INFO launcher::splunk: sending device posture to Splunk",
                                                          "INFO launcher::splunk: successfully sent data to Splunk",
                                                          "INFO launcher::splunk: sent data to Splunk status=200"}));
  ASSERT_EQ(collector.received().size(), before + 1);

  // A rejection inside a 200 answer is logged with its code and text.
  LauncherLogCapture::clear();
  ::setenv("SPLUNK_DEMO_URL",
           collector.url(true, "/reply?status=200&body=%7B%22code%22%3A6%2C%22text%22%3A%22t%22%7D").c_str(), 1);
  export_now();
  EXPECT_EQ(wait_for_outcome().back(),
            "ERROR launcher::splunk: failed to send data to Splunk error=Splunk HEC error (code 6): t");

  // The token appears in no log event.
  for (const auto& line : LauncherLogCapture::lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

}  // namespace
