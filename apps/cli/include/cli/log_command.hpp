#pragma once
// The `log` command: `log path` lists the log folder; `log tail` prints the latest records of the
// services' newest log files, merged by time of day, then follows the files until Ctrl-C.
//
// `LogTailer` holds the reading of `log tail` without the printing and the waiting:
//
//   cli::LogTailer tailer(dir, cli::log_prefixes(LogService::All), false);
//   auto backlog = tailer.backlog();        // every record of the newest files, by time of day
//   auto fresh = tailer.poll();             // the complete records appended since, in file order

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <qnl_error/error.hpp>
#include <qnl_runtime/runtime.hpp>

#include "cli/args.hpp"
#include "cli/log_files.hpp"

namespace cli {

// The file-name prefixes of a service, in the order they are read: "qv-tarnu",
// "qv-authenticator", "qv-cloud-proxy" (all three for `All`).
std::vector<std::string> log_prefixes(LogService service);

class LogTailer {
 public:
  LogTailer(std::filesystem::path dir, std::vector<std::string> prefixes, bool detail);

  // Reads the newest file of each prefix whole and returns its records, ordered by time of day
  // (stable: prefixes in order, then lines in order; records without a time last). The files are
  // followed from where the reading ended. Error: "read <path>" with the system's error, or with
  // "stream did not contain valid UTF-8".
  qnl_error::Result<std::vector<LogLine>> backlog();

  // The records of the lines completed since the last look, prefixes in order, lines in file
  // order. A newer file of a prefix, or a first one, is read from its start. A line still being
  // written stays for a later poll; a complete line that is not UTF-8 is passed over. Nothing
  // here fails: what cannot be read now is tried again at the next poll.
  std::vector<LogLine> poll();

 private:
  struct Followed {
    std::filesystem::path path;
    std::uint64_t position = 0;
  };

  std::filesystem::path dir_;
  std::vector<std::string> prefixes_;
  bool detail_;
  std::map<std::string, Followed> followed_;
};

// `log path` or `log tail`; returns when the listing is printed, or when Ctrl-C ends the tail.
qnl_runtime::Task<qnl_error::Result<void>> run_log_command(LogArgs args);

}  // namespace cli
