#include "cli/entry.hpp"

#include <algorithm>

#include "cli/style.hpp"

namespace cli {
namespace {

constexpr std::string_view kAgentNames[] = {"aider", "crush", "claude"};

bool is_agent_name(std::string_view s) {
  return std::find(std::begin(kAgentNames), std::end(kAgentNames), s) != std::end(kAgentNames);
}

// The subcommands whose names the shorthand must not shadow, read from the definition.
bool names_subcommand(std::string_view word) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    const Command root = build_root_command();
    for (const auto& c : root.subcommands()) out.push_back(c.name());
    return out;
  }();
  return std::find(names.begin(), names.end(), word) != names.end();
}

}  // namespace

std::vector<std::string> rewrite_agent_shorthand(std::vector<std::string> args) {
  if (args.size() < 2) return args;
  const std::string first = args[1];
  if (!first.empty() && first.front() == '-') return args;
  if (is_agent_name(first)) {
    if (!names_subcommand(first)) {
      args.insert(args.begin() + 1, "launch");
      return args;
    }
  }
  const auto sep = first.find_last_of("/\\");
  if (sep != std::string::npos) {
    const std::string file = first.substr(sep + 1);
    if (is_agent_name(file)) {
      args[1] = file;
      args.insert(args.begin() + 2, first);
      args.insert(args.begin() + 1, "launch");
    }
  }
  return args;
}

int print_error(const qnl_error::Error& error, std::FILE* out) {
  std::string line = paint("error:", {Style::Red, Style::Bold}) + " " + error.alternate() + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return 1;
}

void warn_deprecated_env(const EnvLookup& env, std::FILE* out) {
  static constexpr std::pair<std::string_view, std::string_view> deprecated[] = {
      {"TENANT_UI_URL", "TENANT_UI_URL is deprecated, use AGENT_BASE_URL instead"},
      {"PROFILE", "PROFILE is deprecated, use TARNU_PROFILE instead"}};
  for (auto [name, text] : deprecated) {
    auto v = env(name);
    if (!v || !is_valid_utf8(*v)) continue;
    std::string line = paint("warning:", {Style::Yellow, Style::Bold}) + " " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fflush(out);
}

int run(const std::vector<std::string>& args) {
  auto parsed = try_parse_cli(args, process_env());
  if (!parsed) {
    // Help, version and usage errors end the run here with their own status.
    const ParseExit& e = parsed.error();
    std::FILE* out = e.to_stdout ? stdout : stderr;
    std::fwrite(e.text.data(), 1, e.text.size(), out);
    std::fflush(out);
    return e.status;
  }
  const Cli& cli = *parsed;
  const auto* cmd = cli.command ? std::get_if<CmdArgs>(&*cli.command) : nullptr;
  if (cmd == nullptr || cmd->verbose > cmd->quiet) warn_deprecated_env(process_env());
  if (cli.version_check) {
    return print_error(qnl_error::Error("the version check (--version-check) is not yet available in this build"));
  }
  if (!cli.command) {
    const Command root = build_root_command();
    std::string bin = args.empty() ? std::string("tarnu") : args[0].substr(args[0].find_last_of("/\\") + 1);
    std::string help = render_help({&root}, bin.empty() || !is_valid_utf8(bin) ? "tarnu" : bin, false);
    std::fwrite(help.data(), 1, help.size(), stdout);
    std::fflush(stdout);
    std::fputs("\n", stderr);
    return 0;
  }
  return run_command(cli);
}

int run_command(const Cli& cli) {
  // Every command body arrives with its own change; until then a command says so plainly.
  const std::string name(subcommand_name(*cli.command));
  return print_error(qnl_error::Error("the `" + name + "` command is not yet available in this build"));
}

}  // namespace cli
