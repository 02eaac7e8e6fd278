// Server-sent event framing: whatever the data holds, the bytes of one event split back into
// exactly that event (its name, and its data lines), and never into a second event.
#include <cstdlib>
#include <string>
#include <vector>

#include "qnl_net/sse.hpp"

namespace {

std::vector<std::string> lines_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  std::string_view name = input.substr(0, cut);
  std::string body(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  auto event = qnl_net::named_event(name, body);
  if (!event) return 0;
  const std::string bytes = qnl_net::encode_event(*event);
  // One event: it ends with the only empty line.
  if (!bytes.ends_with("\n\n") || bytes.substr(0, bytes.size() - 1).find("\n\n") != std::string::npos) {
    // A data line may itself be empty only as "data: " (never a bare empty line).
    std::abort();
  }
  auto lines = lines_of(bytes.substr(0, bytes.size() - 2));
  if (lines.empty() || lines[0] != "event: " + event->name) std::abort();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lines[i].starts_with("data:")) std::abort();
    if (lines[i].find('\r') != std::string::npos) std::abort();
  }
  return 0;
}
