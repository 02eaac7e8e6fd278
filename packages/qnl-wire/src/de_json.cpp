// S path: reading straight from JSON text.
#include <cstdint>

#include "de_internal.hpp"

namespace qnl_wire::detail {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

class UnitVisitor final : public Visitor {
 public:
  std::string expecting() const override { return "unit"; }
  Status visit_unit() override { return {}; }
};

class SeqAccessImpl final : public SeqAccess {
 public:
  explicit SeqAccessImpl(JsonDeserializer& d) : d_(d) {}
  Result<bool> next_element(Seed& seed) override {
    auto more = d_.reader().has_next_element(first_);
    if (!more || !*more) return more;
    if (auto s = seed.deserialize(d_); !s) return fail(s.error());
    return true;
  }

 private:
  JsonDeserializer& d_;
  bool first_ = true;
};

// The deserializer of an object key: keys are strings.
class MapKeyDeserializer final : public Deserializer {
 public:
  explicit MapKeyDeserializer(JsonDeserializer& d) : d_(d) {}
  ReadPath path() const override { return ReadPath::Stream; }
  Status deserialize_any(Visitor& v) override {
    auto& r = d_.reader();
    r.eat();
    auto s = r.parse_str();
    if (!s) return fail(s.error());
    return v.visit_str(*s);
  }
  Status deserialize_bool(Visitor& v) override { return deserialize_any(v); }
  // Integer keys stand in quotes; a key that is no integer is handed over as the string it is.
  Status deserialize_integer(Visitor& v) override {
    auto& r = d_.reader();
    r.eat();
    auto s = r.parse_str();
    if (!s) return fail(s.error());
    std::string_view t = *s;
    if (!t.empty() && t.size() <= 20) {
      bool neg = t[0] == '-';
      std::string_view digits = neg || t[0] == '+' ? t.substr(1) : t;
      bool all = !digits.empty();
      for (char c : digits) all &= c >= '0' && c <= '9';
      if (all) {
        JsonReader num(digits);
        auto n = num.parse_number();
        if (n && n->kind == Number::Kind::U64) {
          if (!neg) return v.visit_u64(n->u);
          if (n->u <= static_cast<std::uint64_t>(INT64_MAX) + 1)
            return v.visit_i64(n->u == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                                   : -static_cast<std::int64_t>(n->u));
        }
      }
    }
    return v.visit_str(t);
  }
  Status deserialize_float(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_str(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_option(Visitor& v) override { return v.visit_some(*this); }
  Status deserialize_unit(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_unit_struct(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_seq(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_map(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_struct(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_enum(Visitor& v) override { return d_.deserialize_enum(v); }
  Status deserialize_identifier(Visitor& v) override { return deserialize_any(v); }
  Status deserialize_ignored_any() override {
    auto& r = d_.reader();
    r.eat();
    return r.ignore_str();
  }
  Status buffer(Content& out) override {
    auto& r = d_.reader();
    r.eat();
    auto s = r.parse_str();
    if (!s) return fail(s.error());
    out = Content(std::string(*s));
    return {};
  }

 private:
  JsonDeserializer& d_;
};

class MapAccessImpl final : public MapAccess {
 public:
  explicit MapAccessImpl(JsonDeserializer& d) : d_(d) {}
  Result<bool> next_key(Seed& seed) override {
    auto more = d_.reader().has_next_key(first_);
    if (!more || !*more) return more;
    MapKeyDeserializer k(d_);
    if (auto s = seed.deserialize(k); !s) return fail(s.error());
    return true;
  }
  Status next_value(Seed& seed) override {
    if (auto c = d_.reader().parse_object_colon(); !c) return c;
    return seed.deserialize(d_);
  }

 private:
  JsonDeserializer& d_;
  bool first_ = true;
};

// {"variant": content}
class ObjectVariantAccess final : public EnumAccess, public VariantAccess {
 public:
  explicit ObjectVariantAccess(JsonDeserializer& d) : d_(d) {}
  Result<VariantAccess*> variant(Seed& id) override {
    if (auto s = id.deserialize(d_); !s) return fail(s.error());
    if (auto c = d_.reader().parse_object_colon(); !c) return fail(c.error());
    return static_cast<VariantAccess*>(this);
  }
  Status unit_variant() override {
    UnitVisitor u;
    return d_.deserialize_unit(u);
  }
  Status newtype_variant(Seed& seed) override { return seed.deserialize(d_); }
  Status tuple_variant(Visitor& v) override { return d_.deserialize_seq(v); }
  Status struct_variant(Visitor& v) override { return d_.deserialize_struct(v); }

 private:
  JsonDeserializer& d_;
};

// "variant"
class StringVariantAccess final : public EnumAccess, public VariantAccess {
 public:
  explicit StringVariantAccess(JsonDeserializer& d) : d_(d) {}
  Result<VariantAccess*> variant(Seed& id) override {
    if (auto s = id.deserialize(d_); !s) return fail(s.error());
    return static_cast<VariantAccess*>(this);
  }
  Status unit_variant() override { return {}; }
  Status newtype_variant(Seed&) override { return fail(invalid_type(found_unit_variant, "newtype variant")); }
  Status tuple_variant(Visitor&) override { return fail(invalid_type(found_unit_variant, "tuple variant")); }
  Status struct_variant(Visitor&) override { return fail(invalid_type(found_unit_variant, "struct variant")); }

 private:
  JsonDeserializer& d_;
};

}  // namespace

Status JsonDeserializer::visit_number(const Number& n, Visitor& v) {
  switch (n.kind) {
    case Number::Kind::U64: return v.visit_u64(n.u);
    case Number::Kind::I64: return v.visit_i64(n.i);
    case Number::Kind::F64: return v.visit_f64(n.f);
  }
  return {};
}

Status JsonDeserializer::deserialize_any(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  Status s;
  switch (p) {
    case 'n':
      r_.eat();
      if (auto e = r_.parse_ident("ull"); !e) return e;
      s = v.visit_unit();
      break;
    case 't':
      r_.eat();
      if (auto e = r_.parse_ident("rue"); !e) return e;
      s = v.visit_bool(true);
      break;
    case 'f':
      r_.eat();
      if (auto e = r_.parse_ident("alse"); !e) return e;
      s = v.visit_bool(false);
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = r_.parse_number();
      if (!n) return fail(n.error());
      s = visit_number(*n, v);
      break;
    }
    case '"': {
      r_.eat();
      auto str = r_.parse_str();
      if (!str) return fail(str.error());
      s = v.visit_str(*str);
      break;
    }
    case '[': {
      if (auto e = r_.enter(); !e) return e;
      r_.eat();
      SeqAccessImpl seq(*this);
      auto ret = v.visit_seq(seq);
      r_.leave();
      auto end = r_.end_seq();
      s = !ret ? ret : end;
      break;
    }
    case '{': {
      if (auto e = r_.enter(); !e) return e;
      r_.eat();
      MapAccessImpl map(*this);
      auto ret = v.visit_map(map);
      r_.leave();
      auto end = r_.end_map();
      s = !ret ? ret : end;
      break;
    }
    default: return fail(r_.peek_error("expected value"));
  }
  return fix(std::move(s));
}

Status JsonDeserializer::deserialize_bool(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  Status s;
  if (p == 't') {
    r_.eat();
    if (auto e = r_.parse_ident("rue"); !e) return e;
    s = v.visit_bool(true);
  } else if (p == 'f') {
    r_.eat();
    if (auto e = r_.parse_ident("alse"); !e) return e;
    s = v.visit_bool(false);
  } else {
    return fail(r_.peek_invalid_type(v.expecting()));
  }
  return fix(std::move(s));
}

Status JsonDeserializer::deserialize_number(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p == '-' || (p >= '0' && p <= '9')) {
    auto n = r_.parse_number();
    if (!n) return fail(n.error());
    return fix(visit_number(*n, v));
  }
  return fail(r_.peek_invalid_type(v.expecting()));
}

Status JsonDeserializer::deserialize_str(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p != '"') return fail(r_.peek_invalid_type(v.expecting()));
  r_.eat();
  auto str = r_.parse_str();
  if (!str) return fail(str.error());
  return fix(v.visit_str(*str));
}

Status JsonDeserializer::deserialize_option(Visitor& v) {
  if (r_.parse_whitespace() == 'n') {
    r_.eat();
    if (auto e = r_.parse_ident("ull"); !e) return e;
    return v.visit_none();
  }
  return v.visit_some(*this);
}

Status JsonDeserializer::deserialize_unit(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p != 'n') return fail(r_.peek_invalid_type(v.expecting()));
  r_.eat();
  if (auto e = r_.parse_ident("ull"); !e) return e;
  return fix(v.visit_unit());
}

Status JsonDeserializer::deserialize_seq(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p != '[') return fail(r_.peek_invalid_type(v.expecting()));
  if (auto e = r_.enter(); !e) return e;
  r_.eat();
  SeqAccessImpl seq(*this);
  auto ret = v.visit_seq(seq);
  r_.leave();
  auto end = r_.end_seq();
  return fix(!ret ? ret : end);
}

Status JsonDeserializer::deserialize_map(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p != '{') return fail(r_.peek_invalid_type(v.expecting()));
  if (auto e = r_.enter(); !e) return e;
  r_.eat();
  MapAccessImpl map(*this);
  auto ret = v.visit_map(map);
  r_.leave();
  auto end = r_.end_map();
  return fix(!ret ? ret : end);
}

Status JsonDeserializer::deserialize_struct(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p < 0) return fail(r_.peek_error(kEofValue));
  if (p == '[') return deserialize_seq(v);
  if (p == '{') return deserialize_map(v);
  return fail(r_.peek_invalid_type(v.expecting()));
}

Status JsonDeserializer::deserialize_enum(Visitor& v) {
  int p = r_.parse_whitespace();
  if (p == '{') {
    if (auto e = r_.enter(); !e) return e;
    r_.eat();
    ObjectVariantAccess access(*this);
    auto ret = v.visit_enum(access);
    r_.leave();
    if (!ret) return ret;
    int q = r_.parse_whitespace();
    if (q == '}') {
      r_.eat();
      return {};
    }
    if (q < 0) return fail(r_.peek_error("EOF while parsing an object"));
    // Anything but the closing brace after the one member is named where it stands.
    return fail(r_.peek_error("expected value"));
  }
  if (p == '"') {
    StringVariantAccess access(*this);
    return v.visit_enum(access);
  }
  if (p < 0) return fail(r_.peek_error(kEofValue));
  return fail(r_.peek_error("expected value"));
}

Status JsonDeserializer::deserialize_ignored_any() { return r_.ignore_value(); }

Status JsonDeserializer::buffer(Content& out) {
  auto c = r_.parse_content();
  if (!c) return fail(c.error());
  out = std::move(*c);
  return {};
}

}  // namespace qnl_wire::detail
