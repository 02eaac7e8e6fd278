#include "qnl_pack_store/sigma.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include <cctype>

namespace qnl_pack_store {

namespace {

using Fail = std::unexpected<std::string>;

bool glob_match(std::string_view pattern, std::string_view text) {
  // '*' matches any run of characters; everything else matches itself.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A recursive-descent check of one condition text.
class ConditionChecker {
 public:
  ConditionChecker(std::string_view text, const std::vector<std::string>& searches) : searches_(searches) {
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '(' || c == ')') {
        tokens_.emplace_back(1, c);
        ++i;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*' || c == '-' || c == '.') {
        std::size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' ||
                                   text[j] == '*' || text[j] == '-' || text[j] == '.'))
          ++j;
        tokens_.emplace_back(text.substr(i, j - i));
        i = j;
      } else {
        bad_ = "unexpected character '" + std::string(1, c) + "'";
        return;
      }
    }
  }

  std::optional<std::string> check() {
    if (bad_) return bad_;
    if (tokens_.empty()) return "empty condition";
    if (auto e = expr()) return e;
    if (pos_ < tokens_.size()) return "unexpected '" + tokens_[pos_] + "'";
    return std::nullopt;
  }

 private:
  bool at(std::string_view word) const { return pos_ < tokens_.size() && tokens_[pos_] == word; }
  static bool keyword(std::string_view t) {
    return t == "and" || t == "or" || t == "not" || t == "of" || t == "them" || t == "all" || t == "(" || t == ")";
  }

  std::optional<std::string> expr() {
    if (auto e = conjunction()) return e;
    while (at("or")) {
      ++pos_;
      if (auto e = conjunction()) return e;
    }
    return std::nullopt;
  }
  std::optional<std::string> conjunction() {
    if (auto e = negation()) return e;
    while (at("and")) {
      ++pos_;
      if (auto e = negation()) return e;
    }
    return std::nullopt;
  }
  std::optional<std::string> negation() {
    while (at("not")) ++pos_;
    return primary();
  }
  std::optional<std::string> primary() {
    if (pos_ >= tokens_.size()) return "unexpected end of condition";
    const std::string t = tokens_[pos_++];
    if (t == "(") {
      // Conditions come from rule packs: bound the nesting, and so the recursion.
      if (++depth_ > kMaxDepth) return "condition nested more than " + std::to_string(kMaxDepth) + " deep";
      if (auto e = expr()) return e;
      --depth_;
      if (!at(")")) return pos_ < tokens_.size() ? "expected ')' before '" + tokens_[pos_] + "'" : "missing ')'";
      ++pos_;
      return std::nullopt;
    }
    if (t == "1" || t == "all") {
      if (!at("of")) return "expected 'of' after '" + t + "'";
      ++pos_;
      if (pos_ >= tokens_.size()) return "expected a search name or 'them' after 'of'";
      const std::string what = tokens_[pos_++];
      if (what == "them") return std::nullopt;
      if (keyword(what)) return "expected a search name or 'them' after 'of', found '" + what + "'";
      return names_a_search(what);
    }
    if (keyword(t)) return "unexpected '" + t + "'";
    return names_a_search(t);
  }
  std::optional<std::string> names_a_search(const std::string& name) const {
    for (const auto& s : searches_)
      if (glob_match(name, s)) return std::nullopt;
    return name.find('*') == std::string::npos ? "unknown search '" + name + "'"
                                               : "no search matches '" + name + "'";
  }

  static constexpr std::size_t kMaxDepth = 64;
  const std::vector<std::string>& searches_;
  std::size_t depth_ = 0;
  std::vector<std::string> tokens_;
  std::size_t pos_ = 0;
  std::optional<std::string> bad_;
};

std::expected<std::string, std::string> scalar_text(const YAML::Node& n, std::string_view what) {
  if (!n.IsScalar()) return Fail(std::string(what) + " must be a text");
  return n.Scalar();
}

std::expected<std::optional<std::string>, std::string> optional_text(const YAML::Node& map, const char* key) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return std::optional<std::string>();
  auto t = scalar_text(n, "'" + std::string(key) + "'");
  if (!t) return Fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

// A list of texts, or one text taken as a list of one.
std::expected<std::vector<std::string>, std::string> text_list(const YAML::Node& map, const char* key) {
  std::vector<std::string> out;
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return out;
  if (n.IsScalar()) {
    out.push_back(n.Scalar());
    return out;
  }
  if (!n.IsSequence()) return Fail("'" + std::string(key) + "' must be a list of texts");
  for (const auto& item : n) {
    if (!item.IsScalar()) return Fail("'" + std::string(key) + "' must be a list of texts");
    out.push_back(item.Scalar());
  }
  return out;
}

std::expected<std::vector<SigmaFieldMatch>, std::string> field_map(const YAML::Node& map, const std::string& search) {
  std::vector<SigmaFieldMatch> out;
  for (const auto& kv : map) {
    if (!kv.first.IsScalar()) return Fail("search '" + search + "': a field name must be a text");
    SigmaFieldMatch m;
    const std::string key = kv.first.Scalar();
    std::size_t bar = key.find('|');
    m.field = key.substr(0, bar);
    while (bar != std::string::npos) {
      const std::size_t next = key.find('|', bar + 1);
      std::string mod = key.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
      if (mod.empty()) return Fail("search '" + search + "': empty modifier in '" + key + "'");
      m.modifiers.push_back(std::move(mod));
      bar = next;
    }
    auto value = [&](const YAML::Node& v) -> std::expected<std::optional<std::string>, std::string> {
      if (v.IsNull()) return std::optional<std::string>();
      if (!v.IsScalar()) return Fail("search '" + search + "': the value of '" + key + "' must be a text or a list of texts");
      return std::optional<std::string>(v.Scalar());
    };
    if (kv.second.IsSequence()) {
      for (const auto& v : kv.second) {
        auto t = value(v);
        if (!t) return Fail(t.error());
        m.values.push_back(std::move(*t));
      }
    } else {
      auto t = value(kv.second);
      if (!t) return Fail(t.error());
      m.values.push_back(std::move(*t));
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<SigmaSearch, std::string> search_of(const std::string& name, const YAML::Node& n) {
  SigmaSearch s;
  s.name = name;
  if (n.IsMap()) {
    auto m = field_map(n, name);
    if (!m) return Fail(m.error());
    s.maps.push_back(std::move(*m));
    return s;
  }
  if (!n.IsSequence() || n.size() == 0) return Fail("search '" + name + "' must be a mapping or a non-empty list");
  const bool maps = n[0].IsMap();
  for (const auto& item : n) {
    if (maps && item.IsMap()) {
      auto m = field_map(item, name);
      if (!m) return Fail(m.error());
      s.maps.push_back(std::move(*m));
    } else if (!maps && item.IsScalar()) {
      s.keywords.push_back(item.Scalar());
    } else {
      return Fail("search '" + name + "' mixes mappings and keywords");
    }
  }
  return s;
}

std::expected<SigmaRule, std::string> rule_of(const YAML::Node& doc) {
  if (!doc.IsMap()) return Fail("a Sigma rule must be a mapping");
  SigmaRule r;
  const YAML::Node title = doc["title"];
  if (!title || title.IsNull()) return Fail("missing required field 'title'");
  auto t = scalar_text(title, "'title'");
  if (!t) return Fail(t.error());
  r.title = std::move(*t);

  for (auto [key, slot] : {std::pair{"id", &r.id}, std::pair{"status", &r.status}, std::pair{"level", &r.level},
                           std::pair{"description", &r.description}, std::pair{"author", &r.author},
                           std::pair{"date", &r.date}, std::pair{"modified", &r.modified}}) {
    auto v = optional_text(doc, key);
    if (!v) return Fail(v.error());
    *slot = std::move(*v);
  }
  if (r.level && *r.level != "informational" && *r.level != "low" && *r.level != "medium" && *r.level != "high" &&
      *r.level != "critical")
    return Fail("unknown level '" + *r.level + "': expected informational, low, medium, high or critical");
  for (auto [key, slot] : {std::pair{"tags", &r.tags}, std::pair{"references", &r.references},
                           std::pair{"falsepositives", &r.falsepositives}, std::pair{"fields", &r.fields}}) {
    auto v = text_list(doc, key);
    if (!v) return Fail(v.error());
    *slot = std::move(*v);
  }

  const YAML::Node logsource = doc["logsource"];
  if (!logsource || logsource.IsNull()) return Fail("missing required field 'logsource'");
  if (!logsource.IsMap()) return Fail("'logsource' must be a mapping");
  for (auto [key, slot] : {std::pair{"product", &r.logsource.product}, std::pair{"category", &r.logsource.category},
                           std::pair{"service", &r.logsource.service},
                           std::pair{"definition", &r.logsource.definition}}) {
    auto v = optional_text(logsource, key);
    if (!v) return Fail("logsource: " + v.error());
    *slot = std::move(*v);
  }

  const YAML::Node detection = doc["detection"];
  if (!detection || detection.IsNull()) return Fail("missing required field 'detection'");
  if (!detection.IsMap()) return Fail("'detection' must be a mapping");
  YAML::Node condition;
  for (const auto& kv : detection) {
    if (!kv.first.IsScalar()) return Fail("detection: a search name must be a text");
    const std::string name = kv.first.Scalar();
    if (name == "condition") {
      condition = kv.second;
      continue;
    }
    if (name == "timeframe") continue;
    auto s = search_of(name, kv.second);
    if (!s) return Fail("detection: " + s.error());
    r.searches.push_back(std::move(*s));
  }
  if (r.searches.empty()) return Fail("detection: no search");
  if (!condition || condition.IsNull()) return Fail("detection: missing 'condition'");
  if (condition.IsScalar()) {
    r.conditions.push_back(condition.Scalar());
  } else if (condition.IsSequence() && condition.size() > 0) {
    for (const auto& c : condition) {
      if (!c.IsScalar()) return Fail("detection: 'condition' must be a text or a list of texts");
      r.conditions.push_back(c.Scalar());
    }
  } else {
    return Fail("detection: 'condition' must be a text or a list of texts");
  }
  std::vector<std::string> names;
  for (const auto& s : r.searches) names.push_back(s.name);
  for (const auto& c : r.conditions) {
    if (auto e = check_sigma_condition(c, names)) return Fail("detection: condition '" + c + "': " + *e);
  }
  return r;
}

struct IgnoreEvents final : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

std::optional<std::string> check_sigma_condition(std::string_view condition, const std::vector<std::string>& searches) {
  return ConditionChecker(condition, searches).check();
}

std::expected<SigmaRule, std::string> parse_sigma_rule(std::string_view yaml) {
  const std::string text(yaml);
  YAML::Node doc;
  try {
    // Count the documents with the parser itself, at most two calls: yaml-cpp's LoadAll never
    // ends on some malformed texts (a stray ',' at the top), so it is not used.
    std::istringstream in(text);
    YAML::Parser parser(in);
    IgnoreEvents ignore;
    if (!parser.HandleNextDocument(ignore)) return Fail("no YAML document");
    if (parser.HandleNextDocument(ignore)) return Fail("more than one YAML document");
    doc = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return Fail("YAML error at line " + std::to_string(e.mark.line + 1) + ", column " +
                std::to_string(e.mark.column + 1) + ": " + e.msg);
  }
  try {
    return rule_of(doc);
  } catch (const YAML::Exception& e) {
    return Fail(std::string("YAML error: ") + e.what());
  }
}

}  // namespace qnl_pack_store
