#pragma once
// `tarnu diagnostic bundle`: one installation's state for support, in one .tar.gz file.
//
//   int status = co_await cli::create_diagnostic_bundle(args, config);   // or the archive's error
//
// Under one folder "tarnu-diag-<UTC time>/" and in this order: manifest.json, system-info.txt,
// config.toml (when ~/.tarnu/config.toml exists), credentials.json, credential-store.db (a
// consistent copy of the profile's credential database), device-id.json, posture.json,
// diagnostic-report.txt (the check of the cloud proxy and the channel probe) and
// logs/qv-tarnu.ndjson, logs/qv-authenticator.ndjson, logs/qv-cloud-proxy.ndjson. A member whose
// source fails holds its error (`{"error":"..."}`, a line of the report); only the archive file
// itself can fail the command. The archive is written to a private temporary file beside the
// output path and renamed onto it once complete, so a failed run leaves no file and the archive
// is readable by its owner only (0600). No member holds key material or tokens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/tar_gz.hpp"
#include "cli_config/config.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace cli {

// ---- the members' own functions

// HOSTNAME when it is set, valid and not empty (unchanged); else the output of the program
// "hostname" with white space trimmed at both ends; else "".
std::string lookup_hostname();

// manifest.json: bundle_version "1", created_at (now, RFC 3339 with "+00:00"), tarnu_version,
// platform, arch, profile, hostname, log_since (as given), contents; pretty-printed.
std::string write_bundle_json(const cli_config::ResolvedConfig& config, std::string_view log_since,
                              const std::vector<std::string>& contents);

// system-info.txt: nine "label: value" lines.
std::string write_bundle_system_info(const cli_config::ResolvedConfig& config);

// The Desktop folder when it exists (XDG_DESKTOP_DIR, `xdg-user-dir DESKTOP`, ~/Desktop), else
// the profile folder, else the working folder, else ".".
std::filesystem::path default_bundle_output_dir();

// The bytes of ~/.tarnu/config.toml, or nothing.
std::optional<std::string> read_home_config_file();

// A consistent copy of the SQLite database at `path`, the latest committed writes (also those
// still in its write-ahead log) included, as the bytes of a database file in rollback-journal
// mode; nothing when there is no database there or it cannot be read. Taken in memory from a
// read-only connection: nothing is written beside it or in a shared folder.
std::optional<std::string> snapshot_database_file(const std::filesystem::path& path);
// The profile's credential database (local-proxy.db) so copied.
std::optional<std::string> snapshot_credential_db(const cli_config::ResolvedConfig& config);

// "failed to create <path>" with the system's error as its cause.
qnl_error::Error bundle_create_error(const std::filesystem::path& path, const std::error_code& ec);

// ---- the bundle

// "tarnu-diag-2025-03-07T14-05-09Z" for that moment.
std::string bundle_name(qnl_wire::UtcTimestamp now);

// The manifest's contents list: the nine base names, "config.toml" second when present, then
// "credential-store.db" third when present.
std::vector<std::string> bundle_contents(bool has_config, bool has_credential_db);

// credentials.json: the profile's stored credentials, pretty-printed, or the error object.
qnl_runtime::Task<std::string> bundle_credentials_json(const cli_config::ResolvedConfig& config);
// device-id.json: device_id, source and resolved_at, pretty-printed, or the error object.
qnl_runtime::Task<std::string> bundle_device_id_json();
// posture.json: a posture snapshot, pretty-printed, or the error object.
qnl_runtime::Task<std::string> bundle_posture_json();
// diagnostic-report.txt: the cloud proxy's check and the channel probe, written without colours.
// Never fails: a failure is a line of the report.
qnl_runtime::Task<std::string> collect_diagnostic_report(const cli_config::ResolvedConfig& config);

// One member; the error "failed to add <path> to archive" over the writer's.
qnl_error::Result<void> append_bundle_member(TarGzWriter& archive, std::string_view path, std::string_view data);

// The whole command: progress lines on standard output, the archive, "● Bundle saved: <path>",
// and (without --no-open) the archive's folder opened. Status 0, or the archive's error.
qnl_runtime::Task<qnl_error::Result<int>> create_diagnostic_bundle(BundleArgs args,
                                                                   const cli_config::ResolvedConfig& config);

}  // namespace cli
