#pragma once
// A declarative command-line parser: a tree of `Command`s holding `Arg`s, parsed into `Matches`.
//
// Behaviour: subcommands (required or optional, hidden, hidden aliases) with a built-in `help`
// subcommand; `-h` (short help) and `--help` (long help) on every command, `-V`/`--version` where a
// version is set; long options with "--name value" or "--name=value", short options with clusters
// ("-vvv", "-n5", "-n 5"); flags, counted flags (saturating at 255), single-value options given at
// most once, repeatable options optionally split at a delimiter; global options accepted by every
// command below the one that defines them, their value shared along the chosen path (the deepest
// occurrence wins); environment fallbacks and defaults; conflicts; positional arguments, the last
// of which may take the rest of the command line. Help and version go to standard output with
// status 0; usage errors go to standard error with status 2.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/values.hpp"

namespace cli {

enum class ArgAction {
  SetTrue,  // a flag: present or not
  Count,    // a flag counted per occurrence
  Set,      // one value, given at most once
  Append,   // one value per occurrence, any number of occurrences
};

class Arg {
 public:
  // A flag (`--name`), a counted flag, an option taking a value, or a positional argument.
  static Arg flag(std::string id);
  static Arg count(std::string id);
  static Arg option(std::string id);
  static Arg positional(std::string id);

  Arg& long_name(std::string name) { long_ = std::move(name); return *this; }
  Arg& short_name(char c) { short_ = c; return *this; }
  Arg& value_name(std::string name) { value_name_ = std::move(name); return *this; }
  Arg& help(std::string text) { help_ = std::move(text); return *this; }
  Arg& parser(ValueParser p) { parser_ = std::move(p); return *this; }
  // The environment variable that supplies the value when the option is absent; `value` is its
  // content at the moment the definition is built.
  Arg& env(std::string name, std::optional<std::string> value) {
    env_ = std::move(name);
    env_value_ = std::move(value);
    return *this;
  }
  // The help shows the variable's name but never its value.
  Arg& hide_env_values() { hide_env_values_ = true; return *this; }
  Arg& default_value(std::string text) { default_ = std::move(text); return *this; }
  Arg& required() { required_ = true; return *this; }
  Arg& global() { global_ = true; return *this; }
  Arg& hidden() { hidden_ = true; return *this; }
  Arg& conflicts_with(std::string id) { conflicts_.push_back(std::move(id)); return *this; }
  // Repeatable option: every occurrence is split at `c`.
  Arg& append(std::optional<char> delimiter = std::nullopt) {
    action_ = ArgAction::Append;
    delimiter_ = delimiter;
    return *this;
  }
  // Positional taking every remaining word, whatever it looks like, from its first value on.
  Arg& trailing() { trailing_ = true; return *this; }

  const std::string& id() const { return id_; }
  ArgAction action() const { return action_; }
  bool is_positional() const { return positional_; }
  bool takes_value() const { return action_ == ArgAction::Set || action_ == ArgAction::Append; }
  const std::string& long_name() const { return long_; }
  char short_name() const { return short_; }
  const std::string& value_name() const { return value_name_; }
  const std::string& help() const { return help_; }
  const ValueParser& parser() const { return parser_; }
  const std::string& env_name() const { return env_; }
  const std::optional<std::string>& env_value() const { return env_value_; }
  bool env_values_hidden() const { return hide_env_values_; }
  const std::optional<std::string>& default_value() const { return default_; }
  bool is_required() const { return required_; }
  bool is_global() const { return global_; }
  bool is_hidden() const { return hidden_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  std::optional<char> delimiter() const { return delimiter_; }
  bool is_trailing() const { return trailing_; }

  // How errors and usage lines name the argument: "--port <PORT>", "--verbose...", "<COMMAND>".
  std::string display() const;

 private:
  explicit Arg(std::string id) : id_(std::move(id)) {}
  std::string id_;
  ArgAction action_ = ArgAction::SetTrue;
  bool positional_ = false;
  std::string long_;
  char short_ = 0;
  std::string value_name_;
  std::string help_;
  ValueParser parser_;
  std::string env_;
  std::optional<std::string> env_value_;
  bool hide_env_values_ = false;
  std::optional<std::string> default_;
  bool required_ = false;
  bool global_ = false;
  bool hidden_ = false;
  std::vector<std::string> conflicts_;
  std::optional<char> delimiter_;
  bool trailing_ = false;
};

class Command {
 public:
  explicit Command(std::string name) : name_(std::move(name)) {}

  Command& about(std::string text) { about_ = std::move(text); return *this; }
  Command& long_about(std::string text) { long_about_ = std::move(text); return *this; }
  Command& after_help(std::string text) { after_help_ = std::move(text); return *this; }
  Command& version(std::string text) { version_ = std::move(text); return *this; }
  Command& hidden() { hidden_ = true; return *this; }
  // Another name for this subcommand, never shown in help.
  Command& alias(std::string name) { aliases_.push_back(std::move(name)); return *this; }
  Command& arg(Arg a) { args_.push_back(std::move(a)); return *this; }
  Command& subcommand(Command c) { subcommands_.push_back(std::move(c)); return *this; }
  Command& subcommand_required() { subcommand_required_ = true; return *this; }
  // Given without any argument, the command prints its help to standard error (status 2).
  Command& arg_required_else_help() { arg_required_else_help_ = true; return *this; }

  const std::string& name() const { return name_; }
  const std::string& about_text() const { return about_; }
  const std::string& long_about_text() const { return long_about_; }
  const std::string& after_help_text() const { return after_help_; }
  const std::string& version_text() const { return version_; }
  bool is_hidden() const { return hidden_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_arg_required_else_help() const { return arg_required_else_help_; }

  const Command* find_subcommand(std::string_view name_or_alias) const;

 private:
  std::string name_;
  std::string about_;
  std::string long_about_;
  std::string after_help_;
  std::string version_;
  bool hidden_ = false;
  std::vector<std::string> aliases_;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
  bool subcommand_required_ = false;
  bool arg_required_else_help_ = false;
};

enum class ValueSource { Default, Env, CommandLine };

struct MatchedArg {
  std::vector<Value> values;
  ValueSource source = ValueSource::CommandLine;
};

// The parse result of one command: its arguments' values and the chosen subcommand.
class Matches {
 public:
  bool contains(std::string_view id) const { return args_.contains(std::string(id)); }
  const MatchedArg* get(std::string_view id) const;
  std::optional<ValueSource> source(std::string_view id) const;

  // The value of `id` (removed from the result), or nothing when it received none. A value of
  // another type than T is a defect of the definition: the process stops naming the argument.
  // Enumerated T read the value's index.
  template <class T>
  std::optional<T> take_one(std::string_view id);
  // Every value of `id` in command-line order (removed from the result); empty when none.
  template <class T>
  std::vector<T> take_all(std::string_view id);

  // Name (never an alias) and result of the chosen subcommand.
  const std::string* subcommand_name() const { return sub_ ? &sub_->first : nullptr; }
  Matches* subcommand_matches() { return sub_ ? &sub_->second : nullptr; }
  const Matches* subcommand_matches() const { return sub_ ? &sub_->second : nullptr; }

  // Used by the parser.
  MatchedArg& entry(const std::string& id) { return args_[id]; }
  void erase(const std::string& id) { args_.erase(id); }
  void set_subcommand(std::string name, Matches m) {
    sub_ = std::make_unique<std::pair<std::string, Matches>>(std::move(name), std::move(m));
  }

 private:
  [[noreturn]] static void mismatch(std::string_view id);
  template <class T>
  static T convert(const Value& v, std::string_view id);

  std::map<std::string, MatchedArg, std::less<>> args_;
  std::unique_ptr<std::pair<std::string, Matches>> sub_;
};

// What ends the process instead of a parse result: help, version or a usage error.
struct ParseExit {
  int status = 0;       // 0 for help and version, 2 for usage errors
  bool to_stdout = false;
  std::string text;     // written as is
  // Writes the text to its stream and ends the process with `status`.
  [[noreturn]] void exit() const;
};

// Parses `args` (element 0 is the program path; its file name is used in usage lines).
std::expected<Matches, ParseExit> parse(const Command& root, const std::vector<std::string>& args);

// The help of `cmd` reached through `path` (names from the root, `cmd` last), as printed by
// `-h` (long = false) or `--help` (long = true).
std::string render_help(const std::vector<const Command*>& path, const std::string& bin_name, bool long_help);
// "tarnu log tail [OPTIONS]".
std::string render_usage(const std::vector<const Command*>& path, const std::string& bin_name);

// A usage error of the command at the end of `path`: "error: <message>", its usage line and the
// hint to use --help; status 2.
ParseExit usage_error(const std::vector<const Command*>& path, const std::string& bin_name, const std::string& message);

template <class T>
T Matches::convert(const Value& v, std::string_view id) {
  if constexpr (std::is_enum_v<T>) {
    if (const auto* e = std::get_if<EnumValue>(&v)) return static_cast<T>(e->index);
    mismatch(id);
  } else {
    if (const auto* x = std::get_if<T>(&v)) return *x;
    mismatch(id);
  }
}

template <class T>
std::optional<T> Matches::take_one(std::string_view id) {
  auto it = args_.find(id);
  if (it == args_.end() || it->second.values.empty()) return std::nullopt;
  T out = convert<T>(it->second.values.front(), id);
  args_.erase(it);
  return out;
}

template <class T>
std::vector<T> Matches::take_all(std::string_view id) {
  std::vector<T> out;
  auto it = args_.find(id);
  if (it == args_.end()) return out;
  for (const auto& v : it->second.values) out.push_back(convert<T>(v, id));
  args_.erase(it);
  return out;
}

}  // namespace cli
