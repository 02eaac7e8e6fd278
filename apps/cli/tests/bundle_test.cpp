// The diagnostic bundle's pieces: the archive writer read back by readers we did not write
// (Python's gzip and tarfile, GNU tar), the contents-list rule, the log records and their window,
// the manifest and system information, and the credential database's snapshot against a live
// WAL-mode writer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/bundle.hpp"
#include "cli/log_ndjson.hpp"
#include "cli/tar_gz.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "support.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;

std::string run(const std::string& command) { return testing::shell_output(command); }
std::string read_file(const fs::path& p) { return testing::file_bytes(p.string()); }

void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// ---- archive

TEST(BundleArchive, PythonAndGnuTarReadTheMembersAsWritten) {
  pt::TempDir dir("bundle-archive");
  const fs::path file = dir.path() / "a.tar.gz";
  const std::string long_name = "tarnu-diag-x/" + std::string(120, 'n') + ".txt";
  const std::string big(70000, 'z');  // more than one compressor buffer and not a block multiple
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    TarGzWriter archive(fd);
    ASSERT_TRUE(archive.append("tarnu-diag-x/manifest.json", "{}", 1700000000));
    ASSERT_TRUE(archive.append("tarnu-diag-x/logs/empty.ndjson", "", 1700000001));
    ASSERT_TRUE(archive.append(long_name, "long", 1700000002));
    ASSERT_TRUE(archive.append("tarnu-diag-x/big.bin", big, 1700000003));
    ASSERT_TRUE(archive.finish_tar());
    ASSERT_TRUE(archive.finish_gzip());
    ::close(fd);
  }
  const std::string raw = read_file(file);
  ASSERT_GE(raw.size(), 10u);
  // gzip header: magic, deflate, no flags (no name, no comment), time 0, XFL 0, OS 255.
  EXPECT_EQ(raw.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  const std::string script = R"(
import gzip, sys, tarfile
raw = gzip.open(sys.argv[1]).read()
print(repr(raw[257:265]))
with tarfile.open(sys.argv[1], 'r:gz') as t:
    for m in t.getmembers():
        data = t.extractfile(m).read()
        print(m.name, repr(m.type), oct(m.mode), m.uid, m.gid, repr(m.uname), repr(m.gname), m.mtime, m.size,
              len(data), data[:4], m.isreg())
)";
  EXPECT_EQ(run("python3 -c \"$(cat <<'PY'\n" + script + "\nPY\n)\" '" + file.string() + "'"),
            "b'ustar  \\x00'\n"
            "tarnu-diag-x/manifest.json b'\\x00' 0o644 0 0 '' '' 1700000000 2 2 b'{}' True\n"
            "tarnu-diag-x/logs/empty.ndjson b'\\x00' 0o644 0 0 '' '' 1700000001 0 0 b'' True\n" +
                long_name + " b'\\x00' 0o644 0 0 '' '' 1700000002 4 4 b'long' True\n"
            "tarnu-diag-x/big.bin b'\\x00' 0o644 0 0 '' '' 1700000003 70000 70000 b'zzzz' True\n");
  EXPECT_EQ(run("tar tzf '" + file.string() + "' 2>&1"), "tarnu-diag-x/manifest.json\ntarnu-diag-x/logs/empty.ndjson\n" +
                                                          long_name + "\ntarnu-diag-x/big.bin\n");
  EXPECT_EQ(run("tar xzOf '" + file.string() + "' '" + long_name + "'"), "long");
}

TEST(BundleArchive, HeaderFieldsAndChecksum) {
  const TarHeader h = gnu_tar_header("a/b.txt", 10, 1700000000);
  auto field = [&](std::size_t at, std::size_t n) { return std::string(reinterpret_cast<const char*>(h.data()) + at, n); };
  EXPECT_EQ(field(100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(field(108, 16), std::string(16, '\0'));  // user and group ids
  EXPECT_EQ(field(124, 12), std::string("00000000012\0", 12));
  EXPECT_EQ(field(136, 12), std::string("14524770400\0", 12));
  EXPECT_EQ(h[156], 0);
  EXPECT_EQ(field(265, 64), std::string(64, '\0'));  // user and group names
  unsigned sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  EXPECT_EQ(std::strtoul(field(148, 7).c_str(), nullptr, 8), sum);
}

TEST(BundleArchive, AWriteFailureIsReported) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  TarGzWriter archive(fd);
  qnl_error::Result<void> r = append_bundle_member(archive, "tarnu-diag-x/big.bin", std::string(1 << 20, 'q'));
  if (r) r = archive.finish_tar();
  if (r) r = archive.finish_gzip();
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().find("No space left on device (os error 28)") != std::string::npos)
      << r.error().alternate();
  // The member's own error names it when its data hits the failure.
  const int fd2 = ::open("/dev/full", O_WRONLY);
  TarGzWriter second(fd2);
  auto added = append_bundle_member(second, "tarnu-diag-x/huge.bin", std::string(8 << 20, '\x01'));
  ::close(fd2);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().alternate().rfind("failed to add tarnu-diag-x/huge.bin to archive: ", 0), 0u);
}

// ---- names and contents

TEST(BundleContents, ConfigSecondThenTheDatabaseThird) {
  const std::vector<std::string> base = {"manifest.json", "system-info.txt", "credentials.json", "device-id.json",
                                         "posture.json", "diagnostic-report.txt", "logs/qv-tarnu.ndjson",
                                         "logs/qv-authenticator.ndjson", "logs/qv-cloud-proxy.ndjson"};
  struct Case {
    bool config, db;
    std::vector<std::string> head;
  } cases[] = {
      {false, false, {"manifest.json", "system-info.txt", "credentials.json"}},
      {true, false, {"manifest.json", "config.toml", "system-info.txt", "credentials.json"}},
      {false, true, {"manifest.json", "system-info.txt", "credential-store.db", "credentials.json"}},
      {true, true, {"manifest.json", "config.toml", "credential-store.db", "system-info.txt", "credentials.json"}},
  };
  for (const auto& c : cases) {
    const auto got = bundle_contents(c.config, c.db);
    EXPECT_EQ(got.size(), 9u + c.config + c.db);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.head.size()), c.head);
    EXPECT_EQ(got.back(), "logs/qv-cloud-proxy.ndjson");
  }
  EXPECT_EQ(bundle_contents(false, false), base);
  EXPECT_EQ(bundle_name(qnl_wire::from_civil(2025, 3, 7, 14, 5, 9, 999'000'000)), "tarnu-diag-2025-03-07T14-05-09Z");
}

// ---- log records

TEST(BundleLogs, WindowTexts) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"6h", 21600}, {"1d", 86400},   {"30m", 1800},  {" 2h ", 7200},  {"+3h", 10800}, {"0m", 0},
      {"h", 21600},  {"+h", 21600},   {"-1h", 21600}, {"1H", 21600},   {"90", 21600},  {"1.5h", 21600},
      {"5 h", 21600}, {"10s", 21600}, {"", 21600},    {"2x", 21600},   {"007m", 420},
      {"18446744073709551616d", 21600},                     // the number itself beyond 64 bits
      {"18446744073709551615d", 18446744073709551615ull},  // the product beyond 64 bits: everything
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(log_window_seconds(text), seconds) << "'" << text << "'";
}

TEST(BundleLogs, RecordShapes) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"j({"timestamp":"T","level":"INFO","message":"m","target":"t","line_number":12,"threadId":"ThreadId(7)",)j"
       R"j("threadName":"main","filename":"a.rs","span":{},"spans":[],"status":200})j",
       R"j({"timestamp":"T","level":"INFO","target":"t","message":"m","line_number":12,"thread_id":"7","fields":{"status":200}})j"},
      {R"j({"level":"WARN"})j",
       R"j({"timestamp":"","level":"WARN","target":"?","message":"","line_number":null,"thread_id":null,"fields":{}})j"},
      {R"j({"level":"ERROR","line_number":-1,"threadId":"ThreadId(main)","timestamp":5,"target":null,"message":[]})j",
       R"j({"timestamp":"","level":"ERROR","target":"?","message":"","line_number":null,"thread_id":null,"fields":{}})j"},
      {R"j({"level":"DEBUG","line_number":"12","threadId":"ThreadId(007)"})j",
       R"j({"timestamp":"","level":"DEBUG","target":"?","message":"","line_number":null,"thread_id":"7","fields":{}})j"},
      {R"j({"level":"TRACE","line_number":1.0,"threadId":"18446744073709551616","x":{"a":[1, 2.5]},"é":"ü\u0001"})j",
       "{\"timestamp\":\"\",\"level\":\"TRACE\",\"target\":\"?\",\"message\":\"\",\"line_number\":null,\"thread_id\":null,"
       "\"fields\":{\"x\":{\"a\":[1,2.5]},\"\u00e9\":\"\u00fc\\u0001\"}}"},
      {R"j({"level":"info","message":"x"})j", std::nullopt},
      {R"j({"level":"FATAL"})j", std::nullopt},
      {R"j({"message":"no level"})j", std::nullopt},
      {R"j([1,2])j", std::nullopt},
      {R"j({"level":"INFO"} x)j", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    auto record = bundle_log_record(line);
    if (!expected) {
      EXPECT_FALSE(record) << line;
      continue;
    }
    ASSERT_TRUE(record) << line;
    EXPECT_EQ(qnl_wire::to_json_text(*record), *expected);
  }
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(BundleLogs, FilesOfTheFamilyWrittenWithinTheWindowInNameOrder) {
  pt::TempDir dir("bundle-logs");
  const std::int64_t now = 1'800'000'000;
  const fs::path d = dir.path();
  write_file(d / "qv-tarnu.b.log", "{\"level\":\"INFO\",\"message\":\"b1\"}\r\n{\"level\":\"INFO\",\"message\":\"b2\"}");
  write_file(d / "qv-tarnu.a.log", "not json\n\n{\"level\":\"WARN\",\"message\":\"a1\"}\n{\"level\":\"INFO\",\"mes");
  write_file(d / "qv-tarnu-old.log", "{\"level\":\"INFO\",\"message\":\"old\"}\n");
  write_file(d / "qv-tarnu.edge.log", "{\"level\":\"INFO\",\"message\":\"edge\"}\n");
  write_file(d / "qv-tarnu.ndjson", "{\"level\":\"INFO\",\"message\":\"wrong suffix\"}\n");
  write_file(d / "Qv-tarnu.log", "{\"level\":\"INFO\",\"message\":\"wrong case\"}\n");
  write_file(d / "qv-tarnu.bin.log", "{\"level\":\"INFO\",\"message\":\"\xff\"}\n");
  write_file(d / "qv-authenticator.log", "{\"level\":\"INFO\",\"message\":\"other family\"}\n");
  for (const char* f : {"qv-tarnu.b.log", "qv-tarnu.a.log", "qv-tarnu.ndjson", "Qv-tarnu.log", "qv-tarnu.bin.log",
                        "qv-authenticator.log"}) {
    set_mtime(d / f, now - 60);
  }
  set_mtime(d / "qv-tarnu-old.log", now - 86400 - 1);  // last written before a day's window
  set_mtime(d / "qv-tarnu.edge.log", now - 86400);     // on the cut-off: included

  auto messages = [&](std::string_view window) {
    std::string out;
    std::istringstream lines(render_logs_as_ndjson_in(d, "qv-tarnu", window, {now, 0}));
    for (std::string line; std::getline(lines, line);) {
      auto v = qnl_wire::parse_json(line);
      out += v->find("message")->as_string() + " ";
    }
    return out;
  };
  // Name order: "qv-tarnu-old" < "qv-tarnu.a" < "qv-tarnu.b" < "qv-tarnu.edge".
  EXPECT_EQ(messages("1d"), "a1 b1 b2 edge ");
  EXPECT_EQ(messages("2d"), "old a1 b1 b2 edge ");
  EXPECT_EQ(messages("0m"), "");
  EXPECT_EQ(messages("whenever"), "a1 b1 b2 ");  // six hours
  EXPECT_EQ(render_logs_as_ndjson_in(d / "missing", "qv-tarnu", "1d", {now, 0}), "");
  EXPECT_EQ(render_logs_as_ndjson_in(d, "qv-cloud-proxy", "1d", {now, 0}), "");
}

// ---- manifest, system information, host name

struct EnvVar {
  std::string name;
  std::optional<std::string> saved;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) saved = v;
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

cli_config::ResolvedConfig sample_config() {
  cli_config::ResolvedConfig c;
  c.profile = "work";
  c.cloud_proxy_base_url.value = "https://cloud.example/";
  c.authenticator_base_url.value = "http://127.0.0.1:3334/";
  c.agent_base_url.value = "https://agent.example/";
  c.environment.value = "";
  return c;
}

TEST(BundleMembers, ManifestAndSystemInformation) {
  EnvVar host("HOSTNAME", " box \u00e9 ");
  const std::string manifest = write_bundle_json(sample_config(), " 2h ", bundle_contents(true, false));
  auto v = qnl_wire::parse_json(manifest);
  ASSERT_TRUE(v) << manifest;
  std::vector<std::string> keys;
  for (const auto& [k, _] : v->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bundle_version", "created_at", "tarnu_version", "platform", "arch", "profile",
                                            "hostname", "log_since", "contents"}));
  EXPECT_TRUE(manifest.starts_with("{\n  \"bundle_version\": \"1\",\n  \"created_at\": \"")) << manifest;
  EXPECT_TRUE(manifest.ends_with("\n    \"logs/qv-cloud-proxy.ndjson\"\n  ]\n}")) << manifest;
  EXPECT_TRUE(v->find("created_at")->as_string().ends_with("+00:00"));
  EXPECT_EQ(v->find("hostname")->as_string(), " box \u00e9 ");
  EXPECT_EQ(v->find("log_since")->as_string(), " 2h ");
  EXPECT_EQ(v->find("profile")->as_string(), "work");
  EXPECT_EQ(v->find("contents")->as_array().at(1).as_string(), "config.toml");
  EXPECT_NE(write_bundle_json(sample_config(), "6h", {}).find("\"contents\": []\n}"), std::string::npos);

  const std::string info = write_bundle_system_info(sample_config());
  EXPECT_TRUE(info.starts_with("tarnu_version: ")) << info;
  EXPECT_NE(info.find("\nplatform: windows\narch: x86_64\nhostname:  box \u00e9 \nprofile: work\n"
                      "cloud_proxy_url: https://cloud.example/\nauthenticator_url: http://127.0.0.1:3334/\n"
                      "agent_url: https://agent.example/\nenvironment: \n"),
            std::string::npos)
      << info;
}

TEST(BundleMembers, HostNameFromTheProgramWhenTheVariableIsEmptyOrUnset) {
  pt::TempDir dir("bundle-host");
  write_file(dir.path() / "hostname", "#!/bin/sh\nprintf ' box-7\\r\\n'\n");
  fs::permissions(dir.path() / "hostname", fs::perms::owner_all);
  const std::string path = dir.path().string() + ":" + std::getenv("PATH");
  EnvVar search("PATH", path.c_str());
  {
    EnvVar host("HOSTNAME", "");
    EXPECT_EQ(lookup_hostname(), "box-7");
  }
  EnvVar unset("HOSTNAME", nullptr);
  EXPECT_EQ(lookup_hostname(), "box-7");
  write_file(dir.path() / "hostname", "#!/bin/sh\nprintf 'b\\377x'\n");
  EXPECT_EQ(lookup_hostname(), "");
  EnvVar nowhere("PATH", "/nonexistent");
  EXPECT_EQ(lookup_hostname(), "");
}

TEST(BundleMembers, OutputFolderAndConfigFile) {
  pt::TempDir dir("bundle-home");
  EnvVar profile("USERPROFILE", dir.file("home").c_str());
  EnvVar desktop("XDG_DESKTOP_DIR", dir.file("desk").c_str());
  // A named desktop that does not exist: the profile folder, existing or not.
  EXPECT_EQ(default_bundle_output_dir(), dir.path() / "home");
  fs::create_directories(dir.path() / "desk");
  EXPECT_EQ(default_bundle_output_dir(), dir.path() / "desk");

  EXPECT_FALSE(read_home_config_file());
  fs::create_directories(dir.path() / "home" / ".tarnu");
  write_file(dir.path() / "home" / ".tarnu" / "config.toml", "a = \"\xff\"\n");
  EXPECT_EQ(read_home_config_file(), std::optional<std::string>("a = \"\xff\"\n"));
}

// ---- credential database snapshot

TEST(BundleMembers, SnapshotHoldsWritesStillInTheWriteAheadLog) {
  pt::TempDir dir("bundle-db");
  const fs::path db_path = dir.path() / "local-proxy.db";
  EXPECT_FALSE(snapshot_database_file(db_path));
  EXPECT_FALSE(fs::exists(db_path));  // nothing created

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT);"
                         "INSERT INTO t VALUES('first'); INSERT INTO t VALUES('latest');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(dir.path() / "local-proxy.db-wal"), 0u);  // the rows are in the log only

  auto bytes = snapshot_database_file(db_path);
  sqlite3_close(writer);
  ASSERT_TRUE(bytes);
  const fs::path copy = dir.path() / "copy.db";
  write_file(copy, *bytes);
  EXPECT_EQ(run("sqlite3 '" + copy.string() + "' 'select v from t' 2>&1"), "first\nlatest\n");
  EXPECT_EQ(run("sqlite3 '" + copy.string() + "' 'pragma journal_mode' 2>&1"), "delete\n");
  EXPECT_FALSE(fs::exists(dir.path() / "copy.db-wal"));
}

}  // namespace
}  // namespace cli
