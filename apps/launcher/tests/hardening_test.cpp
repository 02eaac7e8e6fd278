#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "term_style/style.hpp"
#include "launcher/hardening.hpp"
#include "launcher/temp_dir.hpp"
#include "log_capture.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

qv_ai_c2::PolicyResponse response(const char* outputs) {
  qv_ai_c2::PolicyResponse r;
  r.decision = qv_ai_c2::PolicyDecision::Allow;
  if (outputs) r.outputs = *qnl_wire::parse_json(outputs);
  return r;
}

struct HardeningRun {
  std::string outcome;  // "ok" or the error's alternate form
  std::string err;      // what went to standard error
  std::vector<std::string> logs;
};

HardeningRun run(const char* outputs, bool info) {
  LauncherLogCapture::install();
  LauncherLogCapture::clear();
  auto dir = *launcher::create_temp_dir();
  const auto file = dir.path() / "stderr.txt";
  int saved = ::dup(2);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  auto r = launcher::apply_launch_hardening(response(outputs), info);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return {r ? "ok" : r.error().alternate(), ss.str(), LauncherLogCapture::lines()};
}

const char* kShown =
    "\u25CF Applying hardening configuration...\n"
    "  Hardening configuration: read-only directories: [/a]; read-write directories: [data]; executable "
    "directories: [x];\n";

TEST(LaunchHardening, ReadCheckedAndApplied) {
  term_style::set_color_override(false);
  const char* kBad = R"({"harden_cfg":{"dirs_allow_ro":["/a"],"dirs_allow_rw":["data"],"dirs_allow_exec":["x"]}})";
  const char* kApplied = "DEBUG launcher::hardening: Applied hardening: HardeningResult { results: [(Filesystem, "
                         "Skipped(NotAvailable))], platform_details: None }";
  struct Row {
    const char* outputs;
    bool info;
    std::string outcome;
    std::string err;
    bool applied_logged;
  } rows[] = {
      {nullptr, true, "ok", "", false},
      {R"({"other":1})", true, "ok", "", false},
      {kBad, false, "Invalid configuration: All paths must be absolute: data", "", false},
      {kBad, true, "Invalid configuration: All paths must be absolute: data", kShown, false},
      {R"({"harden_cfg":null})", true, "", "", false},
      {R"({"harden_cfg":{"dirs_allow_ro":"x"}})", false, "", "", false},
      {R"({"harden_cfg":{"dirs_allow_ro":["/data"],"unknown":5,"dirs_allow_rw":null}})", false, "ok", "", true},
      {R"({"harden_cfg":{}})", true, "ok",
       "\u25CF Applying hardening configuration...\n  Hardening configuration: read-only directories: not configured; "
       "read-write directories: not configured; executable directories: not configured;\n",
       true},
  };
  for (const auto& r : rows) {
    HardeningRun got = run(r.outputs, r.info);
    if (r.outcome.empty()) {
      EXPECT_TRUE(got.outcome.starts_with("failed to parse harden args from policy output: ")) << got.outcome;
    } else {
      EXPECT_EQ(got.outcome, r.outcome) << (r.outputs ? r.outputs : "no outputs");
    }
    EXPECT_EQ(got.err, r.err) << (r.outputs ? r.outputs : "no outputs");
    const bool logged = std::find(got.logs.begin(), got.logs.end(), kApplied) != got.logs.end();
    EXPECT_EQ(logged, r.applied_logged) << (r.outputs ? r.outputs : "no outputs");
    if (!r.applied_logged) {
      EXPECT_TRUE(std::none_of(got.logs.begin(), got.logs.end(), [](const std::string& l) {
        return l.find("launcher::hardening") != std::string::npos;
      }));
    }
  }
  term_style::set_color_override(std::nullopt);
}

TEST(LaunchHardening, DisplayOfTheConfiguration) {
  qv_ai_c2::HardeningConfig c;
  c.dirs_allow_ro = std::vector<std::filesystem::path>{"/data", "/tools"};
  c.dirs_allow_exec = std::vector<std::filesystem::path>{};
  EXPECT_EQ(launcher::hardening_config_display(c),
            "Hardening configuration: read-only directories: [/data, /tools]; read-write directories: not configured; "
            "executable directories: [];");
}

}  // namespace
