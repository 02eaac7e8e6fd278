// S path, direct steps: the built-in scalars, lists and optionals read straight off the reader,
// without the visitor and seed calls of the general machinery. Each step gives the same value,
// the same error text and the same position as the general one (de_json.cpp with the built-in
// codecs' visitors in engine.cpp); anything it does not know goes to the general one.
#include <limits>
#include <typeinfo>

#include "de_internal.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_wire::detail {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

// The built-in codecs in DirectKind order (from String on).
struct BuiltinOps {
  const TypeOps* ops[14];
};

const BuiltinOps& builtins() {
  static const BuiltinOps b{
      &Codec<std::string>::ops(),   &Codec<bool>::ops(),          &Codec<std::uint8_t>::ops(),
      &Codec<std::uint16_t>::ops(), &Codec<std::uint32_t>::ops(), &Codec<std::uint64_t>::ops(),
      &UsizeCodec::ops(),           &Codec<std::int8_t>::ops(),   &Codec<std::int16_t>::ops(),
      &Codec<std::int32_t>::ops(),  &Codec<std::int64_t>::ops(),  &Codec<double>::ops(),
      &Codec<float>::ops(),         &Codec<JsonValue>::ops()};
  return b;
}

Status read_string(JsonReader& r, std::string& out) {
  int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  if (p != '"') return fail(r.peek_invalid_type("a string"));
  r.eat();
  auto s = r.parse_str();
  if (!s) return fail(std::move(s.error()));
  out.assign(*s);
  return {};
}

Status read_bool(JsonReader& r, bool& out) {
  int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  if (p == 't') {
    r.eat();
    if (auto e = r.parse_ident("rue"); !e) return e;
    out = true;
    return {};
  }
  if (p == 'f') {
    r.eat();
    if (auto e = r.parse_ident("alse"); !e) return e;
    out = false;
    return {};
  }
  return fail(r.peek_invalid_type("a boolean"));
}

// A number token (the general path's deserialize_number up to the visit).
Result<Number> read_number(JsonReader& r, std::string_view expecting) {
  int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  if (p == '-' || (p >= '0' && p <= '9')) return r.parse_number();
  return fail(r.peek_invalid_type(expecting));
}

template <class I>
Status read_int(JsonReader& r, void* out, std::string_view name) {
  auto n = read_number(r, name);
  if (!n) return fail(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::U64:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return fail(r.fix_position(invalid_value(found_unsigned(n->u), name)));
      *static_cast<I*>(out) = static_cast<I>(n->u);
      return {};
    case Number::Kind::I64: {
      const std::int64_t v = n->i;
      if constexpr (std::is_unsigned_v<I>) {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max())
          return fail(r.fix_position(invalid_value(found_signed(v), name)));
      } else {
        if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
          return fail(r.fix_position(invalid_value(found_signed(v), name)));
      }
      *static_cast<I*>(out) = static_cast<I>(v);
      return {};
    }
    case Number::Kind::F64: return fail(r.fix_position(invalid_type(found_float(n->f), name)));
  }
  return {};
}

template <class F>
Status read_float(JsonReader& r, void* out, std::string_view name) {
  auto n = read_number(r, name);
  if (!n) return fail(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::U64: *static_cast<F*>(out) = static_cast<F>(n->u); break;
    case Number::Kind::I64: *static_cast<F*>(out) = static_cast<F>(n->i); break;
    case Number::Kind::F64: *static_cast<F*>(out) = static_cast<F>(n->f); break;
  }
  return {};
}

}  // namespace

JsonDeserializer* as_json_text(Deserializer& d) {
  // Object keys are read through a deserializer of their own that also reports the S path.
  if (d.path() != ReadPath::Stream || typeid(d) != typeid(JsonDeserializer)) return nullptr;
  return static_cast<JsonDeserializer*>(&d);
}

DirectKind direct_kind(const TypeOps& ops) {
  const auto& b = builtins();
  for (std::size_t i = 0; i < std::size(b.ops); ++i) {
    if (b.ops[i] == &ops) return static_cast<DirectKind>(i + 1);
  }
  return DirectKind::General;
}

Status read_direct(JsonDeserializer& d, DirectKind kind, const TypeOps& ops, void* out) {
  JsonReader& r = d.reader();
  switch (kind) {
    case DirectKind::General: return ops.deserialize(d, out);
    case DirectKind::String: return read_string(r, *static_cast<std::string*>(out));
    case DirectKind::Bool: return read_bool(r, *static_cast<bool*>(out));
    case DirectKind::U8: return read_int<std::uint8_t>(r, out, "u8");
    case DirectKind::U16: return read_int<std::uint16_t>(r, out, "u16");
    case DirectKind::U32: return read_int<std::uint32_t>(r, out, "u32");
    case DirectKind::U64: return read_int<std::uint64_t>(r, out, "u64");
    case DirectKind::Usize: return read_int<std::uint64_t>(r, out, "usize");
    case DirectKind::I8: return read_int<std::int8_t>(r, out, "i8");
    case DirectKind::I16: return read_int<std::int16_t>(r, out, "i16");
    case DirectKind::I32: return read_int<std::int32_t>(r, out, "i32");
    case DirectKind::I64: return read_int<std::int64_t>(r, out, "i64");
    case DirectKind::F64: return read_float<double>(r, out, "f64");
    case DirectKind::F32: return read_float<float>(r, out, "f32");
    case DirectKind::Json: {
      // The tree reader builds what the general path's JsonValue visitor builds, with the same
      // texts and positions.
      auto v = r.parse_value();
      if (!v) return fail(std::move(v.error()));
      *static_cast<JsonValue*>(out) = std::move(*v);
      return {};
    }
  }
  return ops.deserialize(d, out);
}

Status read_list_direct(JsonDeserializer& d, const TypeOps& inner, void* out, void* (*push)(void*)) {
  JsonReader& r = d.reader();
  int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  if (p != '[') return fail(r.peek_invalid_type("a sequence"));
  if (auto e = r.enter(); !e) return e;
  r.eat();
  const DirectKind kind = direct_kind(inner);
  Status ret;
  bool first = true;
  while (true) {
    auto more = r.has_next_element(first);
    if (!more) {
      ret = fail(std::move(more.error()));
      break;
    }
    if (!*more) break;
    if (auto s = read_direct(d, kind, inner, push(out)); !s) {
      ret = std::move(s);
      break;
    }
  }
  r.leave();
  auto end = r.end_seq();
  const Status& s = !ret ? ret : end;
  if (!s) return fail(r.fix_position(s.error()));
  return {};
}

Status read_option_direct(JsonDeserializer& d, const TypeOps& inner, void* out, void* (*emplace)(void*),
                          void (*reset)(void*)) {
  JsonReader& r = d.reader();
  if (r.parse_whitespace() == 'n') {
    r.eat();
    if (auto e = r.parse_ident("ull"); !e) return e;
    reset(out);
    return {};
  }
  return read_direct(d, direct_kind(inner), inner, emplace(out));
}

}  // namespace qnl_wire::detail
