#include "cli/parser.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "term_style/style.hpp"

namespace cli {

using namespace term_style;

Arg Arg::flag(std::string id) {
  Arg a(std::move(id));
  a.action_ = ArgAction::SetTrue;
  return a;
}

Arg Arg::count(std::string id) {
  Arg a(std::move(id));
  a.action_ = ArgAction::Count;
  return a;
}

Arg Arg::option(std::string id) {
  Arg a(std::move(id));
  a.action_ = ArgAction::Set;
  a.parser_ = values::text();
  return a;
}

Arg Arg::positional(std::string id) {
  Arg a(std::move(id));
  a.action_ = ArgAction::Set;
  a.positional_ = true;
  a.parser_ = values::text();
  return a;
}

std::string Arg::display() const {
  if (positional_) {
    std::string s = (required_ ? "<" : "[") + value_name_ + (required_ ? ">" : "]");
    if (trailing_ || action_ == ArgAction::Append) s += "...";
    return s;
  }
  std::string s = long_.empty() ? std::string("-") + short_ : "--" + long_;
  if (takes_value()) s += " <" + value_name_ + ">";
  if (action_ == ArgAction::Count) s += "...";
  return s;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& c : subcommands_) {
    if (c.name() == name) return &c;
    for (const auto& a : c.aliases()) {
      if (a == name) return &c;
    }
  }
  return nullptr;
}

const MatchedArg* Matches::get(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? nullptr : &it->second;
}

std::optional<ValueSource> Matches::source(std::string_view id) const {
  const MatchedArg* m = get(id);
  if (!m) return std::nullopt;
  return m->source;
}

void Matches::mismatch(std::string_view id) {
  std::fprintf(stderr, "internal error: argument `%.*s` was read with a type other than its definition's\n",
               static_cast<int>(id.size()), id.data());
  std::fflush(stderr);
  std::abort();
}

void ParseExit::exit() const {
  std::FILE* out = to_stdout ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

ParseExit usage_error(const std::vector<const Command*>& path, const std::string& bin_name,
                      const std::string& message) {
  ParseExit e;
  e.status = 2;
  e.to_stdout = false;
  e.text = paint("error:", {Style::Red, Style::Bold}) + " " + message + "\n\n" +
           paint("Usage:", {Style::Bold, Style::Underline}) + " " + render_usage(path, bin_name) +
           "\n\nFor more information, try '" + paint("--help", {Style::Bold}) + "'.\n";
  return e;
}

namespace {

bool is_negative_number(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
  }
  return true;
}

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& args) : args_(args) {
    bin_ = args.empty() ? root.name() : std::string(std::string_view(args[0]).substr(args[0].find_last_of("/\\") + 1));
    if (bin_.empty() || !is_valid_utf8(bin_)) bin_ = root.name();
    enter(&root);
  }

  std::expected<Matches, ParseExit> run();

 private:
  using Fail = std::unexpected<ParseExit>;

  void enter(const Command* c) {
    path_.push_back(c);
    levels_.emplace_back();
    words_.push_back(0);
    pos_ = 0;
    raw_ = false;
  }

  const Command& cmd() const { return *path_.back(); }
  Matches& level() { return levels_.back(); }

  Fail error(const std::string& message) const { return Fail(usage_error(path_, bin_, message)); }

  Fail help(bool long_help, const std::vector<const Command*>& path) const {
    return Fail(ParseExit{0, true, render_help(path, bin_, long_help)});
  }

  // An argument that the current command accepts by its long name: its own, then the globals of
  // the commands above it, nearest first; an id defined closer hides the same id further up.
  template <class Pred>
  const Arg* find(Pred pred) const {
    std::set<std::string> seen;
    for (std::size_t k = path_.size(); k-- > 0;) {
      for (const auto& a : path_[k]->args()) {
        if (a.is_positional()) continue;
        const bool own = k + 1 == path_.size();
        if (!own && !a.is_global()) continue;
        if (seen.contains(a.id())) continue;
        if (pred(a)) return &a;
      }
      for (const auto& a : path_[k]->args()) {
        if (k + 1 == path_.size() || a.is_global()) seen.insert(a.id());
      }
    }
    return nullptr;
  }
  const Arg* find_long(std::string_view name) const {
    return find([&](const Arg& a) { return !a.long_name().empty() && a.long_name() == name; });
  }
  const Arg* find_short(char c) const {
    return find([&](const Arg& a) { return a.short_name() != 0 && a.short_name() == c; });
  }

  std::vector<const Arg*> positionals() const {
    std::vector<const Arg*> out;
    for (const auto& a : cmd().args()) {
      if (a.is_positional()) out.push_back(&a);
    }
    return out;
  }

  // True when the next positional of the current command takes words that begin with '-'.
  bool hyphen_positional_pending() const {
    auto ps = positionals();
    return pos_ < ps.size() && ps[pos_]->is_trailing();
  }

  bool has_version() const { return !cmd().version_text().empty(); }

  // True when every character of the short cluster `w` names a known short option.
  bool cluster_known(std::string_view w) const {
    for (std::size_t k = 1; k < w.size(); ++k) {
      const Arg* a = find_short(w[k]);
      if (!a) return w[k] == 'h' || (w[k] == 'V' && has_version());
      if (a->takes_value()) return true;
    }
    return true;
  }

  std::expected<Value, ParseExit> convert(const Arg& a, std::string_view word) const {
    auto v = a.parser().convert(word);
    if (v) return *v;
    const ValueError& e = v.error();
    switch (e.kind) {
      case ValueError::Kind::Reason:
        return error("invalid value " + quote(word) + " for " + quote(a.display()) + ": " + e.reason);
      case ValueError::Kind::NotPossible: {
        std::string names;
        for (const auto& p : a.parser().possible) names += (names.empty() ? "" : ", ") + p.name;
        return error("invalid value " + quote(word) + " for " + quote(a.display()) +
                     "\n  [possible values: " + names + "]");
      }
      case ValueError::Kind::MissingValue:
        return error("a value is required for " + quote(a.display()) + " but none was supplied");
      case ValueError::Kind::InvalidUtf8:
        return error("invalid UTF-8 was detected in one or more arguments");
    }
    return error("invalid value");
  }

  std::expected<void, ParseExit> record_value(const Arg& a, std::string_view word) {
    MatchedArg& m = level().entry(a.id());
    if (a.action() == ArgAction::Append && a.delimiter()) {
      std::size_t start = 0;
      while (true) {
        auto d = word.find(*a.delimiter(), start);
        auto v = convert(a, word.substr(start, d == std::string_view::npos ? d : d - start));
        if (!v) return std::unexpected(v.error());
        m.values.push_back(std::move(*v));
        if (d == std::string_view::npos) break;
        start = d + 1;
      }
    } else {
      auto v = convert(a, word);
      if (!v) return std::unexpected(v.error());
      m.values.push_back(std::move(*v));
    }
    m.source = ValueSource::CommandLine;
    return {};
  }

  std::expected<void, ParseExit> once(const Arg& a) {
    if (level().contains(a.id())) {
      return error("the argument " + quote(a.display()) + " cannot be used multiple times");
    }
    return {};
  }

  // Handles an option that was matched; `inline_value` is the text after '=' (or the rest of a
  // short cluster). A value option without one takes the next word.
  std::expected<void, ParseExit> option(const Arg& a, std::optional<std::string_view> inline_value,
                                        std::string_view shown) {
    switch (a.action()) {
      case ArgAction::SetTrue: {
        if (inline_value) {
          return error("unexpected value " + quote(*inline_value) + " for " + quote(shown) +
                       " found; no more were expected");
        }
        if (auto r = once(a); !r) return r;
        level().entry(a.id()) = MatchedArg{{Value(true)}, ValueSource::CommandLine};
        return {};
      }
      case ArgAction::Count: {
        if (inline_value) {
          return error("unexpected value " + quote(*inline_value) + " for " + quote(shown) +
                       " found; no more were expected");
        }
        std::uint8_t n = 0;
        if (const MatchedArg* m = level().get(a.id()); m && !m->values.empty()) {
          n = std::get<std::uint8_t>(m->values.front());
        }
        if (n < 255) ++n;
        level().entry(a.id()) = MatchedArg{{Value(n)}, ValueSource::CommandLine};
        return {};
      }
      case ArgAction::Set:
      case ArgAction::Append: {
        if (a.action() == ArgAction::Set) {
          if (auto r = once(a); !r) return r;
        }
        std::string_view value;
        if (inline_value) {
          value = *inline_value;
        } else {
          if (next_ >= args_.size()) {
            return error("a value is required for " + quote(a.display()) + " but none was supplied");
          }
          const std::string& w = args_[next_];
          if (w.size() > 1 && w[0] == '-' && !is_negative_number(w)) {
            return error("a value is required for " + quote(a.display()) + " but none was supplied");
          }
          value = w;
          ++next_;
          ++words_.back();
        }
        return record_value(a, value);
      }
    }
    return {};
  }

  std::expected<void, ParseExit> positional(const std::string& w) {
    auto ps = positionals();
    if (pos_ >= ps.size()) {
      if (!cmd().subcommands().empty() && ps.empty()) return error("unrecognized subcommand " + quote(w));
      return error("unexpected argument " + quote(w) + " found");
    }
    const Arg& a = *ps[pos_];
    if (auto r = record_value(a, w); !r) return r;
    if (a.is_trailing()) {
      raw_ = true;
    } else {
      ++pos_;
    }
    return {};
  }

  std::expected<void, ParseExit> help_subcommand() {
    std::vector<const Command*> target = path_;
    while (next_ < args_.size()) {
      const std::string& w = args_[next_++];
      const Command* sub = target.back()->find_subcommand(w);
      if (!sub) return error("unrecognized subcommand " + quote(w));
      target.push_back(sub);
    }
    return help(true, target);
  }

  std::expected<void, ParseExit> apply_fallback(const Arg& a, MatchedArg& out, bool& found) {
    std::optional<std::string> text;
    ValueSource src = ValueSource::Env;
    if (!a.env_name().empty() && a.env_value()) {
      text = a.env_value();
    } else if (a.default_value()) {
      text = a.default_value();
      src = ValueSource::Default;
    }
    if (!text) return {};
    auto v = convert(a, *text);
    if (!v) return std::unexpected(v.error());
    out = MatchedArg{{std::move(*v)}, src};
    found = true;
    return {};
  }

  std::expected<void, ParseExit> finish();

  const std::vector<std::string>& args_;
  std::string bin_;
  std::vector<const Command*> path_;
  std::vector<Matches> levels_;
  std::vector<std::size_t> words_;  // words given to each command after its name
  std::size_t next_ = 1;
  std::size_t pos_ = 0;
  bool raw_ = false;
};

std::expected<Matches, ParseExit> Parser::run() {
  bool escaped = false;  // after "--": every word is positional
  for (const auto& w : args_) {
    if (!is_valid_utf8(w)) return error("invalid UTF-8 was detected in one or more arguments");
  }
  while (next_ < args_.size()) {
    const std::string& w = args_[next_++];
    ++words_.back();
    if (raw_) {
      if (auto r = record_value(*positionals()[pos_], w); !r) return std::unexpected(r.error());
      continue;
    }
    if (!escaped && w == "--") {
      escaped = true;
      continue;
    }
    if (!escaped && w.size() > 2 && w.starts_with("--")) {
      std::string_view body = std::string_view(w).substr(2);
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      std::optional<std::string_view> inline_value;
      if (eq != std::string_view::npos) inline_value = body.substr(eq + 1);
      const Arg* a = find_long(name);
      if (!a) {
        if (name == "help" && !inline_value) return help(true, path_);
        if (name == "version" && !inline_value && has_version()) {
          return Fail(ParseExit{0, true, path_.front()->name() + " " + cmd().version_text() + "\n"});
        }
        if (hyphen_positional_pending()) {
          if (auto r = positional(w); !r) return std::unexpected(r.error());
          continue;
        }
        return error("unexpected argument " + quote(w) + " found");
      }
      if (auto r = option(*a, inline_value, "--" + a->long_name()); !r) return std::unexpected(r.error());
      continue;
    }
    if (!escaped && w.size() > 1 && w[0] == '-') {
      if (hyphen_positional_pending() && !cluster_known(w)) {
        if (auto r = positional(w); !r) return std::unexpected(r.error());
        continue;
      }
      for (std::size_t k = 1; k < w.size(); ++k) {
        const char c = w[k];
        const Arg* a = find_short(c);
        if (!a) {
          if (c == 'h') return help(false, path_);
          if (c == 'V' && has_version()) {
            return Fail(ParseExit{0, true, path_.front()->name() + " " + cmd().version_text() + "\n"});
          }
          return error("unexpected argument " + quote(std::string("-") + c) + " found");
        }
        if (a->takes_value()) {
          std::string_view rest = std::string_view(w).substr(k + 1);
          if (rest.starts_with('=')) rest.remove_prefix(1);
          std::optional<std::string_view> inline_value;
          if (!rest.empty() || w.size() > k + 1) inline_value = rest;
          if (auto r = option(*a, inline_value, std::string("-") + c); !r) return std::unexpected(r.error());
          break;
        }
        std::optional<std::string_view> none;
        if (auto r = option(*a, none, std::string("-") + c); !r) return std::unexpected(r.error());
      }
      continue;
    }
    if (!escaped && pos_ == 0 && !cmd().subcommands().empty()) {
      if (const Command* sub = cmd().find_subcommand(w)) {
        enter(sub);
        continue;
      }
      if (w == "help") {
        if (auto r = help_subcommand(); !r) return std::unexpected(r.error());
        continue;
      }
    }
    if (auto r = positional(w); !r) return std::unexpected(r.error());
  }
  if (auto r = finish(); !r) return std::unexpected(r.error());
  // Nest the levels: each command's result holds its subcommand's.
  for (std::size_t k = levels_.size(); k-- > 1;) {
    levels_[k - 1].set_subcommand(path_[k]->name(), std::move(levels_[k]));
  }
  return std::move(levels_.front());
}

std::expected<void, ParseExit> Parser::finish() {
  const std::size_t n = path_.size();
  // Environment fallbacks and defaults; global values shared along the path, deepest first.
  std::set<std::string> done;
  for (std::size_t k = 0; k < n; ++k) {
    for (const auto& a : path_[k]->args()) {
      if (!a.is_global()) {
        if (levels_[k].contains(a.id())) continue;
        MatchedArg m;
        bool found = false;
        if (auto r = apply_fallback(a, m, found); !r) return r;
        if (found) levels_[k].entry(a.id()) = std::move(m);
        continue;
      }
      if (!done.insert(a.id()).second) continue;
      std::optional<MatchedArg> best;
      for (std::size_t j = k; j < n; ++j) {
        const MatchedArg* m = levels_[j].get(a.id());
        if (m && m->source == ValueSource::CommandLine) best = *m;
      }
      if (!best) {
        MatchedArg m;
        bool found = false;
        if (auto r = apply_fallback(a, m, found); !r) return r;
        if (found) best = std::move(m);
      }
      if (best) {
        for (std::size_t j = k; j < n; ++j) levels_[j].entry(a.id()) = *best;
      }
    }
  }
  // Checks, innermost command first.
  for (std::size_t k = n; k-- > 0;) {
    std::vector<const Command*> here(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(k + 1));
    const Command& c = *path_[k];
    const bool has_sub = k + 1 < n;
    if (c.is_arg_required_else_help() && !has_sub && words_[k] == 0) {
      return Fail(ParseExit{2, false, render_help(here, bin_, false)});
    }
    if (c.is_subcommand_required() && !has_sub) {
      std::string names;
      for (const auto& s : c.subcommands()) {
        if (!s.is_hidden()) names += s.name() + ", ";
      }
      names += "help";
      std::string full = bin_;
      for (std::size_t j = 1; j <= k; ++j) full += " " + path_[j]->name();
      return Fail(usage_error(here, bin_, quote(full) + " requires a subcommand but one was not provided\n  [subcommands: " + names + "]"));
    }
    for (const auto& a : c.args()) {
      if (levels_[k].source(a.id()) != ValueSource::CommandLine) continue;
      for (const auto& other_id : a.conflicts()) {
        if (levels_[k].source(other_id) != ValueSource::CommandLine) continue;
        for (const auto& b : c.args()) {
          if (b.id() == other_id) {
            return Fail(usage_error(here, bin_, "the argument " + quote(a.display()) + " cannot be used with " + quote(b.display())));
          }
        }
      }
    }
    std::string missing;
    for (const auto& a : c.args()) {
      if (a.is_required() && !levels_[k].contains(a.id())) missing += "\n  " + a.display();
    }
    if (!missing.empty()) {
      return Fail(usage_error(here, bin_, "the following required arguments were not provided:" + missing));
    }
  }
  return {};
}

}  // namespace

std::expected<Matches, ParseExit> parse(const Command& root, const std::vector<std::string>& args) {
  Parser p(root, args);
  return p.run();
}

}  // namespace cli
