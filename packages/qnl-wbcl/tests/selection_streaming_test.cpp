// Choosing the boot log files of a recorded machine and streaming them, the registry copy first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_wbcl/streaming.hpp"
#include "qnl_wbcl_testing/log_writer.hpp"

namespace {

using namespace qnl_wbcl;
using namespace qnl_wbcl_testing;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;

constexpr const char* kDir = "C:\\Windows\\Logs\\MeasuredBoot";
const LogWriter::Algorithms kSha256{{0x000B, 32}};

// A log of one event on `pcr` whose data names it.
std::string log_text(std::uint32_t pcr, std::string_view tag) {
  LogWriter w(kSha256);
  w.event(pcr, 0x0000000D, bytes_of(tag));
  return std::string(w.bytes().begin(), w.bytes().end());
}

std::string reg_hex(const Bytes& b) {
  std::string out = "hex:";
  char buf[4];
  for (std::size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    out += (i ? "," : "") + std::string(buf);
  }
  return out;
}

// The tags (event data) of the events a stream gives, or "error: ..." items.
std::vector<std::string> tags(RecordSource& s) {
  std::vector<std::string> out;
  while (auto item = s.next()) {
    if (!*item) {
      out.push_back("error: " + item->error().message());
      continue;
    }
    if (const auto* e = std::get_if<WbclEvent>(&**item)) {
      const auto& raw = std::get<WbclEventData::Raw>(e->event_data.value).bytes;
      out.emplace_back(raw.begin(), raw.end());
    }
  }
  return out;
}

class BootLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_wbcl=info");
    LogCapture::clear();
    dir.toml("[system]\nwindows_dir = 'C:\\Windows'\n");
    dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000003-0000000000.log", log_text(0, "3/0"));
    dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000003-0000000002.log", log_text(0, "3/2"));
    dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000003-0000000001.LOG", log_text(0, "3/1"));
    dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000002-0000000000.log", log_text(0, "2/0"));
    dir.write("fs/C/Windows/Logs/MeasuredBoot/notes.txt", "not a log");
    dir.write("fs/C/Windows/Logs/MeasuredBoot/0000000009-0000000000.log/inner", "a folder with a log's name");
    dir.write("fs/C/Windows/Logs/MeasuredBoot/00000000003-0000000000.log", "26 bytes");
    dir.write("fs/C/Windows/Logs/MeasuredBoot/000000000+-0000000000.log", "a sign");
  }
  std::shared_ptr<qnl_platform::Machine> load() {
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    return *m;
  }
  std::vector<std::string> resolve(const BootSelector& sel, const BootScope& scope) {
    auto m = load();
    auto r = resolve_wbcl_files(m->files(), kDir, sel, scope);
    if (!r) return {"error: " + r.error()};
    std::vector<std::string> names;
    for (const auto& p : *r) names.push_back(p.substr(p.rfind('\\') + 1));
    return names;
  }
  MachineDir dir;
};

TEST_F(BootLogs, FileNames) {
  EXPECT_EQ(parse_wbcl_file_name("0000000057-0000000001.log"), (std::pair<std::uint64_t, std::uint64_t>{57, 1}));
  EXPECT_EQ(parse_wbcl_file_name("0000000057-0000000001.Log"), (std::pair<std::uint64_t, std::uint64_t>{57, 1}));
  for (std::string_view bad : {"0000000057-0000000001.txt", "000000057-0000000001.log", "0000000057_0000000001.log",
                               "0000000057-00000000 1.log", "00000000\xC3\xA9-000000001.log"})
    EXPECT_EQ(parse_wbcl_file_name(bad), std::nullopt) << bad;
  auto m = load();
  EXPECT_EQ(*measured_boot_logs_dir(m->system()), kDir);
  MachineDir bare;
  EXPECT_EQ(measured_boot_logs_dir((*bare.load())->system()).error(), "Failed to get Windows directory");
}

TEST_F(BootLogs, Selection) {
  using S = BootSelector;
  using Sc = BootScope;
  EXPECT_THAT(resolve(S::LatestBoot{}, Sc::CompleteChain{}),
              ElementsAre("0000000003-0000000000.log", "0000000003-0000000001.LOG", "0000000003-0000000002.log"));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("INFO qnl_wbcl::selection: Resolved WBCL files boot=LatestBoot scope=CompleteChain "
                          "target_seq=3 file_count=3"));
  EXPECT_THAT(resolve(S::RelativeBoot{1}, Sc::CompleteChain{}), ElementsAre("0000000002-0000000000.log"));
  EXPECT_THAT(resolve(S::RelativeBoot{2}, Sc::CompleteChain{}),
              ElementsAre("error: Relative offset 2 out of range (2 boots available)"));
  EXPECT_THAT(resolve(S::LatestBoot{}, Sc::SecureBootOnly{}), ElementsAre("0000000003-0000000000.log"));
  EXPECT_THAT(resolve(S::LatestBoot{}, Sc::UpToSubsequence{1}),
              ElementsAre("0000000003-0000000000.log", "0000000003-0000000001.LOG"));
  EXPECT_TRUE(resolve(S::SpecificBoot{99}, Sc::CompleteChain{}).empty());
  EXPECT_THAT(resolve(S::CurrentBoot{false}, Sc::CompleteChain{}),
              ElementsAre("error: Current WBCL not available via directory; use registry path"));
  EXPECT_THAT(resolve(S::CustomFiles{{"b", "a"}}, Sc::CompleteChain{}), ElementsAre("b", "a"));
  EXPECT_EQ(debug_text(S::CurrentBoot{true}), "CurrentBoot { fallback_to_latest: true }");
  EXPECT_EQ(debug_text(S::CustomFiles{{"C:\\a"}}), "CustomFiles { paths: [\"C:\\\\a\"] }");
  EXPECT_EQ(debug_text(Sc::UpToSubsequence{2}), "UpToSubsequence(2)");
}

TEST_F(BootLogs, SelectionInEmptyOrMissingFolders) {
  MachineDir empty;
  empty.toml("[system]\nwindows_dir = 'C:\\Windows'\n");
  empty.write("fs/C/Windows/Logs/MeasuredBoot/notes.txt", "x");
  auto m = *empty.load();
  EXPECT_EQ(resolve_wbcl_files(m->files(), kDir, BootSelector::LatestBoot{}, BootScope::CompleteChain{}).error(),
            "No WBCL files found");
  EXPECT_EQ(resolve_wbcl_files(m->files(), kDir, BootSelector::RelativeBoot{0}, BootScope::CompleteChain{}).error(),
            "Relative offset 0 out of range (0 boots available)");
  EXPECT_EQ(resolve_wbcl_files(m->files(), "C:\\Windows\\Nowhere", BootSelector::LatestBoot{},
                               BootScope::CompleteChain{})
                .error(),
            "The system cannot find the path specified. (os error 3)");
}

TEST_F(BootLogs, CurrentBootPrefersTheRegistryCopy) {
  LogWriter reg(kSha256);
  reg.event(11, 0x0000000D, bytes_of("registry"));
  dir.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IntegrityServices]\n\"WBCL\"=" +
          reg_hex(reg.bytes()) + "\n");
  auto m = load();
  auto s = stream_current_boot_wbcl(*m, "C:\\Windows\\Logs\\Missing");  // the folder is not looked at
  ASSERT_TRUE(s) << s.error();
  EXPECT_THAT(tags(**s), ElementsAre("registry"));
}

TEST_F(BootLogs, CurrentBootFallsBackToTheLatestFiles) {
  dir.reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IntegrityServices]\n\"WBCL\"=hex:\n");
  auto m = load();
  LogCapture::clear();
  auto s = stream_current_boot_wbcl(*m, kDir);
  ASSERT_TRUE(s) << s.error();
  EXPECT_THAT(tags(**s), ElementsAre("3/0", "3/1", "3/2"));
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("INFO qnl_wbcl::streaming: Streaming WBCL records boot=CurrentBoot { fallback_to_latest: "
                          "true } scope=CompleteChain",
                          "INFO qnl_wbcl::selection: Resolved WBCL files boot=CurrentBoot { fallback_to_latest: true } "
                          "scope=CompleteChain target_seq=3 file_count=3"));
  EXPECT_EQ(stream_wbcl_records(*m, kDir, BootSelector::CurrentBoot{false}, BootScope::CompleteChain{}).error(),
            "BootSelector::CurrentBoot is unavailable (registry WBCL not found)");
}

TEST_F(BootLogs, FileStreams) {
  auto m = load();
  const std::string a = std::string(kDir) + "\\0000000002-0000000000.log";
  const std::string b = std::string(kDir) + "\\0000000003-0000000000.log";
  EXPECT_THAT(tags(*stream_wbcl_files(m->files(), {b, a})), ElementsAre("3/0", "2/0"));
  EXPECT_TRUE(tags(*stream_wbcl_files(m->files(), {})).empty());
  EXPECT_THAT(tags(*stream_wbcl_files(m->files(), {a, std::string(kDir) + "\\gone.log", b})),
              ElementsAre("2/0", "error: I/O error: The system cannot find the file specified. (os error 2)"));
  // A file with an error in its middle: its records up to the error, the error, then the next file.
  LogWriter bad(kSha256);
  bad.event(0, 0x0000000D, bytes_of("before")).raw({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x14, 0x00});
  dir.write("fs/C/Windows/Logs/MeasuredBoot/bad.log", std::string(bad.bytes().begin(), bad.bytes().end()));
  m = load();
  EXPECT_THAT(tags(*stream_wbcl_files(m->files(), {std::string(kDir) + "\\bad.log", a})),
              ElementsAre("before", "error: Unsupported: Unknown digest algorithm before SpecID: 0x0014", "2/0"));
}

}  // namespace
