#include "qnl_error/diag_writer.hpp"

#include "qnl_error/utf8.hpp"

#include <cstdio>

#include <unicode/uchar.h>

namespace qnl_error {

namespace {

// Code points written as \u{..}: those that print nothing visible on their own (controls,
// format characters such as zero-width and bidirectional controls, separators other than the
// space, private-use, unassigned) and the combining marks that would attach to the character
// before them. Data inside a log line can thus neither break nor reorder it.
bool escaped(char32_t cp) {
  const UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    case U_SPACE_SEPARATOR: return cp != ' ';
    default: return false;
  }
}

void append_hex_escape(std::string& out, const char* form, std::uint32_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, form, static_cast<unsigned>(v));
  out += buf;
}

// One code point with the escapes shared by texts and characters; `quote` is the delimiter.
void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (escaped(c) || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    append_hex_escape(out, "\\u{%x}", c);
  } else {
    append_utf8(out, c);
  }
}

// The code point at `i` and its length in bytes; a length of 0 for a byte that does not start a
// well-formed sequence (overlong forms and surrogates included).
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, c = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, c = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3f);
  }
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {0, 0};
  return {c, len};
}

// Indents every line after the first by `spaces`.
std::string indent_lines(std::string_view s, std::size_t spaces) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    out += c;
    if (c == '\n') out.append(spaces, ' ');
  }
  return out;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, len] = decode_utf8(text, i);
    if (len == 0) {
      append_hex_escape(out, "\\x{%x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    append_escaped(out, c, '"');
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_quoted_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

void DiagWriter::nested(std::string_view rendered) {
  if (!expanded_ || depth_ == 0 || rendered.find('\n') == std::string_view::npos) {
    out_ += rendered;
  } else {
    out_ += indent_lines(rendered, static_cast<std::size_t>(depth_) * 4);
  }
}

void DiagWriter::uint(std::uint64_t v) {
  char buf[24];
  const char* form = hex_ == DiagHex::Lower ? "%llx" : hex_ == DiagHex::Upper ? "%llX" : "%llu";
  std::snprintf(buf, sizeof buf, form, static_cast<unsigned long long>(v));
  out_ += buf;
}

void DiagWriter::sint(std::int64_t v) {
  if (v < 0) out_ += '-';
  uint(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
}

void DiagWriter::newline_indent(int depth) {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth) * 4, ' ');
}

DiagWriter::Seq DiagWriter::record(std::string_view name) { return Seq(*this, Seq::Kind::Record, name); }
DiagWriter::Seq DiagWriter::tuple(std::string_view name) { return Seq(*this, Seq::Kind::Tuple, name); }
DiagWriter::Seq DiagWriter::list() { return Seq(*this, Seq::Kind::List, {}); }
DiagWriter::Seq DiagWriter::set() { return Seq(*this, Seq::Kind::Set, {}); }
DiagWriter::Seq DiagWriter::map() { return Seq(*this, Seq::Kind::Map, {}); }

void DiagWriter::Seq::begin_entry() {
  if (count_ == 0) {
    switch (kind_) {
      case Kind::Record: w_.raw(name_); w_.raw(w_.expanded_ ? " {" : " { "); break;
      case Kind::Tuple: w_.raw(name_); w_.raw("("); break;
      case Kind::List: w_.raw("["); break;
      case Kind::Set:
      case Kind::Map: w_.raw("{"); break;
    }
  }
  if (w_.expanded_) {
    w_.newline_indent(w_.depth_ + 1);
  } else if (count_ != 0) {
    w_.raw(", ");
  }
  ++w_.depth_;
}

void DiagWriter::Seq::end_entry() {
  --w_.depth_;
  if (w_.expanded_) w_.raw(",");
  ++count_;
}

void DiagWriter::Seq::finish() {
  if (count_ == 0) {
    switch (kind_) {
      case Kind::Record: w_.raw(name_); break;
      case Kind::Tuple: w_.raw(name_.empty() ? "()" : name_); break;
      case Kind::List: w_.raw("[]"); break;
      case Kind::Set:
      case Kind::Map: w_.raw("{}"); break;
    }
    return;
  }
  if (w_.expanded_) {
    w_.newline_indent(w_.depth_);
  } else if (kind_ == Kind::Record) {
    w_.raw(" ");
  } else if (kind_ == Kind::Tuple && name_.empty() && count_ == 1) {
    w_.raw(",");  // (x,): a nameless tuple of one value
  }
  switch (kind_) {
    case Kind::Record: w_.raw("}"); break;
    case Kind::Tuple: w_.raw(")"); break;
    case Kind::List: w_.raw("]"); break;
    case Kind::Set:
    case Kind::Map: w_.raw("}"); break;
  }
}

namespace {
// Error { context: "outer", source: ... } down the chain; the innermost message as quoted text.
void render_chain(DiagWriter& w, const std::vector<std::string>& chain, std::size_t i) {
  if (i + 1 >= chain.size()) {
    w.text(chain.empty() ? std::string() : chain[i]);
    return;
  }
  w.record("Error")
      .field_with("context",
                  [&](DiagWriter& d) {
                    d.raw("\"");
                    d.raw(chain[i]);
                    d.raw("\"");
                  })
      .field_with("source", [&](DiagWriter& d) { render_chain(d, chain, i + 1); })
      .finish();
}
}  // namespace

void render(DiagWriter& w, const Error& e) {
  if (w.expanded()) {
    render_chain(w, e.chain(), 0);
  } else {
    w.nested(e.report());
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace qnl_error
