// BC and BI paths: reading from a buffered value. BC may take the tree apart (strings move out);
// BI only looks at it. They differ where the rules say so: an empty map counts as unit (and an
// empty map or sequence as a unit struct) only when consuming.
#include "de_internal.hpp"

#include "qnl_wire/codecs.hpp"

namespace qnl_wire::detail {

std::string describe(const Content& c) {
  switch (c.kind()) {
    case ValueKind::Null: return std::string(found_null);
    case ValueKind::Bool: return found_bool(c.as_bool());
    case ValueKind::U64: return found_unsigned(c.as_u64());
    case ValueKind::I64: return found_signed(c.as_i64());
    case ValueKind::F64: return found_float(c.as_f64());
    case ValueKind::String: return found_str(c.as_string());
    case ValueKind::Seq: return std::string(found_seq);
    case ValueKind::Map:
    case ValueKind::KeyedMap: return std::string(found_map);
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: return found_unsigned(c.as_unsigned());
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: return found_signed(c.as_signed());
    case ValueKind::F32: return found_float(c.as_f32());
    case ValueKind::Char: return "character `" + char_text(c.as_char()) + "`";
    case ValueKind::Bytes: return std::string(found_bytes);
    case ValueKind::None:
    case ValueKind::Some: return "Option value";
    case ValueKind::Newtype: return "newtype struct";
  }
  return {};
}

std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in.
    std::size_t n = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    if (n != 0) {
      for (; k < n && i + k < b.size(); ++k) {
        const std::uint8_t x = b[i + k];
        if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) break;
      }
    }
    if (n != 0 && k == n) {
      out.append(reinterpret_cast<const char*>(b.data() + i), n);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += k;
  }
  return out;
}

namespace {

class UnitVisitor final : public Visitor {
 public:
  std::string expecting() const override { return "unit"; }
  Status visit_unit() override { return {}; }
};

// A map key or variant name standing alone: behaves as a buffered string.
class StrDeserializer final : public Deserializer {
 public:
  StrDeserializer(std::string_view s, bool consume) : s_(s), consume_(consume) {}
  ReadPath path() const override { return consume_ ? ReadPath::Consume : ReadPath::Inspect; }
  Status deserialize_any(Visitor& v) override { return v.visit_str(s_); }
  Status deserialize_bool(Visitor& v) override { return invalid(v); }
  Status deserialize_integer(Visitor& v) override { return invalid(v); }
  Status deserialize_float(Visitor& v) override { return invalid(v); }
  Status deserialize_str(Visitor& v) override { return v.visit_str(s_); }
  Status deserialize_option(Visitor& v) override { return v.visit_some(*this); }
  Status deserialize_unit(Visitor& v) override { return invalid(v); }
  Status deserialize_unit_struct(Visitor& v) override { return v.visit_str(s_); }
  Status deserialize_seq(Visitor& v) override { return invalid(v); }
  Status deserialize_map(Visitor& v) override { return invalid(v); }
  Status deserialize_struct(Visitor& v) override { return invalid(v); }
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override { return v.visit_str(s_); }
  Status deserialize_ignored_any() override { return {}; }
  Status buffer(Content& out) override {
    out = Content(std::string(s_));
    return {};
  }

 private:
  Status invalid(Visitor& v) { return fail(v.invalid(found_str(s_))); }
  std::string_view s_;
  bool consume_;
};

class SeqDeserializer final : public SeqAccess {
 public:
  SeqDeserializer(Content::Seq& items, bool consume) : items_(items), consume_(consume) {}
  Result<bool> next_element(Seed& seed) override {
    if (next_ >= items_.size()) return false;
    ContentDeserializer d(items_[next_++], consume_);
    if (auto s = seed.deserialize(d); !s) return fail(s.error());
    return true;
  }
  Status end() const {
    if (next_ < items_.size()) {
      std::string exp = next_ == 1 ? "1 element in sequence" : std::to_string(next_) + " elements in sequence";
      return fail(invalid_length(items_.size(), exp));
    }
    return {};
  }

 private:
  Content::Seq& items_;
  bool consume_;
  std::size_t next_ = 0;
};

// The entries of a map, each key read by `KeyDeserializer`: a text key (`Content::Map`) or any
// buffered value (`Content::KeyedMap`).
template <class Entries, class KeyDeserializer>
class EntriesDeserializer final : public MapAccess {
 public:
  EntriesDeserializer(Entries& entries, bool consume) : entries_(entries), consume_(consume) {}
  Result<bool> next_key(Seed& seed) override {
    if (next_ >= entries_.size()) return false;
    KeyDeserializer d(entries_[next_].first, consume_);
    ++next_;
    if (auto s = seed.deserialize(d); !s) return fail(s.error());
    return true;
  }
  Status next_value(Seed& seed) override {
    ContentDeserializer d(entries_[next_ - 1].second, consume_);
    return seed.deserialize(d);
  }
  Status end() const {
    if (next_ < entries_.size()) {
      std::string exp = next_ == 1 ? "1 element in map" : std::to_string(next_) + " elements in map";
      return fail(invalid_length(entries_.size(), exp));
    }
    return {};
  }

 private:
  Entries& entries_;
  bool consume_;
  std::size_t next_ = 0;
};
using MapDeserializer = EntriesDeserializer<Content::Map, StrDeserializer>;
using KeyedMapDeserializer = EntriesDeserializer<Content::KeyedMap, ContentDeserializer>;

// The variant name (text, or the key of a one-entry map, which may be any value) and its value.
class EnumDeserializer final : public EnumAccess, public VariantAccess {
 public:
  EnumDeserializer(std::string_view name, Content* value, bool consume)
      : name_(name), value_(value), consume_(consume) {}
  EnumDeserializer(Content& key, Content* value, bool consume) : key_(&key), value_(value), consume_(consume) {}
  Result<VariantAccess*> variant(Seed& id) override {
    if (key_) {
      ContentDeserializer d(*key_, consume_);
      if (auto s = id.deserialize(d); !s) return fail(s.error());
    } else {
      StrDeserializer d(name_, consume_);
      if (auto s = id.deserialize(d); !s) return fail(s.error());
    }
    return static_cast<VariantAccess*>(this);
  }
  Status unit_variant() override {
    if (!value_) return {};
    ContentDeserializer d(*value_, consume_);
    UnitVisitor u;
    return d.deserialize_unit(u);
  }
  Status newtype_variant(Seed& seed) override {
    if (!value_) return fail(invalid_type(found_unit_variant, "newtype variant"));
    ContentDeserializer d(*value_, consume_);
    return seed.deserialize(d);
  }
  Status tuple_variant(Visitor& v) override {
    if (!value_) return fail(invalid_type(found_unit_variant, "tuple variant"));
    if (value_->kind() != ValueKind::Seq) return fail(invalid_type(describe(*value_), "tuple variant"));
    ContentDeserializer d(*value_, consume_);
    return d.deserialize_any(v);
  }
  Status struct_variant(Visitor& v) override {
    if (!value_) return fail(invalid_type(found_unit_variant, "struct variant"));
    if (value_->kind() != ValueKind::Seq && value_->kind() != ValueKind::Map &&
        value_->kind() != ValueKind::KeyedMap)
      return fail(invalid_type(describe(*value_), "struct variant"));
    ContentDeserializer d(*value_, consume_);
    return d.deserialize_any(v);
  }

 private:
  std::string_view name_;
  Content* key_ = nullptr;
  Content* value_;
  bool consume_;
};

Status StrDeserializer::deserialize_enum(Visitor& v) {
  EnumDeserializer e(s_, nullptr, consume_);
  return v.visit_enum(e);
}

}  // namespace

WireError ContentDeserializer::invalid(const Visitor& v) const { return v.invalid(describe(c_)); }

bool ContentDeserializer::is_empty_map() const {
  return (c_.kind() == ValueKind::Map && c_.as_map().empty()) ||
         (c_.kind() == ValueKind::KeyedMap && c_.as_keyed_map().empty());
}

Status ContentDeserializer::visit_seq(Visitor& v) {
  SeqDeserializer seq(c_.as_seq(), consume_);
  if (auto s = v.visit_seq(seq); !s) return s;
  return seq.end();
}

Status ContentDeserializer::visit_map(Visitor& v) {
  MapDeserializer map(c_.as_map(), consume_);
  if (auto s = v.visit_map(map); !s) return s;
  return map.end();
}

Status ContentDeserializer::visit_keyed_map(Visitor& v) {
  KeyedMapDeserializer map(c_.as_keyed_map(), consume_);
  if (auto s = v.visit_map(map); !s) return s;
  return map.end();
}

Status ContentDeserializer::visit_some(Visitor& v) {
  ContentDeserializer inner(c_.inner(), consume_);
  return v.visit_some(inner);
}

Status ContentDeserializer::deserialize_any(Visitor& v) {
  switch (c_.kind()) {
    case ValueKind::Null: return v.visit_unit();
    case ValueKind::Bool: return v.visit_bool(c_.as_bool());
    case ValueKind::U64: return v.visit_u64(c_.as_u64());
    case ValueKind::I64: return v.visit_i64(c_.as_i64());
    case ValueKind::F64: return v.visit_f64(c_.as_f64());
    case ValueKind::String:
      if (consume_) return v.visit_string(std::move(c_.as_string()));
      return v.visit_str(c_.as_string());
    case ValueKind::Seq: return visit_seq(v);
    case ValueKind::Map: return visit_map(v);
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: return v.visit_u64(c_.as_unsigned());
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: return v.visit_i64(c_.as_signed());
    case ValueKind::F32: return v.visit_f64(c_.as_f32());
    // A character visits as its one-character text (so a payload read in any form describes it
    // as a string).
    case ValueKind::Char: return v.visit_string(char_text(c_.as_char()));
    case ValueKind::Bytes: return v.visit_bytes(c_.as_bytes());
    case ValueKind::None: return v.visit_none();
    case ValueKind::Some: return visit_some(v);
    case ValueKind::Newtype: return fail(invalid(v));
    case ValueKind::KeyedMap: return visit_keyed_map(v);
  }
  return {};
}

Status ContentDeserializer::deserialize_bool(Visitor& v) {
  if (c_.kind() == ValueKind::Bool) return v.visit_bool(c_.as_bool());
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_integer(Visitor& v) {
  switch (c_.kind()) {
    case ValueKind::U64: return v.visit_u64(c_.as_u64());
    case ValueKind::I64: return v.visit_i64(c_.as_i64());
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: return v.visit_u64(c_.as_unsigned());
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: return v.visit_i64(c_.as_signed());
    default: return fail(invalid(v));
  }
}

Status ContentDeserializer::deserialize_float(Visitor& v) {
  if (c_.kind() == ValueKind::F64) return v.visit_f64(c_.as_f64());
  if (c_.kind() == ValueKind::F32) return v.visit_f64(c_.as_f32());
  return deserialize_integer(v);
}

Status ContentDeserializer::deserialize_str(Visitor& v) {
  switch (c_.kind()) {
    case ValueKind::String:
      if (consume_) return v.visit_string(std::move(c_.as_string()));
      return v.visit_str(c_.as_string());
    // Bytes holding UTF-8 may be text; a character is not (it is text only to readers of any value).
    case ValueKind::Bytes: return v.visit_bytes(c_.as_bytes());
    default: return fail(invalid(v));
  }
}

Status ContentDeserializer::deserialize_option(Visitor& v) {
  switch (c_.kind()) {
    case ValueKind::Null:
    case ValueKind::None: return v.visit_none();
    case ValueKind::Some: return visit_some(v);
    default: return v.visit_some(*this);
  }
}

Status ContentDeserializer::deserialize_unit(Visitor& v) {
  if (c_.kind() == ValueKind::Null) return v.visit_unit();
  if (consume_ && is_empty_map()) return v.visit_unit();
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_unit_struct(Visitor& v) {
  if (!consume_) return deserialize_unit(v);
  if (is_empty_map() || (c_.kind() == ValueKind::Seq && c_.as_seq().empty())) return v.visit_unit();
  return deserialize_any(v);
}

Status ContentDeserializer::deserialize_seq(Visitor& v) {
  if (c_.kind() == ValueKind::Seq) return visit_seq(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_map(Visitor& v) {
  if (c_.kind() == ValueKind::Map) return visit_map(v);
  if (c_.kind() == ValueKind::KeyedMap) return visit_keyed_map(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_struct(Visitor& v) {
  if (c_.kind() == ValueKind::Seq) return visit_seq(v);
  if (c_.kind() == ValueKind::Map) return visit_map(v);
  if (c_.kind() == ValueKind::KeyedMap) return visit_keyed_map(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_enum(Visitor& v) {
  if (c_.kind() == ValueKind::Map) {
    auto& m = c_.as_map();
    if (m.size() != 1) return fail(invalid_value(found_map, "map with a single key"));
    EnumDeserializer e(m[0].first, &m[0].second, consume_);
    return v.visit_enum(e);
  }
  if (c_.kind() == ValueKind::KeyedMap) {
    auto& m = c_.as_keyed_map();
    if (m.size() != 1) return fail(invalid_value(found_map, "map with a single key"));
    EnumDeserializer e(m[0].first, &m[0].second, consume_);
    return v.visit_enum(e);
  }
  if (c_.kind() == ValueKind::String) {
    EnumDeserializer e(c_.as_string(), nullptr, consume_);
    return v.visit_enum(e);
  }
  return fail(invalid_type(describe(c_), "string or map"));
}

// A field or variant identifier: a name (text or bytes) or an index (U8 or U64 only; the other
// integer kinds are not indexes).
Status ContentDeserializer::deserialize_identifier(Visitor& v) {
  switch (c_.kind()) {
    case ValueKind::String:
      if (consume_) return v.visit_string(std::move(c_.as_string()));
      return v.visit_str(c_.as_string());
    case ValueKind::Bytes: return v.visit_bytes(c_.as_bytes());
    case ValueKind::U64: return v.visit_u64(c_.as_u64());
    case ValueKind::U8: return v.visit_u64(c_.as_unsigned());
    default: return fail(invalid(v));
  }
}

Status ContentDeserializer::buffer(Content& out) {
  if (consume_) {
    out = std::move(c_);
  } else {
    out = c_;
  }
  return {};
}

}  // namespace qnl_wire::detail
