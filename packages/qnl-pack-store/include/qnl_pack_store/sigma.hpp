#pragma once
// Sigma rules read from YAML into a rule model of our own, checked but not evaluated:
//
//   auto rule = parse_sigma_rule("title: Curl\nlogsource: {category: process_creation}\n"
//                                "detection:\n  sel: {Image|endswith: /curl}\n  condition: sel\n");
//
// Required: `title` (text), `logsource` (a mapping of optional `product`, `category`, `service`,
// `definition` texts), `detection` (a mapping of named searches and `condition`). A search is a
// mapping of `field|modifier|...: value or list of values` (values may be null), a list of such
// mappings (any of them), or a list of keywords. The condition, a text or a list of texts (any of
// them), is checked against its grammar: `and`, `or`, `not`, parentheses, search names (with `*`
// patterns, which must match a search), `1 of X`, `all of X`, `them`. Kept as they are: `id`,
// `status`, `level` (one of informational, low, medium, high, critical), `description`, `tags`,
// `references`, `author`, `date`, `modified`, `falsepositives`, `fields`; other keys are skipped.
// Modifiers are kept as written.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_pack_store {

struct SigmaLogSource {
  std::optional<std::string> product;
  std::optional<std::string> category;
  std::optional<std::string> service;
  std::optional<std::string> definition;
  friend bool operator==(const SigmaLogSource&, const SigmaLogSource&) = default;
};

// `field|mod1|mod2: values`; a null value is an absent text.
struct SigmaFieldMatch {
  std::string field;
  std::vector<std::string> modifiers;
  std::vector<std::optional<std::string>> values;
  friend bool operator==(const SigmaFieldMatch&, const SigmaFieldMatch&) = default;
};

struct SigmaSearch {
  std::string name;
  // Each inner list is one mapping (all its fields must match); the mappings are alternatives.
  std::vector<std::vector<SigmaFieldMatch>> maps;
  std::vector<std::string> keywords;  // a keyword search instead
  friend bool operator==(const SigmaSearch&, const SigmaSearch&) = default;
};

struct SigmaRule {
  std::string title;
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> level;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  std::vector<std::string> references;
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::optional<std::string> modified;
  std::vector<std::string> falsepositives;
  std::vector<std::string> fields;
  SigmaLogSource logsource;
  std::vector<SigmaSearch> searches;    // in document order
  std::vector<std::string> conditions;  // alternatives
  friend bool operator==(const SigmaRule&, const SigmaRule&) = default;
};

// One YAML document as one rule, or what is wrong with it.
std::expected<SigmaRule, std::string> parse_sigma_rule(std::string_view yaml);

// The condition's grammar against the search names; what is wrong, if anything.
std::optional<std::string> check_sigma_condition(std::string_view condition, const std::vector<std::string>& searches);

}  // namespace qnl_pack_store
