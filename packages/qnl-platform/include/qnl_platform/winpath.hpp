#pragma once
// Windows paths as text, by the Windows rules, on any system (pure functions, no file access):
//
//   winpath::parse("C:\\Windows\\System32")  // prefix Disk "C:", rooted, components Windows, System32
//   winpath::is_absolute("C:x")               // false: a drive without a root
//   winpath::join("C:\\Windows", "\\a.sys")   // "C:\\a.sys": a rooted part keeps only the drive
//   winpath::join("C:\\Windows", "D:\\x")     // "D:\\x": a part with a prefix replaces the base
//   winpath::file_name("C:\\a\\b\\")          // "b"
//   winpath::starts_with("C:\\a\\b", "C:/a")  // true: by components, separators alike
//
// Separators are "\" and "/" ("\" only after a verbatim "\\?\" prefix). Components compare
// exactly (case counts); "." components are dropped, ".." are kept as written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_platform::winpath {

enum class PrefixKind : unsigned char {
  None,
  Disk,          // C:
  Unc,           // \\server\share
  Verbatim,      // \\?\name
  VerbatimDisk,  // \\?\C:
  VerbatimUnc,   // \\?\UNC\server\share
  DeviceNs,      // \\.\name
};

struct Parsed {
  PrefixKind kind = PrefixKind::None;
  std::string_view prefix;  // as written
  bool explicit_root = false;  // a separator straight after the prefix
  bool rooted = false;         // that, or a prefix other than Disk (their root is implied)
  std::vector<std::string_view> components;
};

Parsed parse(std::string_view path);
bool is_separator(char c);
// A prefix and a root: "C:\x", "\\srv\share\x", "\\?\x". "\x" and "C:x" are not absolute.
bool is_absolute(std::string_view path);
// The drive letter of a Disk or VerbatimDisk prefix.
std::optional<char> drive_letter(std::string_view path);
// Appends `part` to `base`: a part with a prefix (or absolute) replaces the base; a rooted part
// keeps only the base's prefix; otherwise one "\" goes between them unless the base ends in a
// separator, is empty, or is a bare drive ("C:" + "x" is "C:x").
std::string join(std::string_view base, std::string_view part);
// The last component, unless it is ".." or the path has none.
std::optional<std::string_view> file_name(std::string_view path);
// True when the two paths have the same prefix, root and components.
bool equal_components(std::string_view a, std::string_view b);
// True when `prefix`'s prefix, root and components begin `path`.
bool starts_with(std::string_view path, std::string_view prefix);
// The path rewritten from its parts: the prefix as written with "/" as "\", "\" for the root,
// the components joined by "\" (so equal paths by `equal_components` have one text).
std::string normalized(std::string_view path);

}  // namespace qnl_platform::winpath
