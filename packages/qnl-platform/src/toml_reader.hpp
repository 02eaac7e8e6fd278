#pragma once
// Reading the TOML files of a recorded machine (machine.toml, wmi.toml, net.toml): typed
// getters that refuse a wrong type or an unknown key with the file, the line and the column.

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qnl_platform::recorded {

struct TomlFailure {
  std::string text;
};

class TomlReader {
 public:
  explicit TomlReader(std::string_view file) : file_(file) {}

  [[noreturn]] void fail(const toml::node& at, const std::string& why) const {
    const auto& src = at.source().begin;
    throw TomlFailure{file_ + ":" + std::to_string(src.line) + ":" + std::to_string(src.column) + ": " + why};
  }
  // Refuses every key of `t` not in `known` ("unknown section" at the top, "unknown key" below).
  void only(const toml::table& t, std::string_view where, std::initializer_list<std::string_view> known) const {
    for (const auto& [k, v] : t) {
      if (std::find(known.begin(), known.end(), k.str()) != known.end()) continue;
      std::string list;
      for (auto n : known) list += (list.empty() ? "" : ", ") + std::string(n);
      std::string name = where.empty() ? std::string(k.str()) : std::string(where) + "." + std::string(k.str());
      fail(v, std::string(where.empty() ? "unknown section `" : "unknown key `") + name + "` (expected one of: " +
                  list + ")");
    }
  }
  std::string text(const toml::node& n, const std::string& name) const {
    if (!n.is_string()) fail(n, "`" + name + "` must be a string");
    return n.as_string()->get();
  }
  const toml::table& table(const toml::node& n, const std::string& name) const {
    if (!n.is_table()) fail(n, "`" + name + "` must be a table");
    return *n.as_table();
  }
  std::uint64_t number(const toml::node& n, const std::string& name, std::uint64_t max) const {
    if (!n.is_integer() || n.as_integer()->get() < 0 || static_cast<std::uint64_t>(n.as_integer()->get()) > max)
      fail(n, "`" + name + "` must be an integer from 0 to " + std::to_string(max));
    return static_cast<std::uint64_t>(n.as_integer()->get());
  }
  std::uint32_t u32(const toml::node& n, const std::string& name) const {
    return static_cast<std::uint32_t>(number(n, name, 0xFFFFFFFFu));
  }
  bool boolean(const toml::node& n, const std::string& name) const {
    if (!n.is_boolean()) fail(n, "`" + name + "` must be true or false");
    return n.as_boolean()->get();
  }
  const toml::array& tables(const toml::node& n, const std::string& name) const {
    if (!n.is_array_of_tables()) fail(n, "`" + name + "` must be an array of tables ([[" + name + "]])");
    return *n.as_array();
  }
  const toml::node& required(const toml::table& t, const toml::node& at, std::string_view key,
                             const std::string& what) const {
    const toml::node* n = t.get(key);
    if (!n) fail(at, what + " needs `" + std::string(key) + "`");
    return *n;
  }

 private:
  std::string file_;
};

// Parses `text` and hands its root table to `read`; a syntax error or a refusal becomes
// "<file>:<line>:<column>: <reason>".
template <class R, class F>
std::expected<R, std::string> read_toml_file(std::string_view text, std::string_view file_name, F read) {
  try {
    toml::table root = toml::parse(text, file_name);
    return read(root);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return std::unexpected(std::string(file_name) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                           ": " + std::string(e.description()));
  } catch (const TomlFailure& f) {
    return std::unexpected(f.text);
  }
}

}  // namespace qnl_platform::recorded
