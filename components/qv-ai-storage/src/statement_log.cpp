#include "statement_log.hpp"

#include "proxy_utils/log.hpp"

namespace qv_ai_storage::detail {

namespace log = proxy_utils::log;

namespace {
// The statement's text with its runs of white space folded to one blank.
std::string folded(std::string_view sql) {
  std::string out;
  bool blank = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void log_statement(std::string_view sql, std::uint64_t rows_affected, std::uint64_t rows_returned,
                   std::chrono::steady_clock::duration elapsed) {
  if (elapsed >= std::chrono::seconds(1)) {
    TLOG_WARN(log_target, "slow statement: execution time exceeded alert threshold", log::field("db.statement", folded(sql)),
              log::field("rows_affected", rows_affected), log::field("rows_returned", rows_returned),
              log::field("elapsed_secs", seconds(elapsed)), log::field("slow_threshold_secs", 1.0));
  } else {
    TLOG_DEBUG(log_target, "statement", log::field("db.statement", folded(sql)), log::field("rows_affected", rows_affected),
               log::field("rows_returned", rows_returned), log::field("elapsed_secs", seconds(elapsed)));
  }
}

void log_acquire(std::chrono::steady_clock::duration waited) {
  if (waited > std::chrono::seconds(2)) {
    TLOG_WARN(log_target, "acquired connection, but time to acquire exceeded slow threshold",
              log::field("acquired_after_secs", seconds(waited)), log::field("slow_acquire_threshold_secs", 2.0));
  }
}

}  // namespace qv_ai_storage::detail
