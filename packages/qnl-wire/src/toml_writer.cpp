// TOML text of a record: the engine writes the record into a buffered value tree (keys in their
// order, integers signed or unsigned, floats as they are), and the tree is written as TOML in its
// own order (toml++'s printer would sort the keys). A table's entries are
// written `key = value` up to its trailing run of tables and non-empty arrays of tables, which
// become sections; so every key keeps its place.
#include <charconv>
#include <cmath>
#include <limits>

#include "qnl_wire/toml_document.hpp"

namespace qnl_wire {

namespace {

WireError out_of_range() { return custom_error("out-of-range value for u64 type"); }
WireError unsupported_none() { return custom_error("unsupported None value"); }

// Builds the buffered value of what the engine writes.
class TreeEmitter final : public Emitter {
 public:
  void null() override { put(Content()); }
  void boolean(bool v) override { put(Content(v)); }
  void u64(std::uint64_t v) override { put(Content(v)); }
  void i64(std::int64_t v) override { put(Content(v)); }
  void f64(double v) override { put(Content(v)); }
  void string(std::string_view v) override { put(Content(std::string(v))); }
  void begin_object() override { open_.push_back({Content(Content::Map{}), {}}); }
  void key(std::string_view k) override { open_.back().key.assign(k); }
  void end_object() override { close(); }
  void begin_array() override { open_.push_back({Content(Content::Seq{}), {}}); }
  void end_array() override { close(); }

  Content root;

 private:
  struct Open {
    Content value;
    std::string key;
  };
  void put(Content v) {
    if (open_.empty()) {
      root = std::move(v);
    } else if (open_.back().value.kind() == ValueKind::Map) {
      open_.back().value.as_map().emplace_back(std::move(open_.back().key), std::move(v));
    } else {
      open_.back().value.as_seq().push_back(std::move(v));
    }
  }
  void close() {
    Content done = std::move(open_.back().value);
    open_.pop_back();
    put(std::move(done));
  }
  std::vector<Open> open_;
};

bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Status quoted(std::string& out, std::string_view s) {
  if (!valid_utf8(s)) return fail(custom_error("string is not valid UTF-8"));
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return {};
}

Status key(std::string& out, std::string_view k) {
  if (bare_key(k)) {
    out += k;
    return {};
  }
  return quoted(out, k);
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  std::string s(b, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool is_table(const Content& v) { return v.kind() == ValueKind::Map; }

bool is_table_array(const Content& v) {
  if (v.kind() != ValueKind::Seq || v.as_seq().empty()) return false;
  for (const auto& e : v.as_seq())
    if (!is_table(e)) return false;
  return true;
}

Status inline_value(std::string& out, const Content& v) {
  switch (v.kind()) {
    case ValueKind::Null: return fail(unsupported_none());
    case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; return {};
    case ValueKind::U64:
      if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(out_of_range());
      out += std::to_string(v.as_u64());
      return {};
    case ValueKind::I64: out += std::to_string(v.as_i64()); return {};
    case ValueKind::F64: out += float_text(v.as_f64()); return {};
    case ValueKind::String: return quoted(out, v.as_string());
    case ValueKind::Seq: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_seq()) {
        if (!first) out += ", ";
        first = false;
        if (auto s = inline_value(out, e); !s) return s;
      }
      out += ']';
      return {};
    }
    case ValueKind::Map: {
      bool first = true;
      out += '{';
      for (const auto& [k, e] : v.as_map()) {
        if (e.is_null()) continue;
        out += first ? " " : ", ";
        first = false;
        if (auto s = key(out, k); !s) return s;
        out += " = ";
        if (auto s = inline_value(out, e); !s) return s;
      }
      out += first ? "}" : " }";
      return {};
    }
    // The kinds only code puts in a buffered value: numbers and characters as such, Some and
    // Newtype as what they hold, bytes as an array of integers.
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: out += std::to_string(v.as_unsigned()); return {};
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: out += std::to_string(v.as_signed()); return {};
    case ValueKind::F32: out += float_text(v.as_f32()); return {};
    case ValueKind::Char: {
      std::string c;
      append_utf8(c, v.as_char());
      return quoted(out, c);
    }
    case ValueKind::None: return fail(unsupported_none());
    case ValueKind::Some:
    case ValueKind::Newtype: return inline_value(out, v.inner());
    case ValueKind::Bytes: {
      out += '[';
      for (std::size_t i = 0; i < v.as_bytes().size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v.as_bytes()[i]);
      }
      out += ']';
      return {};
    }
    case ValueKind::KeyedMap: return fail(custom_error("map key was not a string"));
  }
  return {};
}

void header(std::string& out, const std::string& path, bool array) {
  if (!out.empty()) out += '\n';
  out += array ? "[[" : "[";
  out += path;
  out += array ? "]]\n" : "]\n";
}

Status table_section(std::string& out, const Content::Map& entries, const std::string& path);

// Writes the entries of a table whose header (if any) is written.
Status table_body(std::string& out, const Content::Map& entries, const std::string& path) {
  // An absent optional member leaves its key out.
  std::vector<const Content::Entry*> present;
  for (const auto& m : entries)
    if (!m.second.is_null()) present.push_back(&m);
  std::size_t split = present.size();
  while (split > 0) {
    const Content& v = present[split - 1]->second;
    if (!is_table(v) && !is_table_array(v)) break;
    --split;
  }
  for (std::size_t i = 0; i < split; ++i) {
    if (auto s = key(out, present[i]->first); !s) return s;
    out += " = ";
    if (auto s = inline_value(out, present[i]->second); !s) return s;
    out += '\n';
  }
  for (std::size_t i = split; i < present.size(); ++i) {
    std::string sub = path;
    if (!sub.empty()) sub += '.';
    if (auto s = key(sub, present[i]->first); !s) return s;
    const Content& v = present[i]->second;
    if (is_table(v)) {
      if (auto s = table_section(out, v.as_map(), sub); !s) return s;
    } else {
      for (const auto& e : v.as_seq()) {
        header(out, sub, true);
        if (auto s = table_body(out, e.as_map(), sub); !s) return s;
      }
    }
  }
  return {};
}

// A table of its own: its header, unless it holds nothing but sections of its own (they create it).
Status table_section(std::string& out, const Content::Map& entries, const std::string& path) {
  bool only_sections = false;
  for (const auto& [k, v] : entries) {
    if (v.is_null()) continue;
    if (!is_table(v) && !is_table_array(v)) {
      only_sections = false;
      break;
    }
    only_sections = true;
  }
  if (!only_sections) header(out, path, false);
  return table_body(out, entries, path);
}

}  // namespace

Result<std::string> write_toml(const TypeOps& ops, const void* in) {
  TreeEmitter tree;
  ops.serialize(tree, in);
  if (tree.failure()) return fail(custom_error(*tree.failure()));
  if (!is_table(tree.root)) return fail(custom_error("a TOML document must be a table"));
  std::string out;
  if (auto s = table_body(out, tree.root.as_map(), ""); !s) return fail(std::move(s.error()));
  return out;
}

}  // namespace qnl_wire
