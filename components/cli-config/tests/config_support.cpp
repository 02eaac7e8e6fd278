#include "config_support.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "proxy_utils/logging.hpp"

namespace fs = std::filesystem;
namespace plog = proxy_utils::log;

namespace cli_config_test {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "cli-config-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths compare with what the working folder reports.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view text) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return p;
}

fs::path TempDir::mkdir(const fs::path& relative) const {
  const fs::path p = path_ / relative;
  fs::create_directories(p);
  return p;
}

CwdGuard::CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
CwdGuard::~CwdGuard() {
  std::error_code ec;
  fs::current_path(saved_, ec);
}

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return v;
  }
  return std::nullopt;
}

namespace {

std::string value_text(const plog::Value& v) {
  struct Visit {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double d) const { return std::to_string(d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const plog::DisplayText& t) const { return t.text; }
    std::string operator()(const plog::DebugText& t) const { return t.text; }
  };
  return std::visit(Visit{}, v);
}

struct CaptureSink final : plog::Sink {
  std::mutex mu;
  std::vector<CapturedEvent> events;

  void write(const plog::Event& event) override {
    CapturedEvent c;
    c.level = std::string(plog::level_upper(event.level));
    c.target = std::string(event.target);
    for (const auto& f : event.fields) {
      if (f.name == "message") c.message = value_text(f.value);
      else c.fields.emplace_back(f.name, value_text(f.value));
    }
    std::lock_guard lock(mu);
    events.push_back(std::move(c));
  }
};

std::shared_ptr<CaptureSink> sink() {
  static std::shared_ptr<CaptureSink> s = [] {
    auto made = std::make_shared<CaptureSink>();
    proxy_utils::LogSinks sinks;
    sinks.sinks.push_back(made);
    auto installed = proxy_utils::install_logging(std::move(sinks), "cli_config=debug");
    if (!installed) throw std::runtime_error("logging already installed");
    return made;
  }();
  return s;
}

}  // namespace

void start_capture() {
  auto s = sink();
  std::lock_guard lock(s->mu);
  s->events.clear();
}

std::vector<CapturedEvent> captured() {
  auto s = sink();
  std::lock_guard lock(s->mu);
  return s->events;
}

std::vector<CapturedEvent> captured(std::string_view message) {
  std::vector<CapturedEvent> out;
  for (auto& e : captured()) {
    if (e.message == message) out.push_back(std::move(e));
  }
  return out;
}

cli_config::EnvLookup env_of(std::vector<std::pair<std::string, std::string>> vars) {
  auto map = std::make_shared<std::map<std::string, std::string, std::less<>>>(vars.begin(), vars.end());
  return [map](std::string_view name) -> std::optional<std::string> {
    if (auto it = map->find(name); it != map->end()) return it->second;
    return std::nullopt;
  };
}

}  // namespace cli_config_test
