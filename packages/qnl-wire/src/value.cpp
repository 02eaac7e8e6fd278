#include "qnl_wire/value.hpp"

#include <cmath>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qnl_wire {

// ---------------------------------------------------------------- the kinds only code makes

struct Content::ExtraValue {
  std::uint64_t u = 0;  // U8, U16, U32
  std::int64_t i = 0;   // I8, I16, I32
  float f = 0;          // F32
  char32_t c = 0;       // Char
  std::vector<std::uint8_t> bytes;
  std::vector<Content> inner;  // Some, Newtype: one element
  KeyedMap map;
  friend bool operator==(const ExtraValue&, const ExtraValue&) = default;
};

Content::Extra::Extra(ValueKind k) : kind(k), p(new ExtraValue) {}
Content::Extra::Extra(const Extra& o) : kind(o.kind), p(o.p ? new ExtraValue(*o.p) : nullptr) {}
Content::Extra& Content::Extra::operator=(const Extra& o) {
  if (this != &o) {
    ExtraValue* copy = o.p ? new ExtraValue(*o.p) : nullptr;
    delete p;
    p = copy;
    kind = o.kind;
  }
  return *this;
}
Content::Extra& Content::Extra::operator=(Extra&& o) noexcept {
  if (this != &o) {
    delete p;
    p = o.p;
    kind = o.kind;
    o.p = nullptr;
  }
  return *this;
}
Content::Extra::~Extra() { delete p; }
bool Content::Extra::operator==(const Extra& o) const {
  if (kind != o.kind) return false;
  if (!p || !o.p) return p == o.p;
  return *p == *o.p;
}

Content::ExtraValue& Content::extra(ValueKind k) {
  auto* e = std::get_if<kExtra>(&v_);
  if (!e || e->kind != k || !e->p) throw std::bad_variant_access();
  return *e->p;
}
const Content::ExtraValue& Content::extra(ValueKind k) const { return const_cast<Content*>(this)->extra(k); }

Content Content::u8(std::uint8_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::U8).p->u = v;
  return c;
}
Content Content::u16(std::uint16_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::U16).p->u = v;
  return c;
}
Content Content::u32(std::uint32_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::U32).p->u = v;
  return c;
}
Content Content::i8(std::int8_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::I8).p->i = v;
  return c;
}
Content Content::i16(std::int16_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::I16).p->i = v;
  return c;
}
Content Content::i32(std::int32_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::I32).p->i = v;
  return c;
}
Content Content::f32(float v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::F32).p->f = v;
  return c;
}
Content Content::character(char32_t v) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::Char).p->c = v;
  return c;
}
Content Content::bytes(std::vector<std::uint8_t> b) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::Bytes).p->bytes = std::move(b);
  return c;
}
Content Content::none() {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::None);
  return c;
}
Content Content::some(Content inner) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::Some).p->inner.push_back(std::move(inner));
  return c;
}
Content Content::newtype(Content inner) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::Newtype).p->inner.push_back(std::move(inner));
  return c;
}
Content Content::keyed_map(KeyedMap entries) {
  Content c;
  c.v_.emplace<kExtra>(ValueKind::KeyedMap).p->map = std::move(entries);
  return c;
}

std::uint64_t Content::as_unsigned() const {
  switch (kind()) {
    case ValueKind::U64: return as_u64();
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: return std::get<kExtra>(v_).p->u;
    default: throw std::bad_variant_access();
  }
}
std::int64_t Content::as_signed() const {
  switch (kind()) {
    case ValueKind::I64: return as_i64();
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: return std::get<kExtra>(v_).p->i;
    default: throw std::bad_variant_access();
  }
}
float Content::as_f32() const { return extra(ValueKind::F32).f; }
char32_t Content::as_char() const { return extra(ValueKind::Char).c; }
const std::vector<std::uint8_t>& Content::as_bytes() const { return extra(ValueKind::Bytes).bytes; }
std::vector<std::uint8_t>& Content::as_bytes() { return extra(ValueKind::Bytes).bytes; }
const Content& Content::inner() const { return const_cast<Content*>(this)->inner(); }
Content& Content::inner() {
  auto* e = std::get_if<kExtra>(&v_);
  if (!e || !e->p || (e->kind != ValueKind::Some && e->kind != ValueKind::Newtype)) throw std::bad_variant_access();
  return e->p->inner.front();
}
const Content::KeyedMap& Content::as_keyed_map() const { return extra(ValueKind::KeyedMap).map; }
Content::KeyedMap& Content::as_keyed_map() { return extra(ValueKind::KeyedMap).map; }

// ---------------------------------------------------------------- JsonValue

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

void JsonValue::insert(std::string key, JsonValue v) {
  auto& obj = as_object();
  for (auto& [k, old] : obj) {
    if (k == key) {
      old = std::move(v);
      return;
    }
  }
  obj.emplace_back(std::move(key), std::move(v));
}

namespace {
// The text a map key of any kind stands for in a JSON object (keys that are not text are rare:
// only code builds them).
std::string key_text_of(const Content& k) {
  switch (k.kind()) {
    case ValueKind::String: return k.as_string();
    case ValueKind::Bool: return k.as_bool() ? "true" : "false";
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32:
    case ValueKind::U64: return std::to_string(k.as_unsigned());
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32:
    case ValueKind::I64: return std::to_string(k.as_signed());
    case ValueKind::Char: {
      std::string s;
      append_utf8(s, k.as_char());
      return s;
    }
    case ValueKind::Some:
    case ValueKind::Newtype: return key_text_of(k.inner());
    default: return to_json_text(k, JsonWriter::Style::Compact);
  }
}
}  // namespace

JsonValue to_json_value(const Content& c) {
  switch (c.kind()) {
    case ValueKind::Null:
    case ValueKind::None: return JsonValue();
    case ValueKind::Bool: return JsonValue(c.as_bool());
    case ValueKind::U64:
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: return JsonValue(c.as_unsigned());
    case ValueKind::I64:
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: {
      std::int64_t v = c.as_signed();
      return v < 0 ? JsonValue(v) : JsonValue(static_cast<std::uint64_t>(v));
    }
    case ValueKind::F64: return JsonValue(c.as_f64());
    case ValueKind::F32: {
      double v = c.as_f32();
      return std::isfinite(v) ? JsonValue(v) : JsonValue();
    }
    case ValueKind::String: return JsonValue(c.as_string());
    case ValueKind::Char: {
      std::string s;
      append_utf8(s, c.as_char());
      return JsonValue(std::move(s));
    }
    case ValueKind::Bytes: {
      JsonValue::Array a;
      for (auto b : c.as_bytes()) a.emplace_back(static_cast<std::uint64_t>(b));
      return JsonValue(std::move(a));
    }
    case ValueKind::Some:
    case ValueKind::Newtype: return to_json_value(c.inner());
    case ValueKind::Seq: {
      JsonValue::Array a;
      a.reserve(c.as_seq().size());
      for (const auto& e : c.as_seq()) a.push_back(to_json_value(e));
      return JsonValue(std::move(a));
    }
    case ValueKind::Map: {
      JsonValue o = JsonValue::object();
      for (const auto& [k, v] : c.as_map()) o.insert(k, to_json_value(v));
      return o;
    }
    case ValueKind::KeyedMap: {
      JsonValue o = JsonValue::object();
      for (const auto& [k, v] : c.as_keyed_map()) o.insert(key_text_of(k), to_json_value(v));
      return o;
    }
  }
  return JsonValue();
}

Content to_content(const JsonValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return Content();
    case ValueKind::Bool: return Content(v.as_bool());
    case ValueKind::U64: return Content(v.as_u64());
    case ValueKind::I64: return Content(v.as_i64());
    case ValueKind::F64: return Content(v.as_f64());
    case ValueKind::String: return Content(v.as_string());
    case ValueKind::Seq: {
      Content::Seq s;
      s.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) s.push_back(to_content(e));
      return Content(std::move(s));
    }
    case ValueKind::Map: {
      Content::Map m;
      m.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) m.emplace_back(k, to_content(e));
      return Content(std::move(m));
    }
    default: break;  // a JSON value holds none of the other kinds
  }
  return Content();
}

}  // namespace qnl_wire
