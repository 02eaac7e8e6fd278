// BC and BI paths: reading from a buffered value. BC may take the tree apart (strings move out);
// BI only looks at it. They differ where the rules say so: an empty map counts as unit (and an
// empty map or sequence as a unit struct) only when consuming.
#include "de_internal.hpp"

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
    case ValueKind::Map: return std::string(found_map);
  }
  return {};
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

class MapDeserializer final : public MapAccess {
 public:
  MapDeserializer(Content::Map& entries, bool consume) : entries_(entries), consume_(consume) {}
  Result<bool> next_key(Seed& seed) override {
    if (next_ >= entries_.size()) return false;
    StrDeserializer d(entries_[next_].first, consume_);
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
  Content::Map& entries_;
  bool consume_;
  std::size_t next_ = 0;
};

class EnumDeserializer final : public EnumAccess, public VariantAccess {
 public:
  EnumDeserializer(std::string_view name, Content* value, bool consume)
      : name_(name), value_(value), consume_(consume) {}
  Result<VariantAccess*> variant(Seed& id) override {
    StrDeserializer d(name_, consume_);
    if (auto s = id.deserialize(d); !s) return fail(s.error());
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
    if (value_->kind() != ValueKind::Seq && value_->kind() != ValueKind::Map)
      return fail(invalid_type(describe(*value_), "struct variant"));
    ContentDeserializer d(*value_, consume_);
    return d.deserialize_any(v);
  }

 private:
  std::string_view name_;
  Content* value_;
  bool consume_;
};

Status StrDeserializer::deserialize_enum(Visitor& v) {
  EnumDeserializer e(s_, nullptr, consume_);
  return v.visit_enum(e);
}

}  // namespace

WireError ContentDeserializer::invalid(const Visitor& v) const { return v.invalid(describe(c_)); }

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
  }
  return {};
}

Status ContentDeserializer::deserialize_bool(Visitor& v) {
  if (c_.kind() == ValueKind::Bool) return v.visit_bool(c_.as_bool());
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_integer(Visitor& v) {
  if (c_.kind() == ValueKind::U64) return v.visit_u64(c_.as_u64());
  if (c_.kind() == ValueKind::I64) return v.visit_i64(c_.as_i64());
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_float(Visitor& v) {
  if (c_.kind() == ValueKind::F64) return v.visit_f64(c_.as_f64());
  if (c_.kind() == ValueKind::U64) return v.visit_u64(c_.as_u64());
  if (c_.kind() == ValueKind::I64) return v.visit_i64(c_.as_i64());
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_str(Visitor& v) {
  if (c_.kind() != ValueKind::String) return fail(invalid(v));
  if (consume_) return v.visit_string(std::move(c_.as_string()));
  return v.visit_str(c_.as_string());
}

Status ContentDeserializer::deserialize_option(Visitor& v) {
  if (c_.kind() == ValueKind::Null) return v.visit_none();
  return v.visit_some(*this);
}

Status ContentDeserializer::deserialize_unit(Visitor& v) {
  if (c_.kind() == ValueKind::Null) return v.visit_unit();
  if (consume_ && c_.kind() == ValueKind::Map && c_.as_map().empty()) return v.visit_unit();
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_unit_struct(Visitor& v) {
  if (!consume_) return deserialize_unit(v);
  if ((c_.kind() == ValueKind::Map && c_.as_map().empty()) || (c_.kind() == ValueKind::Seq && c_.as_seq().empty()))
    return v.visit_unit();
  return deserialize_any(v);
}

Status ContentDeserializer::deserialize_seq(Visitor& v) {
  if (c_.kind() == ValueKind::Seq) return visit_seq(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_map(Visitor& v) {
  if (c_.kind() == ValueKind::Map) return visit_map(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_struct(Visitor& v) {
  if (c_.kind() == ValueKind::Seq) return visit_seq(v);
  if (c_.kind() == ValueKind::Map) return visit_map(v);
  return fail(invalid(v));
}

Status ContentDeserializer::deserialize_enum(Visitor& v) {
  if (c_.kind() == ValueKind::Map) {
    auto& m = c_.as_map();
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

Status ContentDeserializer::deserialize_identifier(Visitor& v) {
  if (c_.kind() == ValueKind::String) {
    if (consume_) return v.visit_string(std::move(c_.as_string()));
    return v.visit_str(c_.as_string());
  }
  if (c_.kind() == ValueKind::U64) return v.visit_u64(c_.as_u64());
  return fail(invalid(v));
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
