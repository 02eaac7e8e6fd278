// `tarnu diagnostic bundle`: the members built in memory one step at a time, then the archive.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "authenticator/posture/query.hpp"
#include "cli/authenticator.hpp"
#include "cli/bundle.hpp"
#include "cli/channel_probe.hpp"
#include "cli/connectivity_check.hpp"
#include "cli/credential.hpp"
#include "cli/diagnostic_report.hpp"
#include "cli/entry.hpp"
#include "cli/log_ndjson.hpp"
#include "cli/output.hpp"
#include "cli/version_check.hpp"
#include "cli_config/paths.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_device_id/device_id.hpp"
#include "qnl_platform/process_launch.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/record.hpp"
#include "qnl_wire/utf8_lossy.hpp"
#include "qv_ai_c2/instance_id.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace fs = std::filesystem;
using term_style::paint;
using term_style::Style;

namespace {

constexpr std::string_view kLogFamilies[] = {"qv-tarnu", "qv-authenticator", "qv-cloud-proxy"};

// {"error":"<message>"}, compact.
std::string error_object(std::string message) {
  qnl_wire::JsonValue v = qnl_wire::JsonValue::object();
  v.insert("error", std::move(message));
  return qnl_wire::to_json_text(v);
}

std::string pretty(const qnl_wire::JsonValue& v) { return qnl_wire::to_json_text(v, qnl_wire::JsonWriter::Style::Pretty); }

std::string shown_path(const fs::path& path) {
  const std::string& raw = path.native();
  return qnl_wire::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void step_started(std::string_view label) {
  out("    " + paint("\u25cb", {Style::Dim}) + " " + std::string(label) + "...");
}
void step_done(std::string_view label) {
  out("\r    " + paint("\u2713", {Style::Green}) + " " + std::string(label) + "   \n");
}

// Colours off process-wide while it lives; back to the automatic choice after.
struct NoColors {
  NoColors() { term_style::set_color_override(false); }
  ~NoColors() { term_style::set_color_override(std::nullopt); }
  NoColors(const NoColors&) = delete;
  NoColors& operator=(const NoColors&) = delete;
};

void report_line(StringSink& report, const std::string& text) { report.write(text + "\n"); }

// The archive under construction: a private temporary file beside the output path, renamed onto
// it once complete and removed otherwise.
class PendingArchive {
 public:
  static qnl_error::Result<PendingArchive> create(const fs::path& output) {
    fs::path dir = output.parent_path();
    if (dir.empty()) dir = ".";
    std::string name = (dir / ("." + output.filename().native() + ".XXXXXX")).native();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600, made new
    if (fd < 0) return std::unexpected(bundle_create_error(output, std::error_code(errno, std::generic_category())));
    return PendingArchive(fd, fs::path(name), output);
  }
  PendingArchive(PendingArchive&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), temp_(std::move(o.temp_)), output_(std::move(o.output_)) {
    o.temp_.clear();
  }
  PendingArchive& operator=(PendingArchive&&) = delete;
  ~PendingArchive() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  int fd() const { return fd_; }
  // Closes the file and puts it in place.
  qnl_error::Result<void> commit() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      return std::unexpected(qnl_error::Error(os_error_text(std::error_code(errno, std::generic_category())))
                                 .context("failed to finalise gzip"));
    }
    if (::rename(temp_.c_str(), output_.c_str()) != 0) {
      return std::unexpected(bundle_create_error(output_, std::error_code(errno, std::generic_category())));
    }
    temp_.clear();
    return {};
  }

 private:
  PendingArchive(int fd, fs::path temp, fs::path output) : fd_(fd), temp_(std::move(temp)), output_(std::move(output)) {}
  int fd_ = -1;
  fs::path temp_;
  fs::path output_;
};

struct Member {
  std::string name;
  std::string data;
};

qnl_error::Result<void> write_archive(const fs::path& output, const std::string& root, const std::vector<Member>& members) {
  auto pending = PendingArchive::create(output);
  if (!pending) return std::unexpected(std::move(pending.error()));
  {
    TarGzWriter archive(pending->fd());
    for (const Member& m : members) {
      if (auto added = append_bundle_member(archive, root + "/" + m.name, m.data); !added) return added;
    }
    if (auto r = archive.finish_tar(); !r) return std::unexpected(std::move(r.error()).context("failed to finalise tar"));
    if (auto r = archive.finish_gzip(); !r) return std::unexpected(std::move(r.error()).context("failed to finalise gzip"));
  }
  return pending->commit();
}

}  // namespace

std::string bundle_name(qnl_wire::UtcTimestamp now) {
  const qnl_wire::CivilTime c = qnl_wire::to_civil(qnl_wire::UtcTimestamp{now.seconds, 0});
  char buf[64];
  std::snprintf(buf, sizeof buf, "tarnu-diag-%04lld-%02u-%02uT%02u-%02u-%02uZ", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return buf;
}

std::vector<std::string> bundle_contents(bool has_config, bool has_credential_db) {
  std::vector<std::string> names = {"manifest.json",         "system-info.txt",      "credentials.json",
                                    "device-id.json",        "posture.json",         "diagnostic-report.txt",
                                    "logs/qv-tarnu.ndjson",  "logs/qv-authenticator.ndjson",
                                    "logs/qv-cloud-proxy.ndjson"};
  if (has_config) names.insert(names.begin() + 1, "config.toml");
  if (has_credential_db) names.insert(names.begin() + 2, "credential-store.db");
  return names;
}

qnl_runtime::Task<std::string> bundle_credentials_json(const cli_config::ResolvedConfig& config) {
  const fs::path path = cli_config::profile_state_dir(config.profile) / "local-proxy.db";
  auto db = co_await qv_ai_storage::open_credential_db(path);
  if (!db) co_return error_object("failed to open credential store: " + qv_ai_storage::to_string(db.error()));
  auto rows = co_await db->list_credentials();
  if (!rows) co_return error_object("failed to list credentials: " + qv_ai_storage::to_string(rows.error()));
  std::vector<qnl_wire::JsonValue> maps;
  credentials_to_output_maps(*rows, maps);
  co_return pretty(qnl_wire::JsonValue(qnl_wire::JsonValue::Array(std::move(maps))));
}

qnl_runtime::Task<std::string> bundle_device_id_json() {
  qnl_device_id::DeviceIdConfig config = qnl_device_id::callers_device_id_config();
  auto opening = qnl_device_id::open_device_id_storage(std::move(config));
  auto storage = co_await std::move(opening);
  if (!storage) co_return error_object("failed to init device ID manager: " + to_string(storage.error()));
  auto id = co_await qnl_device_id::load_or_create_device_id(*storage);
  if (!id) co_return error_object("failed to get device ID: " + to_string(id.error()));
  qnl_wire::JsonValue v = qnl_wire::JsonValue::object();
  v.insert("device_id", qnl_wire::format_uuid(id->device_id));
  v.insert("source", std::string(qnl_device_id::to_string(id->origin)));
  v.insert("resolved_at", qnl_wire::format_rfc3339(qnl_wire::utc_now(), qnl_wire::OffsetStyle::PlusZero));
  co_return pretty(v);
}

qnl_runtime::Task<std::string> bundle_posture_json() {
  auto posture = co_await authenticator::collect_posture_snapshot();
  if (!posture) co_return error_object("failed to query posture: " + posture.error().alternate());
  auto text = qnl_wire::encode_json(*posture, qnl_wire::JsonWriter::Style::Pretty);
  co_return text ? std::move(*text) : std::string();
}

qnl_runtime::Task<std::string> collect_diagnostic_report(const cli_config::ResolvedConfig& config) {
  StringSink report;
  auto cloud = validated_endpoint("cloud_proxy_base_url", config.cloud_proxy_base_url.value);
  if (!cloud) {
    report_line(report, "error: " + cloud.error().alternate());
    co_return report.text();
  }
  auto local = validated_endpoint("authenticator_base_url", config.authenticator_base_url.value);
  if (!local) {
    report_line(report, "error: " + local.error().alternate());
    co_return report.text();
  }
  std::string filter = proxy_utils::default_log_filter(std::nullopt);
  auto start = ensure_authenticator_running(config, std::move(filter));
  auto running = co_await std::move(start);
  if (!running) {
    report_line(report, "Authenticator error: " + running.error().alternate());
    co_return report.text();
  }
  auto http = qnl_net::HttpClient::create();
  if (!http) {
    report_line(report, "Failed to build HTTP client: " + qnl_net::to_string(http.error()));
    co_return report.text();
  }
  auto check_url = qnl_net::Url::parse("api/check-version", *cloud);
  if (!check_url) {
    report_line(report, "Failed to build check-version URL: " + qnl_error::Error::from(check_url.error()).alternate());
    co_return report.text();
  }

  // The report is a file: no control sequences in it.
  NoColors plain;
  report_line(report, "\u25cf Confirming version compatibility...");
  qnl_net::Headers headers = client_info_headers();
  auto check = timed_connectivity_check(*check_url, std::move(headers));
  ConnectivityOutcome outcome = co_await std::move(check);
  write_connection_report(report, "Cloud proxy /api/check-version", outcome.report);

  qnl_wire::Uuid device = qnl_wire::uuid_v4();
  qnl_device_id::DeviceIdConfig id_config = qnl_device_id::callers_device_id_config();
  auto opening = qnl_device_id::open_device_id_storage(std::move(id_config));
  auto storage = co_await std::move(opening);
  if (!storage) {
    report_line(report, "\u25cf Failed to init device ID manager: " + to_string(storage.error()) + ", using random");
  } else {
    auto id = co_await qnl_device_id::load_or_create_device_id(*storage);
    if (!id) {
      report_line(report, "\u25cf Failed to load device ID: " + to_string(id.error()) + ", using random");
    } else {
      device = id->device_id;
      report_line(report, "\u25cf Device ID: " + qnl_wire::format_uuid(device) + " (" +
                              std::string(qnl_device_id::to_string(id->origin)) + ")");
    }
  }
  const qnl_wire::Uuid instance = qv_ai_c2::new_uuid_id().uuid;
  auto probe = co_await probe_channel_events(report, *http, *local, device, instance, std::nullopt);
  if (!probe) report_line(report, "Channel diagnostics failed: " + probe.error().alternate());
  co_return report.text();
}

qnl_error::Result<void> append_bundle_member(TarGzWriter& archive, std::string_view path, std::string_view data) {
  const std::int64_t now = qnl_wire::utc_now().seconds;
  auto added = archive.append(path, data, now);
  if (!added) return std::unexpected(std::move(added.error()).context("failed to add " + std::string(path) + " to archive"));
  return {};
}

qnl_runtime::Task<qnl_error::Result<int>> create_diagnostic_bundle(BundleArgs args,
                                                                   const cli_config::ResolvedConfig& config) {
  const std::string name = bundle_name(qnl_wire::utc_now());
  const fs::path output = args.output ? *args.output : default_bundle_output_dir() / (name + ".tar.gz");

  out(paint("\u25cf", {Style::Cyan}) + " Gathering diagnostic bundle...\n");
  step_started("system info");
  std::string system_info = write_bundle_system_info(config);
  step_done("system info");

  step_started("config");
  std::optional<std::string> config_file = read_home_config_file();
  step_done("config");

  step_started("credentials");
  std::string credentials = co_await bundle_credentials_json(config);
  step_done("credentials");

  step_started("credential store");
  std::optional<std::string> credential_db = snapshot_credential_db(config);
  step_done("credential store");

  step_started("device ID");
  std::string device_id = co_await bundle_device_id_json();
  step_done("device ID");

  step_started("posture");
  std::string posture = co_await bundle_posture_json();
  step_done("posture");

  out("    " + paint("\u25cb", {Style::Dim}) + " connectivity...\n");
  std::string report = co_await collect_diagnostic_report(config);
  out("    " + paint("\u2713", {Style::Green}) + " connectivity   \n");

  const std::string logs_label = "logs (since " + args.log_since + ")";
  step_started(logs_label);
  std::vector<std::string> logs;
  for (std::string_view family : kLogFamilies) logs.push_back(render_logs_as_ndjson(family, args.log_since));
  step_done(logs_label);

  const std::vector<std::string> contents = bundle_contents(config_file.has_value(), credential_db.has_value());
  std::string manifest = write_bundle_json(config, args.log_since, contents);

  step_started("assembling archive");
  std::vector<Member> members;
  members.push_back({"manifest.json", std::move(manifest)});
  members.push_back({"system-info.txt", std::move(system_info)});
  if (config_file) members.push_back({"config.toml", std::move(*config_file)});
  members.push_back({"credentials.json", std::move(credentials)});
  if (credential_db) members.push_back({"credential-store.db", std::move(*credential_db)});
  members.push_back({"device-id.json", std::move(device_id)});
  members.push_back({"posture.json", std::move(posture)});
  members.push_back({"diagnostic-report.txt", std::move(report)});
  for (std::size_t i = 0; i < logs.size(); ++i) {
    members.push_back({"logs/" + std::string(kLogFamilies[i]) + ".ndjson", std::move(logs[i])});
  }
  if (auto written = write_archive(output, name, members); !written) co_return std::unexpected(std::move(written.error()));
  step_done("assembling archive");

  out("\n" + paint("\u25cf", {Style::Green}) + " Bundle saved: " + shown_path(output) + "\n");

  if (!args.no_open) {
    fs::path folder = output.parent_path();
    if (folder.empty()) folder = ".";
    // Started, not waited for; whether it opens anything does not matter to the command.
    (void)qnl_platform::launch_detached("xdg-open", {folder.native()});
  }
  co_return 0;
}

}  // namespace cli
