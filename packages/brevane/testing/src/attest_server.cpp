#include "brevane_testing/attest_server.hpp"

#include <fstream>
#include <sstream>

#include "brevane_testing/pebble.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "tarnu_testing/folders.hpp"

namespace brevane_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qnl_platform_testing;

namespace {
const std::string kScript = tarnu_testing::source_path("tests/peers/acme_attest_server.py");

std::string text_member(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}
}  // namespace

AttestServer AttestServer::start(Options options) {
  AttestServer s;
  TempFolder folder;
  s.folder_ = folder.path();
  const fs::path log = s.folder_ / "server.log";
  std::vector<std::string> argv{"/usr/bin/python3", kScript, "--state", (s.folder_ / "state").string(), "--settings",
                                options.settings};
  if (options.eab_key) {
    argv.push_back("--eab-key");
    argv.push_back(*options.eab_key);
  }
  const pid_t pid = spawn(argv, {}, log);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && !exited(pid)) {
    std::ifstream in(log);
    std::string line;
    if (std::getline(in, line) && in) {
      auto v = qnl_wire::parse_json(line);
      if (v && v->is_object()) {
        s.directory_url_ = text_member(*v, "directory");
        s.ca_file_ = text_member(*v, "ca_file");
        s.pid_ = pid;
        folder.release();
        return AttestServer(std::move(s));
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  stop(pid);
  fail("the attesting ACME server did not start: " + read_text_file(log));
}

AttestServer::AttestServer(AttestServer&& o) noexcept
    : folder_(std::exchange(o.folder_, {})),
      ca_file_(std::move(o.ca_file_)),
      directory_url_(std::move(o.directory_url_)),
      pid_(std::exchange(o.pid_, -1)) {}

AttestServer::~AttestServer() {
  stop(pid_);
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

std::string AttestServer::ca_pem() const { return read_text_file(ca_file_); }

void AttestServer::settings(const std::string& json) const {
  // The control route is plain JSON over the same HTTPS port; curl-free: python does it.
  const std::string base = directory_url_.substr(0, directory_url_.rfind("/dir"));
  const std::string code =
      "import json,ssl,sys,urllib.request\n"
      "ctx=ssl.create_default_context(cafile=sys.argv[1])\n"
      "r=urllib.request.Request(sys.argv[2]+'/__control/settings',data=sys.argv[3].encode(),method='POST')\n"
      "urllib.request.urlopen(r,context=ctx).read()\n";
  const fs::path script = folder_ / "control.py";
  std::ofstream(script) << code;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + ca_file_.string() + "' '" + base +
                              "' '" + json + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) fail("the attesting ACME server refused settings " + json);
}

std::vector<qnl_wire::JsonValue> AttestServer::record() const {
  std::vector<qnl_wire::JsonValue> out;
  std::ifstream in(folder_ / "state" / "record.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto v = qnl_wire::parse_json(line);
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<qnl_wire::JsonValue> AttestServer::record_of(std::string_view prefix) const {
  std::vector<qnl_wire::JsonValue> out;
  for (auto& v : record()) {
    if (text_member(v, "path").starts_with(prefix)) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace brevane_testing
