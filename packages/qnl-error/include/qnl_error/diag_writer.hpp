#pragma once
// The one writer of diagnostic forms: the developer-facing rendering of a value's structure (its
// type or variant name and its fields), in a one-line form or an expanded multi-line form,
// optionally with integers in hexadecimal. Types opt in with an overload
// `void render(qnl_error::DiagWriter&, const T&)` found by argument-dependent lookup, or with a
// member `debug_string(bool expanded)`.
//
//   Name { a: 1, b: [1, 2] }   record            Name(x, y)   tuple      (x,)  nameless pair of one
//   [1, 2]  {a, b}  {k: v}     list, set, map    None / Some(x)          optional
//   "te\"xt"  'c'              quoted, escaped   ***SECRET***            secret material
//
// Expanded: after "(", "{" or "[" each entry stands on a line of its own, indented four spaces
// deeper than its owner and followed by ","; the closing bracket returns to the owner's
// indentation. A form without entries stays on one line ("[]", a bare name).
//
//   qnl_error::DiagWriter w(/*expanded=*/false);
//   w.record("VersionConflict").field("expected", 3u).field("actual", 4u).finish();
//   w.str();  // VersionConflict { expected: 3, actual: 4 }

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_error/error.hpp"

namespace qnl_error {

enum class DiagHex : std::uint8_t { None, Lower, Upper };

// Texts render with `debug_quoted` (error.hpp): \" \\ \t \r \n \0, and \u{hex} for any other
// control character or character that is not printable (C0 and C1 controls, DEL, line and
// paragraph separators, zero-width characters, bidirectional controls); a byte that is not UTF-8
// shows as \x{hex}. Data inside a log line can neither break nor reorder it.
// One character in single quotes, by the same escapes except that ' is escaped and " is not.
std::string debug_quoted_char(char32_t c);

class DiagWriter {
 public:
  class Seq;

  explicit DiagWriter(bool expanded = false, DiagHex hex = DiagHex::None) : expanded_(expanded), hex_(hex) {}

  bool expanded() const { return expanded_; }
  DiagHex hex() const { return hex_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

  void raw(std::string_view s) { out_ += s; }
  // A form rendered elsewhere with this writer's expanded flag, at the depth of zero: its further
  // lines are indented to the current depth.
  void nested(std::string_view rendered);
  void text(std::string_view s) { out_ += debug_quoted(s); }
  void character(char32_t c) { out_ += debug_quoted_char(c); }
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void secret() { raw("***SECRET***"); }

  // Builders: call entry/field for each value, then finish().
  Seq record(std::string_view name);  // Name { f: v, ... }; no fields: Name
  Seq tuple(std::string_view name);   // Name(v, ...); no values: Name; nameless: (v, w) or (v,)
  Seq list();                         // [v, ...]
  Seq set();                          // {v, ...}
  Seq map();                          // {k: v, ...}

 private:
  friend class Seq;
  void newline_indent(int depth);
  std::string out_;
  bool expanded_;
  DiagHex hex_;
  int depth_ = 0;
};

class DiagWriter::Seq {
 public:
  enum class Kind : std::uint8_t { Record, Tuple, List, Set, Map };
  Seq(DiagWriter& w, Kind kind, std::string_view name) : w_(w), kind_(kind), name_(name) {}

  template <class F>
  Seq& entry_with(F&& write) {
    begin_entry();
    write(w_);
    end_entry();
    return *this;
  }
  template <class F>
  Seq& field_with(std::string_view name, F&& write) {
    begin_entry();
    w_.raw(name);
    w_.raw(": ");
    write(w_);
    end_entry();
    return *this;
  }
  template <class T>
  Seq& entry(const T& v);
  template <class T>
  Seq& field(std::string_view name, const T& v);
  // A map entry: the key's form, ": ", the value's form.
  template <class K, class V>
  Seq& pair(const K& key, const V& value);
  void finish();

 private:
  void begin_entry();
  void end_entry();
  DiagWriter& w_;
  Kind kind_;
  std::string_view name_;
  std::size_t count_ = 0;
};

// ---- plain values
inline void render(DiagWriter& w, std::uint64_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::uint32_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::uint16_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::uint8_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::int64_t v) { w.sint(v); }
inline void render(DiagWriter& w, std::int32_t v) { w.sint(v); }
inline void render(DiagWriter& w, std::int16_t v) { w.sint(v); }
inline void render(DiagWriter& w, bool v) { w.boolean(v); }
inline void render(DiagWriter& w, char32_t v) { w.character(v); }
inline void render(DiagWriter& w, const std::string& v) { w.text(v); }
inline void render(DiagWriter& w, std::string_view v) { w.text(v); }
inline void render(DiagWriter& w, const char* v) { w.text(v); }
// A general error value. One-line: its message, then "\n\nCaused by:" and the causes (four
// spaces before a single cause, "    0: " numbering for several). Expanded:
// Error { context: "outer", source: ... } down the chain, the innermost message quoted.
void render(DiagWriter& w, const Error& e);

// A type with its own `debug_string(bool expanded)`.
template <class T>
  requires requires(const T& v) {
    { v.debug_string(true) } -> std::convertible_to<std::string>;
  }
void render(DiagWriter& w, const T& v) {
  w.nested(v.debug_string(w.expanded()));
}

template <class T>
void render(DiagWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.tuple("Some").entry(*v).finish();
}
// A held value renders as the value itself.
template <class T>
void render(DiagWriter& w, const std::unique_ptr<T>& v) {
  render(w, *v);
}
template <class T>
void render(DiagWriter& w, const std::shared_ptr<T>& v) {
  render(w, *v);
}
template <class T, class A>
void render(DiagWriter& w, const std::vector<T, A>& v) {
  auto s = w.list();
  for (const auto& x : v) s.entry(x);
  s.finish();
}
template <class T, class C, class A>
void render(DiagWriter& w, const std::set<T, C, A>& v) {
  auto s = w.set();
  for (const auto& x : v) s.entry(x);
  s.finish();
}
template <class K, class V, class C, class A>
void render(DiagWriter& w, const std::map<K, V, C, A>& v) {
  auto s = w.map();
  for (const auto& [k, x] : v) s.pair(k, x);
  s.finish();
}
template <class A, class B>
void render(DiagWriter& w, const std::pair<A, B>& v) {
  w.tuple("").entry(v.first).entry(v.second).finish();
}

template <class T>
DiagWriter::Seq& DiagWriter::Seq::entry(const T& v) {
  return entry_with([&](DiagWriter& w) { render(w, v); });
}
template <class T>
DiagWriter::Seq& DiagWriter::Seq::field(std::string_view name, const T& v) {
  return field_with(name, [&](DiagWriter& w) { render(w, v); });
}
template <class K, class V>
DiagWriter::Seq& DiagWriter::Seq::pair(const K& key, const V& value) {
  return entry_with([&](DiagWriter& w) {
    render(w, key);
    w.raw(": ");
    render(w, value);
  });
}

// The diagnostic form of `v` as a string.
template <class T>
std::string diagnostic(const T& v, bool expanded = false, DiagHex hex = DiagHex::None) {
  DiagWriter w(expanded, hex);
  render(w, v);
  return w.take();
}

}  // namespace qnl_error
