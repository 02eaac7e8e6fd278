#include "launcher/posture_export.hpp"

#include <chrono>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "proxy_utils/log.hpp"
#include "qnl_net/client.hpp"
#include "qnl_platform/hostname.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/record.hpp"

template <>
inline constexpr auto qnl_wire::schema<launcher::SplunkEnvelope> = qnl_wire::record<launcher::SplunkEnvelope>(
    "SplunkEnvelope", qnl_wire::field<&launcher::SplunkEnvelope::event>("event"),
    qnl_wire::field<&launcher::SplunkEnvelope::time>("time").omit_if_absent(),
    qnl_wire::field<&launcher::SplunkEnvelope::host>("host").omit_if_absent(),
    qnl_wire::field<&launcher::SplunkEnvelope::source>("source"),
    qnl_wire::field<&launcher::SplunkEnvelope::sourcetype>("sourcetype"),
    qnl_wire::field<&launcher::SplunkEnvelope::index>("index").omit_if_absent());

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::splunk";

bool flag(std::string_view name) { return qnl_platform::env_var(name) == std::optional<std::string>("1"); }

// Visible ASCII and tabs: what a header value may hold (no line breaks that would end it early).
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// The collector's rejection inside a 2xx answer: a JSON object whose "code" is a non-zero integer
// within the signed 64-bit range.
std::optional<std::string> rejection(const std::string& body) {
  auto parsed = qnl_wire::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const qnl_wire::JsonValue* code = parsed->find("code");
  if (!code) return std::nullopt;
  std::string number;
  if (code->kind() == qnl_wire::ValueKind::I64 && code->as_i64() != 0) {
    number = std::to_string(code->as_i64());
  } else if (code->kind() == qnl_wire::ValueKind::U64 && code->as_u64() != 0 &&
             code->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    number = std::to_string(code->as_u64());
  } else {
    return std::nullopt;
  }
  const qnl_wire::JsonValue* text = parsed->find("text");
  return "Splunk HEC error (code " + number + "): " +
         (text && text->is_string() ? text->as_string() : std::string("unknown error"));
}

qnl_runtime::Task<void> export_task(SplunkConfig config, std::string payload) {
  auto sent = co_await send_to_splunk(std::move(config), std::move(payload));
  if (sent) {
    TLOG_INFO(kLogTarget, "sent data to Splunk", proxy_utils::log::field("status", static_cast<std::uint64_t>(sent->status)));
  } else {
    TLOG_ERROR(kLogTarget, "failed to send data to Splunk", proxy_utils::log::error(sent.error().message()));
  }
}

}  // namespace

SplunkConfig SplunkConfig::from_env() {
  SplunkConfig c;
  c.enabled = flag("SPLUNK_DEMO_ENABLED");
  c.url = qnl_platform::env_var("SPLUNK_DEMO_URL");
  c.token = qnl_platform::env_var("SPLUNK_DEMO_TOKEN");
  if (auto v = qnl_platform::env_var("SPLUNK_DEMO_SOURCETYPE")) c.sourcetype = std::move(*v);
  if (auto v = qnl_platform::env_var("SPLUNK_DEMO_SOURCE")) c.source = std::move(*v);
  c.index = qnl_platform::env_var("SPLUNK_DEMO_INDEX");
  c.insecure = flag("SPLUNK_DEMO_INSECURE");
  return c;
}

SplunkEnvelope make_splunk_envelope(qnl_wire::JsonValue event, const SplunkConfig& config) {
  SplunkEnvelope e;
  e.event = std::move(event);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() >= 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    e.time = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  }
  if (auto host = qnl_platform::physical_dns_hostname(); host && qnl_wire::valid_utf8(*host)) e.host = std::move(*host);
  e.source = config.source;
  e.sourcetype = config.sourcetype;
  e.index = config.index;
  return e;
}

qnl_runtime::Task<qnl_error::Result<SplunkReply>> send_to_splunk(SplunkConfig config, std::string payload) {
  if (!config.url) co_return qnl_error::fail("SPLUNK_DEMO_URL is not set");
  if (!config.token) co_return qnl_error::fail("SPLUNK_DEMO_TOKEN is not set");

  auto event = qnl_wire::parse_json(payload);
  if (!event) {
    co_return std::unexpected(qnl_error::Error(to_string(event.error())).context("failed to parse data as JSON"));
  }
  const SplunkEnvelope envelope = make_splunk_envelope(std::move(*event), config);
  auto body = qnl_wire::encode_json(envelope);
  if (!body) {
    co_return std::unexpected(qnl_error::Error(to_string(body.error())).context("failed to serialize envelope"));
  }

  qnl_net::ClientConfig client_config;
  client_config.accept_any_certificate = config.insecure;
  auto client = qnl_net::HttpClient::create(std::move(client_config));
  if (!client) {
    co_return std::unexpected(qnl_error::Error(to_string(client.error())).context("failed to build HTTP client"));
  }

  const std::string authorization = "Splunk " + *config.token;
  if (!valid_header_value(authorization)) {
    co_return std::unexpected(
        qnl_error::Error("the token is not valid header text").context("failed to send request to Splunk"));
  }
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Post;
  request.url = *config.url;
  request.headers.add("Authorization", authorization);
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(*body);
  auto answer = co_await client->send(std::move(request));
  if (!answer) {
    co_return std::unexpected(qnl_error::Error(to_string(answer.error())).context("failed to send request to Splunk"));
  }
  auto text = co_await answer->text();
  if (!text) {
    co_return std::unexpected(qnl_error::Error(to_string(text.error())).context("failed to read Splunk response"));
  }
  const std::uint16_t status = answer->status();
  if (status < 200 || status > 299) {
    co_return qnl_error::fail("Splunk HEC returned error: " + std::to_string(status) + " - " + *text);
  }
  if (auto refused = rejection(*text)) co_return qnl_error::fail(std::move(*refused));
  TLOG_INFO(kLogTarget, "successfully sent data to Splunk");
  co_return SplunkReply{status, std::move(*text)};
}

qnl_runtime::Task<void> export_posture_to_splunk(std::string payload) {
  SplunkConfig config = SplunkConfig::from_env();
  if (!config.enabled || !config.url || !config.token) co_return;
  TLOG_INFO(kLogTarget, "sending device posture to Splunk");
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, export_task(std::move(config), std::move(payload)), boost::asio::detached);
}

}  // namespace launcher
