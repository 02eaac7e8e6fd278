#pragma once
// File patterns of the posture queries and the pack scanner, walked through the machine's files:
//
//   auto g = FileGlob::parse("/home/*/.config/**/settings.json");
//   for (const auto& path : g->matches(machine->files())) ...   // existing paths, names sorted per folder
//
// Syntax: `?` one character, `*` any run inside one component, `**` (a whole component) zero or
// more folders, `[abc]`, `[a-z]`, `[!...]` a character class; `/` and `\` both separate
// components; matching is case-sensitive and a leading dot needs no literal dot. No `~` and no
// variables. A folder that cannot be listed is passed over; `**` does not descend into links (so a
// walk cannot loop or leave the tree it walks) nor deeper than 64 folders.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

// Nothing when the pattern parses, else "Pattern syntax error near position <pos>: <reason>"
// (the position in characters).
std::optional<std::string> glob_pattern_error(std::string_view pattern);

class FileGlob {
 public:
  // The pattern, or its syntax error text.
  static std::expected<FileGlob, std::string> parse(std::string_view pattern);
  // Every existing path that matches, folders included, in walk order.
  std::vector<std::string> matches(qnl_platform::Files& files) const;

  struct Token {
    enum class Kind : std::uint8_t { Char, Any, Star, Class };
    Kind kind = Kind::Char;
    char32_t c = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
  };
  struct Component {
    std::string text;           // as written
    bool recursive = false;     // "**"
    bool literal = true;        // no wildcard
    std::vector<Token> tokens;  // of a pattern component
  };

 private:
  std::string base_;  // the root written before the first component ("/", "C:\", or empty)
  char separator_ = '/';
  std::vector<Component> components_;
};

// Whether one file name matches a pattern component.
bool component_matches(const FileGlob::Component& c, std::string_view name);

}  // namespace qnl_hostinfo
