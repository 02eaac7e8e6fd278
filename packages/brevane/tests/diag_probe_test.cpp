// The diagnostic forms from a shell through the test probe: ACME IP identifiers against Python's
// ipaddress module (the compressed IPv6 form), texts with their escapes and general errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kProbe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";

// Standard output of a shell command, with its exit status.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(DiagProbe, AcmeIpIdentifiersUseTheCompressedAddressForm) {
  const std::vector<std::string> addresses = {
      "192.0.2.1",       "0.0.0.0",        "::",
      "::1",             "1::",            "2001:db8::1",
      "2001:DB8:0:0:1:0:0:1",              "2001:db8:0:1:1:1:1:1",  // a single zero group stays
      "2001:0db8:0000:0000:0000:0000:0002:0001", "fe80::1:0:0:0",   // the first of equal runs
      "2001:db8:0:0:1:0:0:0",              "0:0:1:0:0:0:0:1",        // the longer run
      "1:2:3:4:5:6:7:8",                   "ff02::2",
  };
  std::string script = "import ipaddress\nfor a in [";
  for (const auto& a : addresses) script += "'" + a + "',";
  script += "]: print('Ip(' + ipaddress.ip_address(a).compressed + ')')\n";
  auto [py_status, expected] = run("python3 -c \"" + script + "\"");
  ASSERT_EQ(py_status, 0) << expected;
  std::string actual;
  for (const auto& a : addresses) {
    auto [status, out] = run(kProbe + " diag acme-ip " + a);
    EXPECT_EQ(status, 0) << a << ": " << out;
    actual += out;
  }
  EXPECT_EQ(actual, expected);
  // IPv4-mapped addresses keep the dotted tail that RFC 5952 recommends (Python writes hex groups).
  EXPECT_EQ(run(kProbe + " diag acme-ip ::ffff:c000:280").second, "Ip(::ffff:192.0.2.128)\n");
  EXPECT_EQ(run(kProbe + " diag acme-ip ::FFFF:0:0").second, "Ip(::ffff:0.0.0.0)\n");
}

// The probe with one argument made by the shell's printf (octal escapes for bytes beyond ASCII).
std::string probe_with(const std::string& args, const std::string& printf_format) {
  return run("t=\"$(printf '" + printf_format + "X')\"; " + kProbe + " " + args + " \"${t%X}\"").second;
}

TEST(DiagProbe, TextsAndErrors) {
  EXPECT_EQ(probe_with("diag text", "a\"b\\\\c\\n"), "\"a\\\"b\\\\c\\n\"\n");
  // Right-to-left override and zero width space cannot reorder or hide anything in a log line.
  EXPECT_EQ(probe_with("diag text", "x\\342\\200\\256y\\342\\200\\213z"), "\"x\\u{202e}y\\u{200b}z\"\n");
  EXPECT_EQ(run(kProbe + " diag error 'write failed' 'disk full'").second, "write failed\n\nCaused by:\n    disk full\n");
  EXPECT_EQ(probe_with("diag error top mid", "root\\nline2"), "top\n\nCaused by:\n    0: mid\n    1: root\n       line2\n");
  auto bad = run(kProbe + " diag acme-ip 1:2 2>&1");
  EXPECT_EQ(bad.first, 1);
}

}  // namespace
