#pragma once
// Logging of the statements run on the credential database: every statement at debug level
// with its text, rows affected and returned and the time it took; slow ones at warning level.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qv_ai_storage::detail {

inline constexpr std::string_view log_target = "qv_ai_storage::db";

void log_statement(std::string_view sql, std::uint64_t rows_affected, std::uint64_t rows_returned,
                   std::chrono::steady_clock::duration elapsed);

// Measures one statement from its construction to `done`.
class StatementTimer {
 public:
  explicit StatementTimer(std::string_view sql) : sql_(sql), start_(std::chrono::steady_clock::now()) {}
  void done(std::uint64_t rows_affected, std::uint64_t rows_returned) const {
    log_statement(sql_, rows_affected, rows_returned, std::chrono::steady_clock::now() - start_);
  }

 private:
  std::string_view sql_;
  std::chrono::steady_clock::time_point start_;
};

// Warns when taking the connection took longer than 2 s.
void log_acquire(std::chrono::steady_clock::duration waited);

}  // namespace qv_ai_storage::detail
