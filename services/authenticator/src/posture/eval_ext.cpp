#include "authenticator/posture/eval_ext.hpp"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "qnl_platform/child_process.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/unicode_space.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace authenticator {

namespace pe = qnl_posture_evidence;

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The whole file as UTF-8 text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !qnl_wire::valid_utf8(text)) return std::nullopt;
  return text;
}

// The tool's standard output; nothing when it cannot be started or does not end in time.
std::optional<std::string> run_tool(const std::string& program, std::chrono::milliseconds limit) {
  auto child = qnl_platform::ChildProcess::spawn(program, {"--getglobalstate"});
  if (!child) return std::nullopt;
  qnl_platform::OwnedFd out = child->take_stdout();
  qnl_platform::OwnedFd err = child->take_stderr();
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out || err) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;  // the handle kills the child
    pollfd fds[2] = {{out ? out.get() : -1, POLLIN, 0}, {err ? err.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    char buf[4096];
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      auto& fd = i == 0 ? out : err;
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        if (i == 0) output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd = qnl_platform::OwnedFd();
      }
    }
  }
  if (!child->wait()) return std::nullopt;
  return output;
}

}  // namespace

std::optional<bool> ufw_enabled(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = qnl_wire::trim_unicode_space(line);
    if (!line.starts_with("ENABLED=")) continue;
    return ascii_iequals(qnl_wire::trim_unicode_space(line.substr(8)), "yes");
  }
  return std::nullopt;
}

bool socketfilterfw_enabled(std::string_view output) {
  const std::string lower = pe::unicode_lower(output);
  return lower.find("enabled") != std::string::npos || lower.find("state = 1") != std::string::npos;
}

qnl_runtime::Task<pe::PostureSummary> probe_host_firewall_enabled(pe::PostureSummary summary,
                                                                  FirewallProbeSources sources) {
  if (summary.firewall_enabled) co_return summary;
  switch (summary.os_family) {
    case qv_ai_domain::OsFamily::Windows:
      co_return summary;
    case qv_ai_domain::OsFamily::Linux: {
      auto read = [path = sources.ufw_conf] { return read_utf8_file(path); };
      auto text = co_await qnl_runtime::spawn_blocking(std::move(read));
      if (text) summary.firewall_enabled = ufw_enabled(*text);
      co_return summary;
    }
    case qv_ai_domain::OsFamily::MacOs: {
      auto run = [program = sources.socketfilterfw, limit = sources.tool_time_limit] { return run_tool(program, limit); };
      auto output = co_await qnl_runtime::spawn_blocking(std::move(run));
      if (!output) co_return summary;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(output->data());
      summary.firewall_enabled = socketfilterfw_enabled(qnl_wire::utf8_lossy({bytes, output->size()}));
      co_return summary;
    }
  }
  co_return summary;
}

}  // namespace authenticator
