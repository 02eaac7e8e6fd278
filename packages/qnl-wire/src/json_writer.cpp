#include "qnl_wire/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace qnl_wire {

namespace {
// 0: written as is; otherwise the escape letter, or 'u' for \u00xx.
constexpr char escape_for(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c < 0x20 ? 'u' : 0;
  }
}
}  // namespace

struct EscapeTable {
  char v[256];
  constexpr EscapeTable() : v{} {
    for (int c = 0; c < 256; ++c) v[c] = escape_for(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscapes;

void write_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char e = kEscapes.v[static_cast<unsigned char>(s[i])];
    if (!e) [[likely]] continue;
    out.append(s.data() + start, i - start);
    out += '\\';
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += e;
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void write_json_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  if (s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  char digits[32];
  int length = 0;
  for (char c : s.substr(0, epos))
    if (c != '.') digits[length++] = c;
  int e10 = 0;
  std::string_view es = s.substr(epos + 1);
  if (es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), e10);
  // digits d1..dn with value d1.d2..dn * 10^e10; kk = e10 + 1 (position of the decimal point).
  int k = e10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;
  if (0 <= k && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

void JsonWriter::indent() {
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (frames_.empty() || !frames_.back().array) return;
  Frame& f = frames_.back();
  if (f.has_entry) out_ += ',';
  if (style_ == Style::Pretty) indent();
  f.has_entry = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({false, false});
}

void JsonWriter::key(std::string_view k) {
  Frame& f = frames_.back();
  if (f.has_entry) out_ += ',';
  if (style_ == Style::Pretty) indent();
  f.has_entry = true;
  write_json_string(out_, k);
  out_ += ':';
  if (style_ == Style::Pretty) out_ += ' ';
}

void JsonWriter::end_object() {
  bool had = frames_.back().has_entry;
  frames_.pop_back();
  if (had && style_ == Style::Pretty) indent();
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true, false});
}

void JsonWriter::end_array() {
  bool had = frames_.back().has_entry;
  frames_.pop_back();
  if (had && style_ == Style::Pretty) indent();
  out_ += ']';
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::f64(double v) {
  before_value();
  write_json_f64(out_, v);
}

void JsonWriter::string(std::string_view v) {
  before_value();
  write_json_string(out_, v);
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: null(); break;
    case ValueKind::Bool: boolean(v.as_bool()); break;
    case ValueKind::U64: u64(v.as_u64()); break;
    case ValueKind::I64: i64(v.as_i64()); break;
    case ValueKind::F64: f64(v.as_f64()); break;
    case ValueKind::String: string(v.as_string()); break;
    case ValueKind::Seq:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case ValueKind::Map:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    default: break;  // a JSON value holds none of the other kinds
  }
}

std::string to_json_text(const JsonValue& v, JsonWriter::Style style) {
  std::string out;
  JsonWriter w(out, style);
  w.value(v);
  return out;
}

}  // namespace qnl_wire
