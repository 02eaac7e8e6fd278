// Reading a TOML document into a record with the places of its values: the document becomes a
// buffered value (date-times as their private one-entry tables), and the engine reads it through
// a deserializer that follows the reading down the tree. On the way back out of a failure it
// notes the keys passed and puts the place of the innermost value that has one on the error. It
// also holds the forms that belong to TOML documents rather than to buffered values: records in
// array form ignore elements past their last field, and a word enum's one-entry table may hold
// an empty table or an empty array.
#include <algorithm>

#include "de_internal.hpp"
#include "qnl_wire/toml_document.hpp"
#include "toml_tree.hpp"

namespace qnl_wire {

namespace {

using detail::ContentDeserializer;
using detail::TomlPositions;
using detail::TomlSpot;

// What a failing read passed on its way out.
struct Trail {
  std::vector<std::string> keys;  // innermost first
  std::string message;            // the failure the keys belong to
  bool active = false;
  TomlSpot spot;                  // the place put on the failure

  void add_key(const WireError& e, std::string_view key) {
    if (!active || message != e.message) {
      keys.clear();
      message = e.message;
      active = true;
    }
    keys.emplace_back(key);
  }
  Status place(Status s, const TomlSpot& at) {
    if (!s && !s.error().has_position() && at.line != 0) {
      s.error().line = at.line;
      s.error().column = at.column;
      spot = at;
    }
    return s;
  }
};

const TomlPositions& child(const TomlPositions& p, std::size_t i) {
  static const TomlPositions none;
  return i < p.items.size() ? p.items[i] : none;
}
const TomlSpot& key_spot(const TomlPositions& p, std::size_t i) {
  static const TomlSpot none;
  return i < p.keys.size() ? p.keys[i] : none;
}

bool is_datetime(const Content& c) {
  return c.kind() == ValueKind::Map && c.as_map().size() == 1 && c.as_map()[0].first == kTomlDateTimeKey;
}

std::string_view toml_kind(const Content& c) {
  if (is_datetime(c)) return "datetime";
  switch (c.kind()) {
    case ValueKind::Null: return "none";
    case ValueKind::Bool: return "boolean";
    case ValueKind::U64:
    case ValueKind::I64: return "integer";
    case ValueKind::F64: return "float";
    case ValueKind::String: return "string";
    case ValueKind::Seq: return "array";
    case ValueKind::Map: return "table";
    default: break;  // kinds TOML never produces
  }
  return "value";
}

class IgnoreSeed final : public Seed {
 public:
  Status deserialize(Deserializer& d) override { return d.deserialize_ignored_any(); }
};

class Tracking;

// Passes one read of `node` on, wrapping what it opens (sequences, tables, enums).
class TrackedVisitor final : public Visitor {
 public:
  TrackedVisitor(Visitor& v, Content& node, const TomlPositions& pos, Trail& trail, Deserializer* self, bool record)
      : v_(v), node_(node), pos_(pos), trail_(trail), self_(self), record_(record) {}
  std::string expecting() const override { return v_.expecting(); }
  Status visit_bool(bool b) override { return v_.visit_bool(b); }
  Status visit_u64(std::uint64_t n) override { return v_.visit_u64(n); }
  Status visit_i64(std::int64_t n) override { return v_.visit_i64(n); }
  Status visit_f64(double n) override { return v_.visit_f64(n); }
  Status visit_str(std::string_view s) override { return v_.visit_str(s); }
  Status visit_string(std::string&& s) override { return v_.visit_string(std::move(s)); }
  Status visit_bytes(std::span<const std::uint8_t> b) override { return v_.visit_bytes(b); }
  Status visit_unit() override { return v_.visit_unit(); }
  Status visit_none() override { return v_.visit_none(); }
  Status visit_some(Deserializer& d) override { return v_.visit_some(self_ ? *self_ : d); }
  Status visit_seq(SeqAccess& s) override;
  Status visit_map(MapAccess& m) override;
  Status visit_enum(EnumAccess& e) override;

 private:
  Visitor& v_;
  Content& node_;
  const TomlPositions& pos_;
  Trail& trail_;
  Deserializer* self_;
  bool record_;
};

class Tracking final : public Deserializer {
 public:
  Tracking(Deserializer& inner, Content& node, const TomlPositions& pos, Trail& trail)
      : inner_(inner), node_(node), pos_(pos), trail_(trail) {}

  ReadPath path() const override { return inner_.path(); }
  Status deserialize_any(Visitor& v) override { return run(v, &Deserializer::deserialize_any); }
  Status deserialize_bool(Visitor& v) override { return run(v, &Deserializer::deserialize_bool); }
  Status deserialize_integer(Visitor& v) override { return run(v, &Deserializer::deserialize_integer); }
  Status deserialize_float(Visitor& v) override { return run(v, &Deserializer::deserialize_float); }
  Status deserialize_str(Visitor& v) override { return run(v, &Deserializer::deserialize_str); }
  Status deserialize_option(Visitor& v) override { return run(v, &Deserializer::deserialize_option); }
  Status deserialize_unit(Visitor& v) override { return run(v, &Deserializer::deserialize_unit); }
  Status deserialize_unit_struct(Visitor& v) override { return run(v, &Deserializer::deserialize_unit_struct); }
  Status deserialize_seq(Visitor& v) override { return run(v, &Deserializer::deserialize_seq); }
  Status deserialize_map(Visitor& v) override { return run(v, &Deserializer::deserialize_map); }
  Status deserialize_struct(Visitor& v) override { return run(v, &Deserializer::deserialize_struct, true); }
  // An enum is a word or a table of exactly one entry.
  Status deserialize_enum(Visitor& v) override {
    Status shape;
    if (node_.kind() == ValueKind::Map && !is_datetime(node_)) {
      if (node_.as_map().empty()) shape = fail(custom_error("wanted exactly 1 element, found 0 elements"));
      if (node_.as_map().size() > 1) shape = fail(custom_error("wanted exactly 1 element, more than 1 element"));
    } else if (node_.kind() != ValueKind::String) {
      shape = fail(custom_error("wanted string or table"));
    }
    if (!shape) return trail_.place(std::move(shape), pos_.at);
    return run(v, &Deserializer::deserialize_enum);
  }
  Status deserialize_identifier(Visitor& v) override { return run(v, &Deserializer::deserialize_identifier); }
  Status deserialize_ignored_any() override { return inner_.deserialize_ignored_any(); }
  Status buffer(Content& out) override { return trail_.place(inner_.buffer(out), pos_.at); }

 private:
  Status run(Visitor& v, Status (Deserializer::*form)(Visitor&), bool record = false) {
    TrackedVisitor tv(v, node_, pos_, trail_, this, record);
    return trail_.place((inner_.*form)(tv), pos_.at);
  }
  Deserializer& inner_;
  Content& node_;
  const TomlPositions& pos_;
  Trail& trail_;
};

// Reads one value of the tree (`node` with its places) through the tracking deserializer.
class TrackedSeed final : public Seed {
 public:
  TrackedSeed(Seed& seed, Content* node, const TomlPositions& pos, Trail& trail)
      : seed_(seed), node_(node), pos_(pos), trail_(trail) {}
  Status deserialize(Deserializer& d) override {
    if (!node_) return seed_.deserialize(d);
    Tracking t(d, *node_, pos_, trail_);
    return seed_.deserialize(t);
  }

 private:
  Seed& seed_;
  Content* node_;
  const TomlPositions& pos_;
  Trail& trail_;
};

class TrackedSeq final : public SeqAccess {
 public:
  TrackedSeq(SeqAccess& inner, Content::Seq& items, const TomlPositions& pos, Trail& trail)
      : inner_(inner), items_(items), pos_(pos), trail_(trail) {}
  Result<bool> next_element(Seed& seed) override {
    std::size_t i = next_++;
    TrackedSeed ts(seed, i < items_.size() ? &items_[i] : nullptr, child(pos_, i), trail_);
    return inner_.next_element(ts);
  }

 private:
  SeqAccess& inner_;
  Content::Seq& items_;
  const TomlPositions& pos_;
  Trail& trail_;
  std::size_t next_ = 0;
};

class TrackedMap final : public MapAccess {
 public:
  TrackedMap(MapAccess& inner, Content::Map& entries, const TomlPositions& pos, Trail& trail)
      : inner_(inner), entries_(entries), pos_(pos), trail_(trail) {}
  Result<bool> next_key(Seed& key) override {
    auto more = inner_.next_key(key);
    if (!more) {
      Status s = trail_.place(fail(std::move(more.error())), key_spot(pos_, next_));
      return fail(std::move(s.error()));
    }
    if (*more) ++next_;
    return more;
  }
  Status next_value(Seed& value) override {
    std::size_t i = next_ - 1;
    TrackedSeed ts(value, i < entries_.size() ? &entries_[i].second : nullptr, child(pos_, i), trail_);
    auto s = inner_.next_value(ts);
    if (!s && i < entries_.size()) trail_.add_key(s.error(), entries_[i].first);
    return s;
  }

 private:
  MapAccess& inner_;
  Content::Map& entries_;
  const TomlPositions& pos_;
  Trail& trail_;
  std::size_t next_ = 0;
};

// An enum given by its name or by a table of one entry (name = content).
class TrackedEnum final : public EnumAccess, public VariantAccess {
 public:
  TrackedEnum(EnumAccess& inner, Content& node, const TomlPositions& pos, Trail& trail)
      : inner_(inner), pos_(pos), trail_(trail) {
    if (node.kind() == ValueKind::Map && node.as_map().size() == 1) entry_ = &node.as_map()[0];
  }

  Result<VariantAccess*> variant(Seed& id) override {
    auto va = inner_.variant(id);
    if (!va) {
      Status s = trail_.place(fail(std::move(va.error())), entry_ ? key_spot(pos_, 0) : pos_.at);
      return fail(std::move(s.error()));
    }
    va_ = *va;
    return static_cast<VariantAccess*>(this);
  }
  Status unit_variant() override {
    if (!entry_) return va_->unit_variant();
    const Content& v = entry_->second;
    Status s;
    if (v.kind() == ValueKind::Map && !is_datetime(v)) {
      if (!v.as_map().empty()) s = fail(custom_error("expected empty table"));
    } else if (v.kind() == ValueKind::Seq) {
      // (as the TOML reader words it: "array" only for an array of tables)
      bool tables = std::all_of(v.as_seq().begin(), v.as_seq().end(),
                                [](const Content& e) { return e.kind() == ValueKind::Map && !is_datetime(e); });
      if (!v.as_seq().empty()) s = fail(custom_error(tables ? "expected empty array" : "expected empty table"));
    } else {
      s = fail(custom_error("expected table, found " + std::string(toml_kind(v))));
    }
    return keyed(trail_.place(std::move(s), child(pos_, 0).at));
  }
  Status newtype_variant(Seed& seed) override {
    if (!entry_) return va_->newtype_variant(seed);
    TrackedSeed ts(seed, &entry_->second, child(pos_, 0), trail_);
    return keyed(va_->newtype_variant(ts));
  }
  Status tuple_variant(Visitor& v) override { return content(v, &VariantAccess::tuple_variant, false); }
  Status struct_variant(Visitor& v) override { return content(v, &VariantAccess::struct_variant, true); }

 private:
  Status content(Visitor& v, Status (VariantAccess::*form)(Visitor&), bool record) {
    if (!entry_) return (va_->*form)(v);
    TrackedVisitor tv(v, entry_->second, child(pos_, 0), trail_, nullptr, record);
    return keyed(trail_.place((va_->*form)(tv), child(pos_, 0).at));
  }
  Status keyed(Status s) {
    if (!s) trail_.add_key(s.error(), entry_->first);
    return s;
  }
  EnumAccess& inner_;
  const TomlPositions& pos_;
  Trail& trail_;
  Content::Entry* entry_ = nullptr;
  VariantAccess* va_ = nullptr;
};

Status TrackedVisitor::visit_seq(SeqAccess& s) {
  if (node_.kind() != ValueKind::Seq) return v_.visit_seq(s);
  TrackedSeq ts(s, node_.as_seq(), pos_, trail_);
  if (auto r = v_.visit_seq(ts); !r || !record_) return r;
  // A record in array form: elements past its fields are not looked at.
  IgnoreSeed ignore;
  while (true) {
    auto more = s.next_element(ignore);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return {};
  }
}

Status TrackedVisitor::visit_map(MapAccess& m) {
  if (node_.kind() != ValueKind::Map) return v_.visit_map(m);
  TrackedMap tm(m, node_.as_map(), pos_, trail_);
  return v_.visit_map(tm);
}

Status TrackedVisitor::visit_enum(EnumAccess& e) {
  TrackedEnum te(e, node_, pos_, trail_);
  return v_.visit_enum(te);
}

// The line `line` (from 1) of `text`, without its line ending.
std::string_view source_line(std::string_view text, std::uint64_t line) {
  std::size_t start = 0;
  for (std::uint64_t l = 1; l < line; ++l) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  auto end = text.find('\n', start);
  std::string_view s = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string TomlReadError::key_path() const {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += '.';
    out += k;
  }
  return out;
}

std::string TomlReadError::text() const {
  if (line == 0) {
    std::string out = message + "\n";
    if (!keys.empty()) out += "in `" + key_path() + "`\n";
    return out;
  }
  std::string number = std::to_string(line);
  std::string gutter(number.size() + 1, ' ');
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | " + std::string(source_line(source, line)) + "\n";
  out += gutter + "|" + std::string(column, ' ') + std::string(std::max<std::uint64_t>(width, 1), '^') + "\n";
  out += message + "\n";
  return out;
}

std::expected<void, TomlReadError> read_toml_into(std::string_view text, const TypeOps& ops, void* out) {
  TomlPositions pos;
  auto doc = detail::parse_toml_tree(text, detail::TomlDates::PrivateTable, &pos);
  if (!doc) {
    return std::unexpected(
        TomlReadError{doc.error().message, {}, doc.error().line, doc.error().column, 1, std::string(text)});
  }
  ContentDeserializer inner(*doc, true);
  Trail trail;
  Tracking root(inner, *doc, pos, trail);
  auto s = ops.deserialize(root, out);
  if (s) return {};
  WireError& e = s.error();
  TomlReadError err{e.message, {}, e.line, e.column, 0, std::string(text)};
  if (trail.active && trail.message == e.message) err.keys.assign(trail.keys.rbegin(), trail.keys.rend());
  if (err.line != 0) {
    const TomlSpot& at = trail.spot;
    err.width = at.line == err.line && at.column == err.column && at.end_line == at.line && at.end_column > at.column
                    ? at.end_column - at.column
                    : 1;
  }
  return std::unexpected(std::move(err));
}

}  // namespace qnl_wire
