#pragma once
// Running the independent tools of TPM tests (tpm2-tools, openssl) from a shell, and the files
// they read and write.
//
//   auto r = qnl_tpm_testing::sh(tpm.tcti(), "tpm2_getcap handles-persistent");
//   EXPECT_EQ(r.status, 0) << r.out;

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qnl_tpm_testing {

struct ShellRun {
  int status = -1;  // the exit status, -1 when the shell did not exit normally
  std::string out;  // standard output and standard error together
};

// Runs `command` with /bin/sh, with TPM2TOOLS_TCTI set to `tcti` (when not empty) and the TPM
// software stack's own logging off.
ShellRun sh(const std::string& tcti, const std::string& command);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);

// Lower-case hexadecimal, and back (throws on a malformed text).
std::string to_hex(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> from_hex(const std::string& text);

}  // namespace qnl_tpm_testing
