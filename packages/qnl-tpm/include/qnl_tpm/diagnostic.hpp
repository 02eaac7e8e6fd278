#pragma once
// Diagnostic text forms: the developer-facing rendering of a value's structure (its type or
// variant name and its fields), in a one-line form or an expanded multi-line form, optionally with
// integers in hexadecimal. Types opt in with an overload `void render(DiagWriter&, const T&)`
// found by argument-dependent lookup. Texts and general errors take the shared forms of
// qnl_error/diagnostic.hpp.
//
//   Name { a: 1, b: [1, 2] }        record        Name(x, y)     tuple
//   [1, 2]  {a, b}                  list, set     None / Some(x) optional
//   "text"                          quoted, escaped

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnl_error {
class Error;
}

namespace foundation {
class SecretBytes;
}

namespace qnl_tpm {

using foundation::SecretBytes;

enum class DiagHex : std::uint8_t { None, Lower, Upper };

class DiagWriter {
 public:
  class Seq;

  explicit DiagWriter(bool expanded = false, DiagHex hex = DiagHex::None)
      : expanded_(expanded), hex_(hex) {}

  bool expanded() const { return expanded_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

  void raw(std::string_view s) { out_ += s; }
  void text(std::string_view s);  // in double quotes, with escapes
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void boolean(bool v) { raw(v ? "true" : "false"); }
  void secret() { raw("***SECRET***"); }

  // Builders: call entry/field for each value, then finish().
  Seq record(std::string_view name);  // Name { f: v, ... }; no fields: Name
  Seq tuple(std::string_view name);   // Name(v, ...); no values: Name
  Seq list();                         // [v, ...]
  Seq set();                          // {v, ...}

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
  enum class Kind : std::uint8_t { Record, Tuple, List, Set };
  Seq(DiagWriter& w, Kind kind, std::string_view name) : w_(w), kind_(kind), name_(name) {}

  template <class F>
  Seq& entry_with(F&& write) {
    begin_entry(nullptr);
    write(w_);
    end_entry();
    return *this;
  }
  template <class F>
  Seq& field_with(std::string_view name, F&& write) {
    begin_entry(&name);
    write(w_);
    end_entry();
    return *this;
  }
  template <class T>
  Seq& entry(const T& v);
  template <class T>
  Seq& field(std::string_view name, const T& v);
  void finish();

 private:
  void begin_entry(const std::string_view* field_name);
  void end_entry();
  DiagWriter& w_;
  Kind kind_;
  std::string_view name_;
  std::size_t count_ = 0;
};

// Plain values.
void render(DiagWriter& w, std::uint64_t v);
inline void render(DiagWriter& w, std::uint32_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::uint16_t v) { w.uint(v); }
inline void render(DiagWriter& w, std::uint8_t v) { w.uint(v); }
inline void render(DiagWriter& w, bool v) { w.boolean(v); }
inline void render(DiagWriter& w, const std::string& v) { w.text(v); }
inline void render(DiagWriter& w, std::string_view v) { w.text(v); }
void render(DiagWriter& w, const SecretBytes& v);
// A general error value: its message, then "\n\nCaused by:" and the causes.
void render(DiagWriter& w, const qnl_error::Error& e);

template <class T>
void render(DiagWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.tuple("Some").entry(*v).finish();
}

template <class T>
void render(DiagWriter& w, const std::vector<T>& v) {
  auto s = w.list();
  for (const auto& x : v) s.entry(x);
  s.finish();
}

template <class T>
void render(DiagWriter& w, const std::set<T>& v) {
  auto s = w.set();
  for (const auto& x : v) s.entry(x);
  s.finish();
}

template <class T>
DiagWriter::Seq& DiagWriter::Seq::entry(const T& v) {
  return entry_with([&](DiagWriter& w) { render(w, v); });
}

template <class T>
DiagWriter::Seq& DiagWriter::Seq::field(std::string_view name, const T& v) {
  return field_with(name, [&](DiagWriter& w) { render(w, v); });
}

// The diagnostic form of `v` as a string.
template <class T>
std::string diagnostic(const T& v, bool expanded = false, DiagHex hex = DiagHex::None) {
  DiagWriter w(expanded, hex);
  render(w, v);
  return w.take();
}

}  // namespace qnl_tpm
