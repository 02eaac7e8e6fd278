// The configuration-file query: format rules, the four parsers, and the read with its refusals,
// on the Linux host and on a recorded machine.

#include <gtest/gtest.h>

#include <fstream>

#include "qnl_hostinfo/config_file.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_wire/record.hpp"

namespace {

using namespace qnl_hostinfo;
using qnl_platform_testing::MachineDir;
using qnl_platform_testing::TempDir;

std::string shown(const qnl_error::Result<std::optional<pe::ConfValue>>& r) {
  if (!r) return "error: " + r.error().alternate();
  if (!*r) return "absent";
  return qnl_wire::to_json(**r);
}

TEST(ConfigFormats, DetectionAndDenylist) {
  using F = pe::ConfFormat;
  struct Case {
    const char* path;
    std::optional<F> want;
  } formats[] = {
      {"/a/b.toml", F::Toml}, {"/a/b.json", F::Json}, {"/a/b.ini", F::Ini}, {"C:\\x\\b.cfg", F::Ini},
      {"/a/b.conf", F::Ini},  {"/a/prod.env", F::Env}, {"/a/.env", std::nullopt}, {"/a/B.TOML", std::nullopt},
      {"/a/settings.JSON", std::nullopt}, {"/a/noext", std::nullopt}, {"C:\\x.d\\.env", std::nullopt},
  };
  for (const auto& c : formats) EXPECT_EQ(detect_conf_format(c.path), c.want) << c.path;
  EXPECT_EQ(resolve_conf_format(F::Json, "/a/settings.JSON"), F::Json);

  for (const char* name : {".env", "shadow", ".netrc", "id_rsa", "id_dsa", "gshadow", "sudoers", ".pgpass", "id_ecdsa",
                           "identity", "id_ed25519", "master.key", "credentials", "master.pass", "ssh_host_key",
                           "ssh_host_ed25519_key", "server.PEM", "store.Jks", "a.p12", "b.pfx", "c.key"})
    EXPECT_TRUE(denylisted_file_name(name)) << name;
  for (const char* name : {"identity.json", "credentials.toml", "prod.env", "ssh_host_", "a.pem.bak", "pem", "x.pemx",
                           "ssh_host_key.pub"})
    EXPECT_FALSE(denylisted_file_name(name)) << name;
}

TEST(ConfigFormats, DotenvAndIni) {
  EXPECT_EQ(find_env_value("# c\nNAME=\"abc\"\n", "NAME"), "abc");
  EXPECT_EQ(find_env_value("A=\n", "A"), "");
  EXPECT_EQ(find_env_value("A=\"\n", "A"), "\"");
  EXPECT_EQ(find_env_value("A=\"open\n", "A"), "\"open");
  EXPECT_EQ(find_env_value("A='x' # y\r\n", "A"), "'x' # y");
  EXPECT_EQ(find_env_value("export A=1\nA=2\nA=3\n", "A"), "2");
  EXPECT_EQ(find_env_value("  B = spaced  \n", "B"), "spaced");
  EXPECT_EQ(find_env_value("NOEQ\n", "NOEQ"), std::nullopt);

  std::string ini = "top = 1\n[db]\nhost = example ; primary\nport=5432 # main\n[ db ]\nhost = spaced\n[]\nroot = r\n"
                    "[broken\nafter = still db?\n[a]\nb.c = dotted\n";
  EXPECT_EQ(find_ini_value(ini, "db.host"), "example");
  EXPECT_EQ(find_ini_value(ini, "host"), std::nullopt);
  EXPECT_EQ(find_ini_value(ini, "db.port"), "5432");
  EXPECT_EQ(find_ini_value(ini, " db .host"), "spaced");
  EXPECT_EQ(find_ini_value(ini, "top"), "1");
  EXPECT_EQ(find_ini_value(ini, "root"), "r");
  EXPECT_EQ(find_ini_value(ini, ".after"), "still db?");  // a malformed header keeps the section "" of "[]"
  EXPECT_EQ(find_ini_value(ini, "a.b.c"), "dotted");
  EXPECT_EQ(find_ini_value(ini, "DB.host"), std::nullopt);
  EXPECT_EQ(find_ini_value("[s]\nk = \"q;x\"\n", "s.k"), "\"q");
}

TEST(ConfigFormats, JsonAndToml) {
  std::string json = R"({"a.b": 1, "a": {"b": 2, "c": [1, 2]}, "big": 18446744073709551615, "neg": -3,
                        "f": 1.5, "n": null, "t": true, "s": "x", "e": {"": {"x": 5}}})";
  EXPECT_EQ(shown(find_json_value(json, "a.b")), R"({"type":"integer","value":1})");
  EXPECT_EQ(shown(find_json_value(json, "a")),
            R"({"type":"table","value":{"b":{"type":"integer","value":2},"c":{"type":"array","value":[{"type":"integer","value":1},{"type":"integer","value":2}]}}})");
  EXPECT_EQ(shown(find_json_value(json, "big")), R"({"type":"float","value":1.8446744073709552e19})");
  EXPECT_EQ(shown(find_json_value(json, "neg")), R"({"type":"integer","value":-3})");
  EXPECT_EQ(shown(find_json_value(json, "n")), R"({"type":"null"})");
  EXPECT_EQ(shown(find_json_value(json, "a.c.0")), "absent");
  EXPECT_EQ(shown(find_json_value(json, "e..x")), R"({"type":"integer","value":5})");
  EXPECT_EQ(shown(find_json_value(json, "nope")), "absent");
  EXPECT_EQ(shown(find_json_value("{", "a")).rfind("error: Failed to parse JSON content: ", 0), 0u);

  std::string toml = "when = 1979-05-27T07:32:00Z\nday = 1979-05-27\n[server]\nport = 8080\n[[servers]]\nname = \"a\"\n"
                     "[x]\n\"y.z\" = 3\n";
  EXPECT_EQ(shown(find_toml_value(toml, "when")), R"({"type":"string","value":"1979-05-27T07:32:00Z"})");
  EXPECT_EQ(shown(find_toml_value(toml, "day")), R"({"type":"string","value":"1979-05-27"})");
  EXPECT_EQ(shown(find_toml_value(toml, "server.port")), R"({"type":"integer","value":8080})");
  EXPECT_EQ(shown(find_toml_value(toml, "servers.0.name")), "absent");
  EXPECT_EQ(shown(find_toml_value("a = [", "a")).rfind("error: Failed to parse TOML content: ", 0), 0u);
}

TEST(ConfigFile, ReadsWithItsRefusalsOnTheLinuxHost) {
  TempDir tmp("tarnu-conf");
  auto& files = qnl_platform::linux_host()->files();
  auto put = [&](const std::string& name, const std::string& text) { std::ofstream(tmp.file(name), std::ios::binary) << text; };
  put("prod.env", "NAME=\"abc\"\n");
  put(".env", "NAME=secret\n");
  put("server.PEM", "x = 1\n");
  put("identity.json", "{\"k\": true}");
  put("credentials.toml", "k = 'v'\n");
  put("settings.JSON", "{\"k\": 1}");
  std::filesystem::create_directories(tmp.path() / "keys");
  put("keys/id_rsa", "k=v\n");
  std::filesystem::create_symlink(tmp.file("keys/id_rsa"), tmp.file("app.json"));

  auto read = [&](const std::string& path, std::string_view key, std::optional<pe::ConfFormat> f = std::nullopt) {
    return shown(read_config_file(files, path, key, f));
  };
  EXPECT_EQ(read(tmp.file("prod.env"), "NAME"), R"({"type":"string","value":"abc"})");
  EXPECT_EQ(read(tmp.file(".env"), "NAME"), "absent");
  EXPECT_EQ(read(tmp.file("server.PEM"), "x", pe::ConfFormat::Toml), "absent");
  EXPECT_EQ(read(tmp.file("app.json"), "k"), "absent");  // the link's target is a key file
  EXPECT_EQ(read(tmp.file("identity.json"), "k"), R"({"type":"boolean","value":true})");
  EXPECT_EQ(read(tmp.file("credentials.toml"), "k"), R"({"type":"string","value":"v"})");
  EXPECT_EQ(read(tmp.file("keys/id_ed25519"), "k"), "absent");  // not there: not found before the denylist
  EXPECT_EQ(read("relative/app.toml", "k"), "absent");
  EXPECT_EQ(read(tmp.file("settings.JSON"), "k"),
            "error: Cannot detect format for '" + tmp.file("settings.JSON") + "' \u2014 specify fmt explicitly");
  EXPECT_EQ(read(tmp.file("settings.JSON"), "k", pe::ConfFormat::Json), R"({"type":"integer","value":1})");

  // The size cap: exactly 1 MiB is parsed, one byte more is refused, an invalid character at the
  // cut is the UTF-8 failure.
  std::string exact = "k = 1\n#" + std::string(kConfigFileCap - 8, 'x') + "\n";
  ASSERT_EQ(exact.size(), kConfigFileCap);
  put("exact.toml", exact);
  EXPECT_EQ(read(tmp.file("exact.toml"), "k"), R"({"type":"integer","value":1})");
  put("over.toml", exact + "#");
  EXPECT_EQ(read(tmp.file("over.toml"), "k"), "error: Failed to read config file at " + tmp.file("over.toml") +
                                                 ": Config file at " + tmp.file("over.toml") + " exceeds 1048576 byte cap");
  put("over.unknown", exact + "#");
  // An oversized file of no known format reports the size cap: the format is chosen after the read.
  EXPECT_NE(read(tmp.file("over.unknown"), "k").find("exceeds 1048576 byte cap"), std::string::npos);
  std::string cut = exact + "\xC3\xA9";  // byte 1,048,577 opens a two-byte character
  put("cut.toml", cut);
  EXPECT_EQ(read(tmp.file("cut.toml"), "k"),
            "error: Failed to read config file at " + tmp.file("cut.toml") + ": stream did not contain valid UTF-8");
}

TEST(ConfigFile, RecordedMachinePathsAreWindowsPaths) {
  MachineDir dir;
  dir.write("fs/C/Users/u/app.toml", "[server]\nport = 8080\n");
  dir.write("fs/C/Users/u/.ssh/id_rsa", "x");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto& files = (*m)->files();
  EXPECT_EQ(shown(read_config_file(files, "c:\\users\\U\\APP.toml", "server.port", std::nullopt)),
            R"({"type":"integer","value":8080})");
  EXPECT_EQ(shown(read_config_file(files, "C:app.toml", "server.port", std::nullopt)), "absent");
  EXPECT_EQ(shown(read_config_file(files, "\\Users\\u\\app.toml", "server.port", std::nullopt)), "absent");
  EXPECT_EQ(shown(read_config_file(files, "C:\\Users\\u\\.ssh\\id_rsa", "x", pe::ConfFormat::Env)), "absent");
}

}  // namespace
