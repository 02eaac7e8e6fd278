// Help and usage texts of the parser.

#include <algorithm>
#include <set>

#include "cli/parser.hpp"
#include "term_style/style.hpp"

namespace cli {

using namespace term_style;
namespace {

constexpr const char* kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

// The options a command shows: its own, then the globals of the commands above it that no closer
// definition hides.
std::vector<const Arg*> visible_options(const std::vector<const Command*>& path) {
  std::vector<const Arg*> out;
  std::set<std::string> seen;
  for (std::size_t k = path.size(); k-- > 0;) {
    const bool own = k + 1 == path.size();
    std::vector<const Arg*> level;
    for (const auto& a : path[k]->args()) {
      if (a.is_positional() || (!own && !a.is_global()) || seen.contains(a.id())) continue;
      level.push_back(&a);
    }
    for (const auto& a : path[k]->args()) {
      if (own || a.is_global()) seen.insert(a.id());
    }
    for (const Arg* a : level) {
      if (!a->is_hidden()) out.push_back(a);
    }
  }
  return out;
}

bool has_value_help(const Arg& a) {
  return std::any_of(a.parser().possible.begin(), a.parser().possible.end(),
                     [](const PossibleValue& p) { return !p.help.empty(); });
}

// Whether `--help` shows more than `-h` for this command.
bool has_long_form(const std::vector<const Command*>& path) {
  if (!path.back()->long_about_text().empty()) return true;
  for (const Arg* a : visible_options(path)) {
    if (has_value_help(*a)) return true;
  }
  return false;
}

std::string option_spec(const Arg& a) {
  std::string s = a.short_name() ? std::string("-") + a.short_name() + (a.long_name().empty() ? "" : ", ") : "    ";
  if (!a.long_name().empty()) s += "--" + a.long_name();
  if (a.takes_value()) s += " <" + a.value_name() + ">";
  if (a.action() == ArgAction::Count) s += "...";
  return s;
}

std::string notes(const Arg& a, bool long_help) {
  std::string s;
  if (!a.env_name().empty()) {
    if (a.env_values_hidden()) {
      s += " [env: " + a.env_name() + "]";
    } else {
      s += " [env: " + a.env_name() + "=" + a.env_value().value_or("") + "]";
    }
  }
  if (a.default_value()) s += " [default: " + *a.default_value() + "]";
  if (!a.parser().possible.empty() && !(long_help && has_value_help(a))) {
    s += " [possible values: ";
    bool first = true;
    for (const auto& p : a.parser().possible) {
      if (!first) s += ", ";
      s += p.name;
      first = false;
    }
    s += "]";
  }
  return s;
}

struct Row {
  std::string spec;
  std::string help;
  std::vector<std::string> below;  // extra lines for the next-line layout
};

void write_rows(std::string& out, const std::string& heading, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  out += paint(heading, {Style::Bold, Style::Underline}) + "\n";
  // One entry that needs several lines puts every entry of the section on lines of their own.
  const bool next_line = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.below.empty(); });
  if (next_line) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out += "\n";
      out += "  " + paint(rows[i].spec, {Style::Bold}) + "\n";
      if (!rows[i].help.empty()) out += "          " + rows[i].help + "\n";
      for (const auto& line : rows[i].below) out += line.empty() ? "\n" : "          " + line + "\n";
    }
    return;
  }
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.spec.size());
  for (const auto& r : rows) {
    out += "  " + paint(r.spec, {Style::Bold});
    if (!r.help.empty()) out += std::string(width - r.spec.size() + 2, ' ') + r.help;
    out += "\n";
  }
}

Row arg_row(const Arg& a, std::string spec, bool long_help) {
  Row r{std::move(spec), a.help() + notes(a, long_help), {}};
  if (!r.help.empty() && r.help.front() == ' ') r.help.erase(0, 1);
  if (long_help && has_value_help(a)) {
    std::size_t w = 0;
    for (const auto& p : a.parser().possible) w = std::max(w, p.name.size());
    if (!r.help.empty()) r.below.push_back("");
    r.below.push_back("Possible values:");
    for (const auto& p : a.parser().possible) {
      std::string line = "- " + paint(p.name, {Style::Bold});
      if (!p.help.empty()) line += ":" + std::string(w - p.name.size() + 1, ' ') + p.help;
      r.below.push_back(line);
    }
  }
  return r;
}

}  // namespace

std::string render_usage(const std::vector<const Command*>& path, const std::string& bin_name) {
  std::string s = bin_name;
  for (std::size_t k = 1; k < path.size(); ++k) s += " " + path[k]->name();
  const Command& c = *path.back();
  auto opts = visible_options(path);
  if (std::any_of(opts.begin(), opts.end(), [](const Arg* a) { return !a->is_required(); })) s += " [OPTIONS]";
  for (const Arg* a : opts) {
    if (a->is_required()) s += " " + a->display();
  }
  for (const auto& a : c.args()) {
    if (a.is_positional() && !a.is_hidden()) s += " " + a.display();
  }
  if (!c.subcommands().empty()) s += c.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  return s;
}

std::string render_help(const std::vector<const Command*>& path, const std::string& bin_name, bool long_help) {
  const Command& c = *path.back();
  std::string out;
  const std::string& about = long_help && !c.long_about_text().empty() ? c.long_about_text() : c.about_text();
  if (!about.empty()) out += about + "\n\n";
  out += paint("Usage:", {Style::Bold, Style::Underline}) + " " + render_usage(path, bin_name) + "\n";

  std::vector<Row> commands;
  for (const auto& s : c.subcommands()) {
    if (!s.is_hidden()) commands.push_back(Row{s.name(), s.about_text(), {}});
  }
  if (!commands.empty()) commands.push_back(Row{"help", kHelpSubcommandAbout, {}});
  if (!commands.empty()) {
    out += "\n";
    write_rows(out, "Commands:", commands);
  }

  std::vector<Row> positionals;
  for (const auto& a : c.args()) {
    if (a.is_positional() && !a.is_hidden()) positionals.push_back(arg_row(a, a.display(), long_help));
  }
  if (!positionals.empty()) {
    out += "\n";
    write_rows(out, "Arguments:", positionals);
  }

  std::vector<Row> options;
  for (const Arg* a : visible_options(path)) options.push_back(arg_row(*a, option_spec(*a), long_help));
  const bool differs = has_long_form(path);
  std::string help_text = "Print help";
  if (differs) help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
  options.push_back(Row{"-h, --help", help_text, {}});
  if (!c.version_text().empty()) options.push_back(Row{"-V, --version", "Print version", {}});
  out += "\n";
  write_rows(out, "Options:", options);

  if (!c.after_help_text().empty()) out += "\n" + c.after_help_text() + "\n";
  return out;
}

}  // namespace cli
