#pragma once
// The reader of environment files (".env" and the like). It returns the entries; it never
// touches the process environment, so it is safe while other threads run.
//
// The form, line by line (LF or CR LF; a UTF-8 byte-order mark at the start is skipped):
//   # comment                       empty lines and lines starting with "#" are skipped
//   export NAME=value               "export" and blanks are optional
//   NAME = value # comment          blanks around "=" are allowed; NAME: [A-Za-z_][A-Za-z0-9_.]*
//   NAME=                           nothing (or only a comment) after "=": the empty value
//   NAME='literal $text'            single quotes: taken literally
//   NAME="a\n$OTHER ${X}"           double quotes and unquoted text: escapes \\ \' \" \$ \<blank>
//                                   and \n; "$NAME" (letters and digits) and "${NAME}" expand
//   NAME="first
//   second"                         a quoted value may run over several lines
// An unquoted value ends at the first blank; after it only blanks and a "#" comment may follow.
// "$NAME" expands to the variable's value in the environment, else to its value from an earlier
// line of the same file, else to nothing; a "$" followed by neither a name nor "{" stays "$".
// Any other escape, an unclosed quote or an unclosed "${" makes the entry malformed:
//   Error parsing line: '<line>', error at line index: <index>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "cli_config/paths.hpp"

namespace cli_config {

struct DotenvEntry {
  std::string name;
  std::string value;
  friend bool operator==(const DotenvEntry&, const DotenvEntry&) = default;
};

struct DotenvError {
  enum class Kind : std::uint8_t { Io, InvalidUtf8, NotRegular, LineParse };
  Kind kind;
  std::error_code io;  // Io
  std::string line;    // LineParse: the entry's text (all its lines)
  std::size_t index = 0;  // LineParse: character position of the fault within `line`

  // True for a missing file (or a missing folder on its path).
  bool is_not_found() const;
  friend bool operator==(const DotenvError&, const DotenvError&) = default;
};
// Io: "<system message> (os error N)"; InvalidUtf8: "stream did not contain valid UTF-8";
// NotRegular (a FIFO, device or socket): "not a regular file";
// LineParse: "Error parsing line: '<line>', error at line index: <index>".
std::string to_string(const DotenvError& e);

// Parses the text of an environment file. `env` answers the "$NAME" references first; earlier
// entries of the same text come next.
std::expected<std::vector<DotenvEntry>, DotenvError> parse_dotenv(std::string_view text, const EnvLookup& env);
// Reads and parses one file (at most 1 MiB; a larger file is an Io error "File too large").
std::expected<std::vector<DotenvEntry>, DotenvError> read_dotenv_file(const std::filesystem::path& path,
                                                                      const EnvLookup& env);

// The nearest `name` in `start` or one of its parents (anything that exists, links followed).
// A candidate that exists but that `accept` refuses is passed over and the climb goes on.
std::optional<std::filesystem::path> find_upward(const std::filesystem::path& start, std::string_view name,
                                                 const std::function<bool(const std::filesystem::path&)>& accept = {});

// True when `path` (links followed) belongs to the current user or to root: files found by an
// upward search may lie in shared folders such as /tmp, where anyone can leave one.
bool owned_by_user_or_root(const std::filesystem::path& path);

// An environment seen through a file's entries: a variable the base environment has (with any
// value, the empty one included) keeps it; otherwise the first entry of that name gives it.
EnvLookup overlay_env(EnvLookup base, std::vector<DotenvEntry> entries);

}  // namespace cli_config
