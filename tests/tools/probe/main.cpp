#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "probe.hpp"

namespace probe {

namespace {

struct Entry {
  std::string_view usage;
  Run run;
};

std::map<std::string_view, Entry>& commands() {
  static std::map<std::string_view, Entry> table;
  return table;
}

void usage() {
  std::fputs("usage: tarnu-probe COMMAND [OPTIONS]\n", stderr);
  for (const auto& [name, e] : commands()) std::fprintf(stderr, "  %.*s %.*s\n", int(name.size()), name.data(), int(e.usage.size()), e.usage.data());
}

}  // namespace

Registration::Registration(std::string_view name, std::string_view usage, Run run) { commands()[name] = {usage, run}; }

qnl_error::Result<Options> Options::parse(const std::vector<std::string>& args) {
  Options o;
  std::size_t first = 0;
  while (first < args.size() && args[first].rfind("--", 0) != 0) o.positional_.push_back(args[first++]);
  for (std::size_t i = first; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) != 0 || args[i].size() == 2) {
      return std::unexpected(qnl_error::Error("expected an option, found '" + args[i] + "'"));
    }
    // An option followed by another option, or last, is a flag (an empty value).
    const bool flag = i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0;
    o.values_[args[i].substr(2)].push_back(flag ? std::string() : args[i + 1]);
    if (!flag) ++i;
  }
  return o;
}

std::optional<std::string> Options::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return {};
  return it->second;
}

qnl_error::Result<std::string> Options::required(const std::string& name) const {
  if (auto v = get(name)) return *v;
  return std::unexpected(qnl_error::Error("missing option --" + name));
}

qnl_error::Result<void> Options::only(std::initializer_list<std::string_view> known) const {
  if (!positional_.empty()) return std::unexpected(qnl_error::Error("unexpected argument '" + positional_.front() + "'"));
  for (const auto& [name, value] : values_) {
    if (std::find(known.begin(), known.end(), std::string_view(name)) == known.end()) {
      return std::unexpected(qnl_error::Error("unknown option --" + name));
    }
  }
  return {};
}

qnl_error::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected(qnl_error::Error("cannot read " + p.string()));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

qnl_error::Result<void> write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected(qnl_error::Error("cannot write " + p.string()));
  return {};
}

}  // namespace probe

int main(int argc, char** argv) {
  if (argc < 2) {
    probe::usage();
    return 2;
  }
  auto found = probe::commands().find(argv[1]);
  if (found == probe::commands().end()) {
    std::fprintf(stderr, "unknown command '%s'\n", argv[1]);
    probe::usage();
    return 2;
  }
  auto options = probe::Options::parse(std::vector<std::string>(argv + 2, argv + argc));
  qnl_error::Result<void> done = options ? found->second.run(*options) : std::unexpected(std::move(options.error()));
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  return 0;
}
