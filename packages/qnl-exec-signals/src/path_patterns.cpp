// Path-pattern rules: globs translated to RE2 sets, conditions compiled once, tests that only
// read what was compiled.
#include "qnl_exec_signals/path_patterns.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include "qnl_exec_signals/context.hpp"

namespace qnl_exec_signals {

namespace {

// The code point of the UTF-8 character at `s[i]` and its length (a lone byte stands for itself).
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) return {c, 1};
  std::uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, n};
}

bool is_word(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// One character (all its bytes) matched literally.
void literal(std::string& re, std::string_view ch) {
  auto c = static_cast<unsigned char>(ch[0]);
  if (c >= 0x80 || is_word(c) || c == '/') {
    re.append(ch);
  } else {
    re += '\\';
    re += static_cast<char>(c);
  }
}

// A character class from `p[i]` (the '['); `i` ends after its ']'.
std::expected<std::string, std::string> char_class(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool negated = j < p.size() && (p[j] == '!' || p[j] == '^');
  if (negated) ++j;
  std::string body;
  bool first = true;
  while (true) {
    if (j >= p.size()) return std::unexpected(std::string("unclosed character class; missing ']'"));
    if (p[j] == ']' && !first) break;
    first = false;
    auto [lo, n] = decode(p, j);
    std::string_view lo_text = p.substr(j, n);
    j += n;
    std::string_view hi_text;
    if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
      auto [hi, m] = decode(p, j + 1);
      hi_text = p.substr(j + 1, m);
      if (hi < lo)
        return std::unexpected("invalid range; '" + std::string(lo_text) + "' > '" + std::string(hi_text) + "'");
      j += 1 + m;
    }
    auto put = [&](std::string_view ch) {
      auto c = static_cast<unsigned char>(ch[0]);
      if (c < 0x80 && !is_word(c)) body += '\\';
      body.append(ch);
    };
    put(lo_text);
    if (!hi_text.empty()) {
      body += '-';
      put(hi_text);
    }
  }
  i = j + 1;
  return std::string(negated ? "[^" : "[") + body + "]";
}

RE2::Options regex_options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_dot_nl(true);
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(true);
  return o;
}

std::string separators_as_slash(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::expected<std::string, std::string> glob_to_regex(std::string_view pattern) {
  const std::string p = separators_as_slash(pattern);
  const std::size_t n = p.size();
  std::string re;
  bool in_alternates = false;
  std::size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '*' && i + 1 < n && p[i + 1] == '*') {
      const std::size_t after = i + 2;
      const bool starts = i == 0 || p[i - 1] == '/';
      const bool ends = after == n || p[after] == '/';
      if (!starts || !ends) return std::unexpected(std::string("invalid use of **; must be one path component"));
      if (i == 0 && after == n) {
        re += ".*";
        i = after;
      } else if (i == 0) {  // "**/..."
        re += "(?:/?|.*/)";
        i = after + 1;
      } else if (after == n) {  // ".../**": the '/' before it is part of the match
        re.pop_back();
        re += "/.*";
        i = after;
      } else {  // ".../**/..."
        re.pop_back();
        re += "(?:/|/.*/)";
        i = after + 1;
      }
      continue;
    }
    switch (c) {
      case '*': re += ".*"; ++i; break;
      case '?': re += "."; ++i; break;
      case '[': {
        auto cls = char_class(p, i);
        if (!cls) return std::unexpected(std::move(cls.error()));
        re += *cls;
        break;
      }
      case '{':
        if (in_alternates) return std::unexpected(std::string("nested alternate groups are not allowed"));
        in_alternates = true;
        re += "(?:";
        ++i;
        break;
      case '}':
        if (!in_alternates)
          return std::unexpected(std::string("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"));
        in_alternates = false;
        re += ")";
        ++i;
        break;
      case ',':
        if (in_alternates) {
          re += "|";
        } else {
          literal(re, ",");
        }
        ++i;
        break;
      default: {
        auto [cp, len] = decode(p, i);
        (void)cp;
        literal(re, std::string_view(p).substr(i, len));
        i += len;
      }
    }
  }
  if (in_alternates)
    return std::unexpected(std::string("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
  return re;
}

struct GlobSet::Impl {
  RE2::Set set{regex_options(), RE2::ANCHOR_BOTH};
  bool empty = true;
};

std::expected<GlobSet, std::string> GlobSet::compile(const std::vector<std::string>& patterns) {
  auto impl = std::make_shared<Impl>();
  for (const auto& pattern : patterns) {
    auto re = glob_to_regex(pattern);
    std::string error;
    if (re && impl->set.Add(*re, &error) < 0) re = std::unexpected(error);
    if (!re) return std::unexpected("error parsing glob '" + pattern + "': " + re.error());
  }
  impl->empty = patterns.empty();
  if (!impl->empty && !impl->set.Compile()) return std::unexpected(std::string("glob set too large to compile"));
  GlobSet g;
  g.impl_ = std::move(impl);
  return g;
}

bool GlobSet::matches(std::string_view path) const {
  if (!impl_ || impl_->empty) return false;
  const std::string candidate = separators_as_slash(path);
  return impl_->set.Match(candidate, nullptr);
}

std::expected<PatternCondition, std::string> compile_condition(const qnl_pack_loader::PatternConditionToml& c) {
  using K = qnl_pack_loader::PatternConditionToml;
  switch (c.index()) {
    case K::PathIn: {
      auto set = GlobSet::compile(std::get<K::PathIn>(c));
      if (!set) return std::unexpected(std::move(set.error()));
      return PatternCondition{std::move(*set)};
    }
    case K::ArgsContain: return PatternCondition{std::get<K::ArgsContain>(c)};
    case K::ArgsContainAll:
      return PatternCondition{
          decltype(PatternCondition::v)(std::in_place_index<2>, std::get<K::ArgsContainAll>(c))};
    case K::Both: {
      const auto& pair = std::get<K::Both>(c);
      auto first = compile_condition(*pair.first);
      if (!first) return std::unexpected(std::move(first.error()));
      auto second = compile_condition(*pair.second);
      if (!second) return std::unexpected(std::move(second.error()));
      return PatternCondition{PatternBoth{std::make_unique<PatternCondition>(std::move(*first)),
                                          std::make_unique<PatternCondition>(std::move(*second))}};
    }
    default: {
      std::vector<PatternCondition> all;
      for (const auto& e : std::get<K::Any>(c)) {
        auto one = compile_condition(e);
        if (!one) return std::unexpected(std::move(one.error()));
        all.push_back(std::move(*one));
      }
      return PatternCondition{std::move(all)};
    }
  }
}

bool condition_matches(const PatternCondition& c, std::string_view path, const std::vector<std::string>& args) {
  switch (c.v.index()) {
    case 0: return std::get<0>(c.v).matches(path);
    case 1: {
      const std::string& needle = std::get<1>(c.v);
      for (const auto& a : args)
        if (a.find(needle) != std::string::npos) return true;
      return false;
    }
    case 2: {
      std::string line;
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        line += args[i];
      }
      for (const auto& needle : std::get<2>(c.v))
        if (line.find(needle) == std::string::npos) return false;
      return true;
    }
    case 3: {
      const auto& both = std::get<3>(c.v);
      return condition_matches(*both.first, path, args) && condition_matches(*both.second, path, args);
    }
    default:
      for (const auto& e : std::get<4>(c.v))
        if (condition_matches(e, path, args)) return true;
      return false;
  }
}

std::expected<PathPatternRuleSet, std::string> parse_path_pattern_rules(std::string_view text) {
  auto doc = qnl_pack_loader::parse_path_pattern_doc(text);
  if (!doc) {
    std::string reason = doc.error().text();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return std::unexpected("path-pattern TOML parse error: " + reason);
  }
  std::vector<CompiledPathPatternRule> rules;
  rules.reserve(doc->path_pattern_rules.size());
  for (auto& raw : doc->path_pattern_rules) {
    auto condition = compile_condition(raw.condition);
    if (!condition) return std::unexpected("rule '" + raw.id + "': " + condition.error());
    rules.push_back({std::move(raw.id), std::move(raw.technique_ids), std::move(*condition), raw.block,
                     severity_from_text(raw.severity)});
  }
  return std::make_shared<const std::vector<CompiledPathPatternRule>>(std::move(rules));
}

}  // namespace qnl_exec_signals
