// The record engine: reading and writing of declared records and enums from their runtime
// tables, the built-in codecs, the emitters and the entry points.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "de_internal.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_wire {

// ---------------------------------------------------------------- Visitor defaults

Status Visitor::visit_bool(bool v) { return fail(invalid(found_bool(v))); }
Status Visitor::visit_u64(std::uint64_t v) { return fail(invalid(found_unsigned(v))); }
Status Visitor::visit_i64(std::int64_t v) { return fail(invalid(found_signed(v))); }
Status Visitor::visit_f64(double v) { return fail(invalid(found_float(v))); }
Status Visitor::visit_str(std::string_view v) { return fail(invalid(found_str(v))); }
Status Visitor::visit_bytes(std::span<const std::uint8_t>) { return fail(invalid(found_bytes)); }
Status Visitor::visit_unit() { return fail(invalid(found_null)); }
Status Visitor::visit_none() { return fail(invalid("Option value")); }
Status Visitor::visit_some(Deserializer&) { return fail(invalid("Option value")); }
Status Visitor::visit_seq(SeqAccess&) { return fail(invalid(found_seq)); }
Status Visitor::visit_map(MapAccess&) { return fail(invalid(found_map)); }
Status Visitor::visit_enum(EnumAccess&) { return fail(invalid("enum")); }

namespace detail {

struct RecordRt {
  std::string_view name;
  RecordKind kind;
  std::vector<FieldSpec> fields;
  std::vector<std::string_view> names;
  std::string expecting;      // "struct X"
  std::string expecting_len;  // "struct X with N elements"
  bool has_flatten = false;
  bool unique_names = false;  // no two own fields share a key

  // The direct step of each field on the S path, found at the first read (a field's codec may
  // not exist yet while the record's own table is made).
  const DirectKind* direct_kinds() const {
    std::call_once(kinds_once, [this] {
      kinds.reserve(fields.size());
      for (const auto& f : fields) kinds.push_back(direct_kind(f.ops()));
    });
    return kinds.data();
  }
  mutable std::once_flag kinds_once;
  mutable std::vector<DirectKind> kinds;
};

struct VariantRt {
  std::string_view name;
  std::string type_name;
  VariantKind kind;
  OpsFn payload;  // null for unit variants
  bool other;
  std::string (*name_fn)() = nullptr;  // the wire name, read each time (a setting)

  // The wire name as it is now; `scratch` holds it when it comes from the setting.
  std::string_view wire_name(std::string& scratch) const {
    if (!name_fn) return name;
    scratch = name_fn();
    return scratch;
  }
};

struct EnumRt {
  std::string_view name;
  Tagging tagging;
  std::string_view tag;
  std::string_view content;
  std::vector<VariantRt> variants;
  EnumAccessors acc;
  std::vector<std::string_view> names;
  std::string expecting;
  int other = -1;
  bool named_at_run_time = false;  // a variant takes its name from a setting
  std::size_t index(const void* p) const { return acc.index(p); }
  void* emplace(void* p, std::size_t i) const { return acc.emplace(p, i); }
  const void* payload(const void* p) const { return acc.payload(p); }
};

namespace {

constexpr std::size_t kIgnore = static_cast<std::size_t>(-1);

// Bytes seen as text for a byte-for-byte comparison.
std::string_view as_text(std::span<const std::uint8_t> v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// The wire names of an enum as they are now (settings read again), for the expected texts.
WireError unknown_variant_of(const EnumRt& rt, std::string_view found) {
  if (!rt.named_at_run_time) return unknown_variant(found, rt.names);
  std::vector<std::string> owned(rt.variants.size());
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < rt.variants.size(); ++i) names.push_back(rt.variants[i].wire_name(owned[i]));
  return unknown_variant(found, names);
}

std::string with_elements(std::string_view head, std::size_t n) {
  std::string s(head);
  s += " with ";
  s += std::to_string(n);
  s += n == 1 ? " element" : " elements";
  return s;
}

// Reads and drops any value.
class IgnoredSeed final : public Seed {
 public:
  Status deserialize(Deserializer& d) override { return d.deserialize_ignored_any(); }
};

// Buffers any value.
class BufferSeed final : public Seed {
 public:
  Status deserialize(Deserializer& d) override { return d.buffer(value); }
  Content value;
};

// ---- identifiers

// The own field named `key` (kIgnore for none), `previous` being the field the last key named.
// Keys mostly come in declaration order: the field after the previous one is tried first (with
// unique keys, the only match is the first match).
std::size_t match_field(const RecordRt& rt, std::size_t previous, std::string_view key) {
  const std::size_t n = rt.fields.size();
  const std::size_t next = previous == kIgnore ? 0 : previous + 1;
  if (rt.unique_names && next < n && !rt.fields[next].is_flatten && rt.fields[next].name == key) return next;
  for (std::size_t i = 0; i < n; ++i) {
    if (!rt.fields[i].is_flatten && rt.fields[i].name == key) return i;
  }
  return kIgnore;
}

class FieldIdVisitor final : public Visitor {
 public:
  explicit FieldIdVisitor(const RecordRt& rt) : rt_(rt) {}
  std::string expecting() const override { return "field identifier"; }
  Status visit_str(std::string_view v) override {
    index = match_field(rt_, index, v);
    return {};
  }
  Status visit_u64(std::uint64_t v) override {
    index = v < rt_.fields.size() ? static_cast<std::size_t>(v) : kIgnore;
    return {};
  }
  // A name given as bytes is compared on its bytes.
  Status visit_bytes(std::span<const std::uint8_t> v) override {
    index = kIgnore;
    return visit_str(as_text(v));
  }
  std::size_t index = kIgnore;

 private:
  const RecordRt& rt_;
};

// Which fields of a record were read: inline for records of up to 128 fields.
class SeenFields {
 public:
  explicit SeenFields(std::size_t n) {
    if (n > kInline) more_.assign(n, false);
  }
  bool operator[](std::size_t i) const {
    return more_.empty() ? (bits_[i / 64] >> (i % 64)) & 1u : static_cast<bool>(more_[i]);
  }
  void set(std::size_t i) {
    if (more_.empty()) {
      bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    } else {
      more_[i] = true;
    }
  }

 private:
  static constexpr std::size_t kInline = 128;
  std::uint64_t bits_[kInline / 64] = {};
  std::vector<bool> more_;
};

class FieldIdSeed final : public Seed {
 public:
  explicit FieldIdSeed(const RecordRt& rt) : v(rt) {}
  Status deserialize(Deserializer& d) override { return d.deserialize_identifier(v); }
  FieldIdVisitor v;
};

class VariantIdVisitor final : public Visitor {
 public:
  explicit VariantIdVisitor(const EnumRt& rt) : rt_(rt) {}
  std::string expecting() const override { return "variant identifier"; }
  Status visit_str(std::string_view v) override {
    if (find(v)) return {};
    return fail(unknown_variant_of(rt_, v));
  }
  // A name given as bytes: compared on its bytes, shown with U+FFFD for invalid UTF-8.
  Status visit_bytes(std::span<const std::uint8_t> v) override {
    if (find(as_text(v))) return {};
    return fail(unknown_variant_of(rt_, utf8_lossy(v)));
  }
  Status visit_u64(std::uint64_t v) override {
    if (v < rt_.variants.size()) {
      index = static_cast<std::size_t>(v);
      return {};
    }
    if (rt_.other >= 0) {
      index = static_cast<std::size_t>(rt_.other);
      return {};
    }
    return fail(invalid_value(found_unsigned(v), "variant index 0 <= i < " + std::to_string(rt_.variants.size())));
  }
  std::size_t index = 0;

 private:
  bool find(std::string_view v) {
    std::string scratch;
    for (std::size_t i = 0; i < rt_.variants.size(); ++i) {
      if (rt_.variants[i].wire_name(scratch) == v) {
        index = i;
        return true;
      }
    }
    if (rt_.other >= 0) {
      index = static_cast<std::size_t>(rt_.other);
      return true;
    }
    return false;
  }
  const EnumRt& rt_;
};

class VariantIdSeed final : public Seed {
 public:
  explicit VariantIdSeed(const EnumRt& rt) : v(rt) {}
  Status deserialize(Deserializer& d) override { return d.deserialize_identifier(v); }
  VariantIdVisitor v;
};

// ---- records

class StructVisitor final : public Visitor {
 public:
  StructVisitor(const RecordRt& rt, void* out, bool allow_seq = true) : rt_(rt), out_(out), allow_seq_(allow_seq) {}
  std::string expecting() const override { return rt_.expecting; }

  Status visit_seq(SeqAccess& seq) override {
    if (!allow_seq_ || rt_.has_flatten) return Visitor::visit_seq(seq);
    for (std::size_t i = 0; i < rt_.fields.size(); ++i) {
      const FieldSpec& f = rt_.fields[i];
      void* member = f.get(out_);
      TypedSeed seed(f.ops(), member);
      auto more = seq.next_element(seed);
      if (!more) return fail(std::move(more.error()));
      if (*more) continue;
      if (f.apply_default) {
        f.apply_default(member);
        continue;
      }
      return fail(invalid_length(i, rt_.expecting_len));
    }
    return {};
  }

  Status visit_map(MapAccess& map) override {
    if (rt_.kind == RecordKind::Tuple) return Visitor::visit_map(map);
    SeenFields seen(rt_.fields.size());
    FieldIdSeed id(rt_);
    while (true) {
      auto more = map.next_key(id);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      std::size_t i = id.v.index;
      if (i == kIgnore) {
        IgnoredSeed ignored;
        if (auto s = map.next_value(ignored); !s) return s;
        continue;
      }
      const FieldSpec& f = rt_.fields[i];
      if (seen[i]) return fail(duplicate_field(f.name));
      TypedSeed seed(f.ops(), f.get(out_));
      if (auto s = map.next_value(seed); !s) return s;
      seen.set(i);
    }
    return finish(seen);
  }

  Status finish(const SeenFields& seen) {
    for (std::size_t i = 0; i < rt_.fields.size(); ++i) {
      if (seen[i]) continue;
      const FieldSpec& f = rt_.fields[i];
      void* member = f.get(out_);
      if (f.apply_default) {
        f.apply_default(member);
      } else if (f.is_required) {
        return fail(missing_field(f.name));
      } else if (auto s = deserialize_missing(f.ops(), f.name, member); !s) {
        return s;
      }
    }
    return {};
  }

 private:
  const RecordRt& rt_;
  void* out_;
  bool allow_seq_;
};

// Keys of a record with flattened members: own fields, or anything else kept for the
// flattened members.
class FlatKeyVisitor final : public Visitor {
 public:
  explicit FlatKeyVisitor(const RecordRt& rt) : rt_(rt) {}
  std::string expecting() const override { return "field identifier"; }
  Status visit_str(std::string_view v) override {
    index = kIgnore;
    key.assign(v);
    for (std::size_t i = 0; i < rt_.fields.size(); ++i) {
      if (!rt_.fields[i].is_flatten && rt_.fields[i].name == v) {
        index = i;
        break;
      }
    }
    return {};
  }
  std::size_t index = kIgnore;
  std::string key;

 private:
  const RecordRt& rt_;
};

class FlatKeySeed final : public Seed {
 public:
  explicit FlatKeySeed(const RecordRt& rt) : v(rt) {}
  Status deserialize(Deserializer& d) override { return d.deserialize_any(v); }
  FlatKeyVisitor v;
};

Status read_record(const TypeOps& self, Deserializer& d, void* out);

// Gives flattened members the entries their record did not claim. A flattened record takes
// (consumes) the entries whose keys it names; a flattened map sees every entry left.
class FlatMapDeserializer final : public Deserializer {
 public:
  explicit FlatMapDeserializer(std::vector<std::optional<Content::Entry>>& entries) : entries_(entries) {}
  ReadPath path() const override { return ReadPath::Consume; }
  Status deserialize_any(Visitor& v) override { return deserialize_map(v); }
  Status deserialize_bool(Visitor&) override { return other(); }
  Status deserialize_integer(Visitor&) override { return other(); }
  Status deserialize_float(Visitor&) override { return other(); }
  Status deserialize_str(Visitor&) override { return other(); }
  Status deserialize_option(Visitor& v) override {
    // A flattened optional holds a value when its reader succeeds on the entries.
    auto s = v.visit_some(*this);
    if (!s) return v.visit_none();
    return s;
  }
  Status deserialize_unit(Visitor& v) override { return v.visit_unit(); }
  Status deserialize_unit_struct(Visitor& v) override { return v.visit_unit(); }
  Status deserialize_seq(Visitor&) override { return other(); }
  Status deserialize_map(Visitor& v) override;
  Status deserialize_struct(Visitor& v) override;
  // An externally tagged enum: the first entry whose key names a variant is taken as the enum.
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor&) override { return other(); }
  Status deserialize_ignored_any() override { return {}; }
  Status buffer(Content& out) override {
    Content::Map m;
    for (auto& e : entries_)
      if (e) m.push_back(*e);
    out = Content(std::move(m));
    return {};
  }
  // Set by the caller before deserialize_struct: the names a flattened record claims.
  const RecordRt* record = nullptr;

 private:
  static Status other() { return fail(custom_error("can only flatten structs and maps")); }
  std::vector<std::optional<Content::Entry>>& entries_;
};

class FlatStructAccess final : public MapAccess {
 public:
  FlatStructAccess(std::vector<std::optional<Content::Entry>>& entries, const RecordRt& rt) : entries_(entries), rt_(rt) {}
  Result<bool> next_key(Seed& seed) override {
    for (; next_ < entries_.size(); ++next_) {
      auto& e = entries_[next_];
      if (!e) continue;
      bool claimed = false;
      for (const auto& f : rt_.fields) claimed |= !f.is_flatten && f.name == e->first;
      if (!claimed) continue;
      taken_ = std::move(*e);
      e.reset();
      ++next_;
      ContentDeserializer d(key_ = Content(taken_.first), true);
      if (auto s = seed.deserialize(d); !s) return fail(std::move(s.error()));
      return true;
    }
    return false;
  }
  Status next_value(Seed& seed) override {
    ContentDeserializer d(taken_.second, true);
    return seed.deserialize(d);
  }

 private:
  std::vector<std::optional<Content::Entry>>& entries_;
  const RecordRt& rt_;
  std::size_t next_ = 0;
  Content::Entry taken_;
  Content key_;
};

class FlatMapAccess final : public MapAccess {
 public:
  explicit FlatMapAccess(std::vector<std::optional<Content::Entry>>& entries) : entries_(entries) {}
  Result<bool> next_key(Seed& seed) override {
    for (; next_ < entries_.size(); ++next_) {
      if (!entries_[next_]) continue;
      key_ = Content(entries_[next_]->first);
      ContentDeserializer d(key_, false);
      current_ = next_++;
      if (auto s = seed.deserialize(d); !s) return fail(std::move(s.error()));
      return true;
    }
    return false;
  }
  Status next_value(Seed& seed) override {
    ContentDeserializer d(entries_[current_]->second, false);
    return seed.deserialize(d);
  }

 private:
  std::vector<std::optional<Content::Entry>>& entries_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;
  Content key_;
};

Status FlatMapDeserializer::deserialize_map(Visitor& v) {
  FlatMapAccess access(entries_);
  return v.visit_map(access);
}

Status FlatMapDeserializer::deserialize_struct(Visitor& v) {
  if (!record) return deserialize_map(v);
  if (record->has_flatten) return deserialize_map(v);
  FlatStructAccess access(entries_, *record);
  return v.visit_map(access);
}

// A record with flattened members: own keys as usual, the rest kept for the flattened members,
// which are read after the object in declaration order.
class FlatStructVisitor final : public Visitor {
 public:
  FlatStructVisitor(const RecordRt& rt, void* out) : rt_(rt), out_(out) {}
  std::string expecting() const override { return rt_.expecting; }
  Status visit_map(MapAccess& map) override {
    std::vector<bool> seen(rt_.fields.size(), false);
    std::vector<std::optional<Content::Entry>> rest;
    FlatKeySeed key(rt_);
    while (true) {
      auto more = map.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      std::size_t i = key.v.index;
      if (i == kIgnore) {
        BufferSeed value;
        if (auto s = map.next_value(value); !s) return s;
        rest.emplace_back(Content::Entry{std::move(key.v.key), std::move(value.value)});
        continue;
      }
      const FieldSpec& f = rt_.fields[i];
      if (seen[i]) return fail(duplicate_field(f.name));
      TypedSeed seed(f.ops(), f.get(out_));
      if (auto s = map.next_value(seed); !s) return s;
      seen[i] = true;
    }
    for (std::size_t i = 0; i < rt_.fields.size(); ++i) {
      const FieldSpec& f = rt_.fields[i];
      void* member = f.get(out_);
      if (f.is_flatten) {
        FlatMapDeserializer d(rest);
        const TypeOps& o = f.ops();
        if (o.read == &read_record) d.record = static_cast<const RecordRt*>(o.record);
        if (auto s = o.deserialize(d, member); !s) return s;
        continue;
      }
      if (seen[i]) continue;
      if (f.apply_default) {
        f.apply_default(member);
      } else if (f.is_required) {
        return fail(missing_field(f.name));
      } else if (auto s = deserialize_missing(f.ops(), f.name, member); !s) {
        return s;
      }
    }
    return {};
  }

 private:
  const RecordRt& rt_;
  void* out_;
};

}  // namespace

void finish_record(RecordRt& rt) {
  std::string_view word = rt.kind == RecordKind::StructVariant ? "struct variant "
                          : rt.kind == RecordKind::Tuple       ? "tuple struct "
                                                               : "struct ";
  rt.expecting = std::string(word) + std::string(rt.name);
  rt.expecting_len = with_elements(rt.expecting, rt.fields.size());
  for (const auto& f : rt.fields) {
    if (f.is_flatten) {
      rt.has_flatten = true;
    } else {
      rt.names.push_back(f.name);
    }
  }
  auto sorted = rt.names;
  std::sort(sorted.begin(), sorted.end());
  rt.unique_names = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The object form of a record read straight off JSON text: the key matched as FieldIdVisitor
// matches it, each value read by its field's direct step; the same values, texts and positions
// as the general path (StructVisitor::visit_map under JsonDeserializer::deserialize_map).
Status read_record_direct(const RecordRt& rt, JsonDeserializer& d, void* out) {
  JsonReader& r = d.reader();
  if (auto e = r.enter(); !e) return e;
  r.eat();
  const std::size_t n = rt.fields.size();
  const DirectKind* kinds = rt.direct_kinds();
  SeenFields seen(n);
  StructVisitor general(rt, out);
  Status ret;
  bool first = true;
  std::size_t index = kIgnore;
  while (true) {
    auto more = r.has_next_key(first);
    if (!more) {
      ret = fail(std::move(more.error()));
      break;
    }
    if (!*more) {
      ret = general.finish(seen);
      break;
    }
    r.eat();
    auto key = r.parse_str();
    if (!key) {
      ret = fail(std::move(key.error()));
      break;
    }
    index = match_field(rt, index, *key);
    if (index == kIgnore) {
      if (auto c = r.parse_object_colon(); !c) {
        ret = std::move(c);
        break;
      }
      if (auto s = r.ignore_value(); !s) {
        ret = std::move(s);
        break;
      }
      continue;
    }
    const FieldSpec& f = rt.fields[index];
    if (seen[index]) {
      ret = fail(duplicate_field(f.name));
      break;
    }
    if (auto c = r.parse_object_colon(); !c) {
      ret = std::move(c);
      break;
    }
    if (auto s = read_direct(d, kinds[index], f.ops(), f.get(out)); !s) {
      ret = std::move(s);
      break;
    }
    seen.set(index);
  }
  r.leave();
  auto end = r.end_map();
  const Status& s = !ret ? ret : end;
  if (!s) return fail(r.fix_position(s.error()));
  return {};
}

Status deserialize_record(const RecordRt& rt, Deserializer& d, void* out) {
  if (!rt.has_flatten && rt.kind != RecordKind::Tuple) {
    if (auto* text = as_json_text(d); text && text->reader().parse_whitespace() == '{') {
      return read_record_direct(rt, *text, out);
    }
  }
  if (rt.has_flatten) {
    // Object form only: the keys the record does not name belong to its flattened members.
    FlatStructVisitor v(rt, out);
    return d.deserialize_map(v);
  }
  StructVisitor v(rt, out);
  if (rt.kind == RecordKind::Tuple) return d.deserialize_seq(v);
  return d.deserialize_struct(v);
}

void serialize_record_members(const RecordRt& rt, Emitter& e, const void* in) {
  for (const auto& f : rt.fields) {
    const void* member = f.cget(in);
    const TypeOps& o = f.ops();
    if (f.is_flatten) {
      serialize_members_of(o, e, member);
      continue;
    }
    if (f.rule == WriteRule::OmitIfAbsent && o.is_absent && o.is_absent(member)) continue;
    if (f.rule == WriteRule::OmitIfEmpty && o.is_empty && o.is_empty(member)) continue;
    e.key(f.name);
    o.serialize(e, member);
  }
}

void serialize_record(const RecordRt& rt, Emitter& e, const void* in) {
  if (rt.kind == RecordKind::Tuple) {
    e.begin_array_of(rt.fields.size());
    for (const auto& f : rt.fields) f.ops().serialize(e, f.cget(in));
    e.end_array();
    return;
  }
  if (rt.has_flatten) {
    e.begin_object();
  } else {
    // The entries that will be written, counted first so that CBOR writes its head at once.
    std::size_t n = 0;
    for (const auto& f : rt.fields) {
      const void* member = f.cget(in);
      const TypeOps& o = f.ops();
      if (f.rule == WriteRule::OmitIfAbsent && o.is_absent && o.is_absent(member)) continue;
      if (f.rule == WriteRule::OmitIfEmpty && o.is_empty && o.is_empty(member)) continue;
      ++n;
    }
    e.begin_object_of(n);
  }
  serialize_record_members(rt, e, in);
  e.end_object();
}

// ---------------------------------------------------------------- enums

namespace {

const RecordRt& payload_record(const VariantRt& v) { return *static_cast<const RecordRt*>(v.payload().record); }

// Unit variants inside tagged forms: null (or nothing) only.
class UntaggedUnitVisitor final : public Visitor {
 public:
  UntaggedUnitVisitor(const EnumRt& rt, std::size_t i) : rt_(rt), i_(i) {}
  std::string expecting() const override {
    return "unit variant " + std::string(rt_.name) + "::" + rt_.variants[i_].type_name;
  }
  Status visit_unit() override { return {}; }
  Status visit_none() override { return {}; }

 private:
  const EnumRt& rt_;
  std::size_t i_;
};

// The rest of an internally tagged unit variant: any map, an empty sequence.
class InternallyTaggedUnitVisitor final : public Visitor {
 public:
  InternallyTaggedUnitVisitor(const EnumRt& rt, std::size_t i) : rt_(rt), i_(i) {}
  std::string expecting() const override {
    return "unit variant " + std::string(rt_.name) + "::" + rt_.variants[i_].type_name;
  }
  Status visit_seq(SeqAccess&) override { return {}; }
  Status visit_map(MapAccess& m) override {
    IgnoredSeed k, v;
    while (true) {
      auto more = m.next_key(k);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      if (auto s = m.next_value(v); !s) return s;
    }
  }

 private:
  const EnumRt& rt_;
  std::size_t i_;
};

// Reads the payload of variant `i` (already emplaced at `payload`) from `d`. `adjacent`
// selects the adjacently tagged rules (struct variants in map form only).
Status read_payload(const EnumRt& rt, std::size_t i, void* payload, Deserializer& d, bool adjacent) {
  const VariantRt& v = rt.variants[i];
  switch (v.kind) {
    case VariantKind::Unit: {
      UntaggedUnitVisitor u(rt, i);
      return d.deserialize_any(u);
    }
    case VariantKind::Newtype: return v.payload().deserialize(d, payload);
    case VariantKind::Struct: {
      StructVisitor sv(payload_record(v), payload, !adjacent);
      return d.deserialize_any(sv);
    }
  }
  return {};
}

class ExternalVisitor final : public Visitor {
 public:
  ExternalVisitor(const EnumRt& rt, void* out) : rt_(rt), out_(out) {}
  std::string expecting() const override { return rt_.expecting; }
  const EnumRt& rt() const { return rt_; }
  Status visit_enum(EnumAccess& e) override {
    VariantIdSeed id(rt_);
    auto va = e.variant(id);
    if (!va) return fail(std::move(va.error()));
    std::size_t i = id.v.index;
    const VariantRt& v = rt_.variants[i];
    void* payload = rt_.emplace(out_, i);
    switch (v.kind) {
      case VariantKind::Unit: return (*va)->unit_variant();
      case VariantKind::Newtype: {
        TypedSeed seed(v.payload(), payload);
        return (*va)->newtype_variant(seed);
      }
      case VariantKind::Struct: {
        StructVisitor sv(payload_record(v), payload);
        return (*va)->struct_variant(sv);
      }
    }
    return {};
  }

 private:
  const EnumRt& rt_;
  void* out_;
};

Status FlatMapDeserializer::deserialize_enum(Visitor& v) {
  auto* external = dynamic_cast<ExternalVisitor*>(&v);
  if (!external) return other();
  const EnumRt& rt = external->rt();
  std::string scratch;
  for (auto& e : entries_) {
    if (!e) continue;
    bool names_variant = false;
    for (const auto& var : rt.variants) names_variant |= var.wire_name(scratch) == e->first;
    if (!names_variant) continue;
    Content::Map one;
    one.push_back(std::move(*e));
    e.reset();
    Content taken(std::move(one));
    ContentDeserializer d(taken, true);
    return d.deserialize_enum(v);
  }
  return fail(custom_error("no variant of enum " + std::string(rt.name) + " found in flattened data"));
}

// Key of an internally tagged object: the tag, or another key kept as it is.
class TagOrContentVisitor final : public Visitor {
 public:
  explicit TagOrContentVisitor(std::string_view tag) : tag_(tag) {}
  std::string expecting() const override { return "a type tag `" + std::string(tag_) + "` or any other value"; }
  Status visit_str(std::string_view v) override {
    is_tag = v == tag_;
    if (!is_tag) key.assign(v);
    return {};
  }
  Status visit_string(std::string&& v) override {
    is_tag = v == tag_;
    if (!is_tag) key = std::move(v);
    return {};
  }
  std::string_view tag() const { return tag_; }
  bool is_tag = false;
  std::string key;

 private:
  std::string_view tag_;
};

class TagOrContentSeed final : public Seed {
 public:
  explicit TagOrContentSeed(std::string_view tag) : v(tag) {}
  Status deserialize(Deserializer& d) override {
    other_key = false;
    // JSON text has text keys only; a buffered map may have keys of any kind (only a text or
    // bytes key equal to the tag is the tag).
    if (d.path() == ReadPath::Stream) return d.deserialize_any(v);
    Content k;
    if (auto s = d.buffer(k); !s) return s;
    if (k.kind() == ValueKind::String) return v.visit_string(std::move(k.as_string()));
    if (k.kind() == ValueKind::Bytes && as_text(k.as_bytes()) == v.tag()) return v.visit_str(v.tag());
    v.is_tag = false;
    other_key = true;
    key = std::move(k);
    return {};
  }
  TagOrContentVisitor v;
  bool other_key = false;  // the key is `key`, not text
  Content key;
};

// Finds the tag of an internally tagged value and keeps everything else.
class TaggedContentVisitor final : public Visitor {
 public:
  explicit TaggedContentVisitor(const EnumRt& rt) : rt_(rt) {}
  std::string expecting() const override { return rt_.expecting; }
  Status visit_seq(SeqAccess& seq) override {
    VariantIdSeed id(rt_);
    auto more = seq.next_element(id);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return fail(missing_field(rt_.tag));
    index = id.v.index;
    Content::Seq items;
    while (true) {
      BufferSeed b;
      auto m = seq.next_element(b);
      if (!m) return fail(std::move(m.error()));
      if (!*m) break;
      items.push_back(std::move(b.value));
    }
    rest = Content(std::move(items));
    return {};
  }
  Status visit_map(MapAccess& map) override {
    bool have_tag = false;
    Content::Map entries;
    // Used instead once a key that is not text is met (only in maps that code built).
    std::optional<Content::KeyedMap> keyed;
    TagOrContentSeed key(rt_.tag);
    while (true) {
      auto more = map.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (key.v.is_tag) {
        if (have_tag) return fail(duplicate_field(rt_.tag));
        VariantIdSeed id(rt_);
        if (auto s = map.next_value(id); !s) return s;
        index = id.v.index;
        have_tag = true;
        continue;
      }
      BufferSeed b;
      if (auto s = map.next_value(b); !s) return s;
      if (key.other_key && !keyed) {
        keyed.emplace();
        for (auto& [k, v] : entries) keyed->emplace_back(Content(std::move(k)), std::move(v));
      }
      if (keyed) {
        keyed->emplace_back(key.other_key ? std::move(key.key) : Content(std::move(key.v.key)), std::move(b.value));
      } else {
        entries.emplace_back(std::move(key.v.key), std::move(b.value));
      }
    }
    if (!have_tag) return fail(missing_field(rt_.tag));
    rest = keyed ? Content::keyed_map(std::move(*keyed)) : Content(std::move(entries));
    return {};
  }
  std::size_t index = 0;
  Content rest;

 private:
  const EnumRt& rt_;
};

Status deserialize_internal(const EnumRt& rt, Deserializer& d, void* out) {
  TaggedContentVisitor tv(rt);
  if (auto s = d.deserialize_any(tv); !s) return s;
  std::size_t i = tv.index;
  void* payload = rt.emplace(out, i);
  ContentDeserializer cd(tv.rest, true);
  const VariantRt& v = rt.variants[i];
  switch (v.kind) {
    case VariantKind::Unit: {
      InternallyTaggedUnitVisitor u(rt, i);
      return cd.deserialize_any(u);
    }
    case VariantKind::Newtype: return v.payload().deserialize(cd, payload);
    case VariantKind::Struct: {
      StructVisitor sv(payload_record(v), payload);
      return cd.deserialize_any(sv);
    }
  }
  return {};
}

// Keys of an adjacently tagged object: 0 tag, 1 content, 2 other.
class TagContentOtherVisitor final : public Visitor {
 public:
  explicit TagContentOtherVisitor(const EnumRt& rt) : rt_(rt) {}
  std::string expecting() const override {
    return "\"" + std::string(rt_.tag) + "\", \"" + std::string(rt_.content) + "\", or other ignored fields";
  }
  Status visit_str(std::string_view v) override {
    which = v == rt_.tag ? 0 : v == rt_.content ? 1 : 2;
    return {};
  }
  Status visit_u64(std::uint64_t v) override {
    which = v == 0 ? 0 : v == 1 ? 1 : 2;
    return {};
  }
  Status visit_bytes(std::span<const std::uint8_t> v) override { return visit_str(as_text(v)); }
  int which = 2;

 private:
  const EnumRt& rt_;
};

class TagContentOtherSeed final : public Seed {
 public:
  explicit TagContentOtherSeed(const EnumRt& rt) : v(rt) {}
  Status deserialize(Deserializer& d) override { return d.deserialize_identifier(v); }
  TagContentOtherVisitor v;
};

// The tag of an adjacently tagged object, read as a unit enum value (a name, or a one-entry
// object whose value is null).
class AdjacentTagVisitor final : public Visitor {
 public:
  explicit AdjacentTagVisitor(const EnumRt& rt) : rt_(rt) {}
  std::string expecting() const override { return "variant of enum " + std::string(rt_.name); }
  Status visit_enum(EnumAccess& e) override {
    VariantIdSeed id(rt_);
    auto va = e.variant(id);
    if (!va) return fail(std::move(va.error()));
    index = id.v.index;
    return (*va)->unit_variant();
  }
  std::size_t index = 0;

 private:
  const EnumRt& rt_;
};

class AdjacentTagSeed final : public Seed {
 public:
  explicit AdjacentTagSeed(const EnumRt& rt) : v(rt) {}
  Status deserialize(Deserializer& d) override { return d.deserialize_enum(v); }
  AdjacentTagVisitor v;
};

class PayloadSeed final : public Seed {
 public:
  PayloadSeed(const EnumRt& rt, std::size_t i, void* payload) : rt_(rt), i_(i), payload_(payload) {}
  Status deserialize(Deserializer& d) override { return read_payload(rt_, i_, payload_, d, true); }

 private:
  const EnumRt& rt_;
  std::size_t i_;
  void* payload_;
};

class AdjacentVisitor final : public Visitor {
 public:
  AdjacentVisitor(const EnumRt& rt, void* out) : rt_(rt), out_(out) {}
  std::string expecting() const override { return rt_.expecting; }

  Status visit_map(MapAccess& map) override {
    auto first = next_relevant(map);
    if (!first) return fail(std::move(first.error()));
    if (*first == 0) {
      AdjacentTagSeed tag(rt_);
      if (auto s = map.next_value(tag); !s) return s;
      std::size_t i = tag.v.index;
      void* payload = rt_.emplace(out_, i);
      auto second = next_relevant(map);
      if (!second) return fail(std::move(second.error()));
      if (*second == 0) return fail(duplicate_field(rt_.tag));
      if (*second == 1) {
        PayloadSeed seed(rt_, i, payload);
        if (auto s = map.next_value(seed); !s) return s;
        return check_rest(map);
      }
      if (rt_.variants[i].kind == VariantKind::Unit) return {};
      return fail(missing_field(rt_.content));
    }
    if (*first == 1) {
      BufferSeed content;
      if (auto s = map.next_value(content); !s) return s;
      auto second = next_relevant(map);
      if (!second) return fail(std::move(second.error()));
      if (*second == 0) {
        AdjacentTagSeed tag(rt_);
        if (auto s = map.next_value(tag); !s) return s;
        std::size_t i = tag.v.index;
        void* payload = rt_.emplace(out_, i);
        ContentDeserializer cd(content.value, true);
        if (auto s = read_payload(rt_, i, payload, cd, true); !s) return s;
        return check_rest(map);
      }
      if (*second == 1) return fail(duplicate_field(rt_.content));
      return fail(missing_field(rt_.tag));
    }
    return fail(missing_field(rt_.tag));
  }

  Status visit_seq(SeqAccess& seq) override {
    VariantIdSeed id(rt_);
    auto more = seq.next_element(id);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return fail(invalid_length(0, rt_.expecting));
    std::size_t i = id.v.index;
    void* payload = rt_.emplace(out_, i);
    PayloadSeed seed(rt_, i, payload);
    more = seq.next_element(seed);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return fail(invalid_length(1, rt_.expecting));
    return {};
  }

 private:
  // 0 tag, 1 content, 3 end; other keys are skipped with their values.
  Result<int> next_relevant(MapAccess& map) {
    while (true) {
      TagContentOtherSeed key(rt_);
      auto more = map.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return 3;
      if (key.v.which != 2) return key.v.which;
      IgnoredSeed ignored;
      if (auto s = map.next_value(ignored); !s) return fail(std::move(s.error()));
    }
  }
  Status check_rest(MapAccess& map) {
    auto k = next_relevant(map);
    if (!k) return fail(std::move(k.error()));
    if (*k == 0) return fail(duplicate_field(rt_.tag));
    if (*k == 1) return fail(duplicate_field(rt_.content));
    return {};
  }

  const EnumRt& rt_;
  void* out_;
};

Status deserialize_untagged(const EnumRt& rt, Deserializer& d, void* out) {
  Content c;
  if (auto s = d.buffer(c); !s) return s;
  for (std::size_t i = 0; i < rt.variants.size(); ++i) {
    void* payload = rt.emplace(out, i);
    ContentDeserializer cd(c, false);
    if (read_payload(rt, i, payload, cd, false)) return {};
  }
  return fail(custom_error("data did not match any variant of untagged enum " + std::string(rt.name)));
}

}  // namespace

void finish_enum(EnumRt& rt) {
  for (auto& v : rt.variants) {
    if (!v.type_name.empty()) continue;
    bool up = true;
    for (char c : v.name) {
      if (c == '_' || c == '-') {
        up = true;
        continue;
      }
      v.type_name += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      up = false;
    }
  }
  for (std::size_t i = 0; i < rt.variants.size(); ++i) {
    rt.names.push_back(rt.variants[i].name);
    if (rt.variants[i].other) rt.other = static_cast<int>(i);
    if (rt.variants[i].name_fn) rt.named_at_run_time = true;
  }
  switch (rt.tagging) {
    case Tagging::External: rt.expecting = "enum " + std::string(rt.name); break;
    case Tagging::Internal: rt.expecting = "internally tagged enum " + std::string(rt.name); break;
    case Tagging::Adjacent: rt.expecting = "adjacently tagged enum " + std::string(rt.name); break;
    case Tagging::Untagged: rt.expecting = "untagged enum " + std::string(rt.name); break;
  }
}

Status deserialize_enum(const EnumRt& rt, Deserializer& d, void* out) {
  switch (rt.tagging) {
    case Tagging::External: {
      ExternalVisitor v(rt, out);
      return d.deserialize_enum(v);
    }
    case Tagging::Internal: return deserialize_internal(rt, d, out);
    case Tagging::Adjacent: {
      AdjacentVisitor v(rt, out);
      return d.deserialize_struct(v);
    }
    case Tagging::Untagged: return deserialize_untagged(rt, d, out);
  }
  return {};
}

void serialize_enum(const EnumRt& rt, Emitter& e, const void* in) {
  std::size_t i = rt.index(in);
  const VariantRt& v = rt.variants[i];
  const void* payload = rt.payload(in);
  std::string scratch;
  const std::string_view name = v.wire_name(scratch);
  switch (rt.tagging) {
    case Tagging::External:
      if (v.kind == VariantKind::Unit) {
        e.string(name);
      } else {
        e.begin_object_of(1);
        e.key(name);
        v.payload().serialize(e, payload);
        e.end_object();
      }
      return;
    case Tagging::Internal:
      e.begin_object();
      e.key(rt.tag);
      e.string(name);
      if (v.kind != VariantKind::Unit) serialize_members_of(v.payload(), e, payload);
      e.end_object();
      return;
    case Tagging::Adjacent:
      e.begin_object_of(v.kind == VariantKind::Unit ? 1 : 2);
      e.key(rt.tag);
      e.string(name);
      if (v.kind != VariantKind::Unit) {
        e.key(rt.content);
        v.payload().serialize(e, payload);
      }
      e.end_object();
      return;
    case Tagging::Untagged:
      if (v.kind == VariantKind::Unit) {
        e.untagged_unit();
      } else {
        v.payload().serialize(e, payload);
      }
      return;
  }
}

// ---------------------------------------------------------------- codecs of declared types

namespace {
Status read_record(const TypeOps& self, Deserializer& d, void* out) {
  return deserialize_record(*static_cast<const RecordRt*>(self.record), d, out);
}
}  // namespace

const TypeOps& record_ops(std::string_view name, RecordKind kind, const FieldSpec* fields, std::size_t n) {
  auto* rt = new RecordRt{name, kind, std::vector<FieldSpec>(fields, fields + n), {}, {}, {}, false};
  finish_record(*rt);
  return *new TypeOps{
      &read_record,
      [](const TypeOps& self, Emitter& e, const void* in) {
        serialize_record(*static_cast<const RecordRt*>(self.record), e, in);
      },
      nullptr,
      nullptr,
      [](const TypeOps& self, Emitter& e, const void* in) {
        serialize_record_members(*static_cast<const RecordRt*>(self.record), e, in);
      },
      rt};
}

const TypeOps& enum_ops(std::string_view name, Tagging tagging, std::string_view tag, std::string_view content,
                        const VariantDecl* names, std::size_t n_names, const AltSpec* alts, std::size_t n_alts,
                        const EnumAccessors& acc) {
  auto* rt = new EnumRt{};
  rt->name = name;
  rt->tagging = tagging;
  rt->tag = tag;
  rt->content = content;
  rt->acc = acc;
  std::size_t n = alts ? n_alts : n_names;
  for (std::size_t i = 0; i < n; ++i) {
    VariantRt v{};
    if (i < n_names) {
      v.name = names[i].name;
      v.type_name = std::string(names[i].type_name);
      v.other = names[i].other;
      v.name_fn = names[i].name_fn;
    }
    v.kind = alts ? alts[i].kind : VariantKind::Unit;
    v.payload = v.kind == VariantKind::Unit ? nullptr : alts[i].payload;
    rt->variants.push_back(std::move(v));
  }
  finish_enum(*rt);
  return *new TypeOps{[](const TypeOps& self, Deserializer& d, void* out) {
                        return deserialize_enum(*static_cast<const EnumRt*>(self.record), d, out);
                      },
                      [](const TypeOps& self, Emitter& e, const void* in) {
                        serialize_enum(*static_cast<const EnumRt*>(self.record), e, in);
                      },
                      nullptr,
                      nullptr,
                      // Flattened, an enum writes its form without the braces (serialize_members_of).
                      nullptr,
                      rt};
}

// ---------------------------------------------------------------- text values

std::string TextVisitor::expecting() const { return std::string(rt_.expecting); }

Status TextVisitor::visit_str(std::string_view v) {
  std::string error;
  if (!rt_.parse(v, out_, error)) return fail(custom_error(std::move(error)));
  return {};
}

Status deserialize_text(const TextRt& rt, Deserializer& d, void* out) {
  TextVisitor v(rt, out);
  return d.deserialize_str(v);
}

// ---------------------------------------------------------------- containers

namespace {

class OptionVisitor final : public Visitor {
 public:
  OptionVisitor(OpsFn inner, void* out, void* (*emplace)(void*), void (*reset)(void*))
      : inner_(inner), out_(out), emplace_(emplace), reset_(reset) {}
  std::string expecting() const override { return "option"; }
  Status visit_none() override {
    reset_(out_);
    return {};
  }
  Status visit_unit() override {
    reset_(out_);
    return {};
  }
  Status visit_some(Deserializer& d) override { return inner_().deserialize(d, emplace_(out_)); }

 private:
  OpsFn inner_;
  void* out_;
  void* (*emplace_)(void*);
  void (*reset_)(void*);
};

class PushSeed final : public Seed {
 public:
  PushSeed(OpsFn inner, void* out, void* (*push)(void*)) : inner_(inner), out_(out), push_(push) {}
  Status deserialize(Deserializer& d) override { return inner_().deserialize(d, push_(out_)); }

 private:
  OpsFn inner_;
  void* out_;
  void* (*push_)(void*);
};

class ListVisitor final : public Visitor {
 public:
  ListVisitor(OpsFn inner, void* out, void* (*push)(void*)) : seed_(inner, out, push) {}
  std::string expecting() const override { return "a sequence"; }
  Status visit_seq(SeqAccess& seq) override {
    while (true) {
      auto more = seq.next_element(seed_);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
    }
  }

 private:
  PushSeed seed_;
};

class StringVisitor final : public Visitor {
 public:
  explicit StringVisitor(std::string& out, std::string_view expecting = "a string")
      : out_(out), expecting_(expecting) {}
  std::string expecting() const override { return std::string(expecting_); }
  Status visit_str(std::string_view v) override {
    out_.assign(v);
    return {};
  }
  Status visit_string(std::string&& v) override {
    out_ = std::move(v);
    return {};
  }
  // Bytes holding UTF-8 text are that text.
  Status visit_bytes(std::span<const std::uint8_t> v) override {
    std::string_view text(reinterpret_cast<const char*>(v.data()), v.size());
    if (!valid_utf8(text)) return fail(invalid_value(found_bytes, expecting_));
    out_.assign(text);
    return {};
  }

 private:
  std::string& out_;
  std::string_view expecting_;
};

class StringSeed final : public Seed {
 public:
  Status deserialize(Deserializer& d) override {
    StringVisitor v(value);
    return d.deserialize_str(v);
  }
  std::string value;
};

class SlotSeed final : public Seed {
 public:
  SlotSeed(OpsFn inner, void* out, void* (*slot)(void*, std::string&&), std::string& key)
      : inner_(inner), out_(out), slot_(slot), key_(key) {}
  Status deserialize(Deserializer& d) override { return inner_().deserialize(d, slot_(out_, std::move(key_))); }

 private:
  OpsFn inner_;
  void* out_;
  void* (*slot_)(void*, std::string&&);
  std::string& key_;
};

class StringMapVisitor final : public Visitor {
 public:
  StringMapVisitor(OpsFn inner, void* out, void* (*slot)(void*, std::string&&))
      : inner_(inner), out_(out), slot_(slot) {}
  std::string expecting() const override { return "a map"; }
  Status visit_map(MapAccess& map) override {
    while (true) {
      StringSeed key;
      auto more = map.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      SlotSeed value(inner_, out_, slot_, key.value);
      if (auto s = map.next_value(value); !s) return s;
    }
  }

 private:
  OpsFn inner_;
  void* out_;
  void* (*slot_)(void*, std::string&&);
};

class KeySeed final : public Seed {
 public:
  explicit KeySeed(const KeyedMapHooks& h) : h_(h) {}
  Status deserialize(Deserializer& d) override { return h_.read_key(h_.ctx, d); }

 private:
  const KeyedMapHooks& h_;
};

class KeyedValueSeed final : public Seed {
 public:
  KeyedValueSeed(OpsFn value, const KeyedMapHooks& h) : value_(value), h_(h) {}
  Status deserialize(Deserializer& d) override { return value_().deserialize(d, h_.slot(h_.ctx)); }

 private:
  OpsFn value_;
  const KeyedMapHooks& h_;
};

class KeyedMapVisitor final : public Visitor {
 public:
  KeyedMapVisitor(OpsFn value, const KeyedMapHooks& h) : value_(value), h_(h) {}
  std::string expecting() const override { return "a map"; }
  Status visit_map(MapAccess& map) override {
    while (true) {
      KeySeed key(h_);
      auto more = map.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      KeyedValueSeed value(value_, h_);
      if (auto s = map.next_value(value); !s) return s;
    }
  }

 private:
  OpsFn value_;
  const KeyedMapHooks& h_;
};

class TupleVisitor final : public Visitor {
 public:
  TupleVisitor(std::initializer_list<OpsFn> ops, std::initializer_list<void*> outs) : ops_(ops), outs_(outs) {}
  std::string expecting() const override { return "a tuple of size " + std::to_string(ops_.size()); }
  Status visit_seq(SeqAccess& seq) override {
    for (std::size_t i = 0; i < ops_.size(); ++i) {
      TypedSeed seed(ops_.begin()[i](), outs_.begin()[i]);
      auto more = seq.next_element(seed);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return fail(invalid_length(i, expecting()));
    }
    return {};
  }

 private:
  std::initializer_list<OpsFn> ops_;
  std::initializer_list<void*> outs_;
};

// Captures what a key value writes (a string, or a unit variant's name).
class KeyEmitter final : public Emitter {
 public:
  void null() override {}
  void boolean(bool v) override { text = v ? "true" : "false"; }
  void u64(std::uint64_t v) override { text = std::to_string(v); }
  void i64(std::int64_t v) override { text = std::to_string(v); }
  void f64(double v) override { text = float_message_text(v); }
  void string(std::string_view v) override { text.assign(v); }
  void begin_object() override {}
  void key(std::string_view) override {}
  void end_object() override {}
  void begin_array() override {}
  void end_array() override {}
  std::string text;
};

}  // namespace

Status deserialize_optional(OpsFn inner, Deserializer& d, void* out, void* (*emplace)(void*), void (*reset)(void*)) {
  if (auto* text = as_json_text(d)) return read_option_direct(*text, inner(), out, emplace, reset);
  OptionVisitor v(inner, out, emplace, reset);
  return d.deserialize_option(v);
}

Status deserialize_list(OpsFn inner, Deserializer& d, void* out, void* (*push)(void*)) {
  if (auto* text = as_json_text(d)) return read_list_direct(*text, inner(), out, push);
  ListVisitor v(inner, out, push);
  return d.deserialize_seq(v);
}

Status deserialize_keyed_map(OpsFn value, Deserializer& d, const KeyedMapHooks& hooks) {
  KeyedMapVisitor v(value, hooks);
  return d.deserialize_map(v);
}

Status deserialize_tuple(Deserializer& d, std::initializer_list<OpsFn> ops, std::initializer_list<void*> outs) {
  TupleVisitor v(ops, outs);
  return d.deserialize_seq(v);
}

std::string key_text(const TypeOps& ops, const void* key) {
  KeyEmitter e;
  ops.serialize(e, key);
  return std::move(e.text);
}

Status deserialize_string_map(OpsFn inner, Deserializer& d, void* out, void* (*slot)(void*, std::string&&)) {
  StringMapVisitor v(inner, out, slot);
  return d.deserialize_map(v);
}

// ---------------------------------------------------------------- missing fields

namespace {
class MissingFieldDeserializer final : public Deserializer {
 public:
  explicit MissingFieldDeserializer(std::string_view name) : name_(name) {}
  ReadPath path() const override { return ReadPath::Missing; }
  Status deserialize_any(Visitor&) override { return missing(); }
  Status deserialize_bool(Visitor&) override { return missing(); }
  Status deserialize_integer(Visitor&) override { return missing(); }
  Status deserialize_float(Visitor&) override { return missing(); }
  Status deserialize_str(Visitor&) override { return missing(); }
  Status deserialize_option(Visitor& v) override { return v.visit_none(); }
  Status deserialize_unit(Visitor&) override { return missing(); }
  Status deserialize_unit_struct(Visitor&) override { return missing(); }
  Status deserialize_seq(Visitor&) override { return missing(); }
  Status deserialize_map(Visitor&) override { return missing(); }
  Status deserialize_struct(Visitor&) override { return missing(); }
  Status deserialize_enum(Visitor&) override { return missing(); }
  Status deserialize_identifier(Visitor&) override { return missing(); }
  Status deserialize_ignored_any() override { return {}; }
  Status buffer(Content&) override { return missing(); }

 private:
  Status missing() { return fail(missing_field(name_)); }
  std::string_view name_;
};
}  // namespace

}  // namespace detail

Status deserialize_missing(const TypeOps& ops, std::string_view name, void* out) {
  detail::MissingFieldDeserializer d(name);
  return ops.deserialize(d, out);
}

// ---------------------------------------------------------------- built-in codecs

namespace {

using detail::StringVisitor;

class BoolVisitor final : public Visitor {
 public:
  explicit BoolVisitor(bool& out) : out_(out) {}
  std::string expecting() const override { return "a boolean"; }
  Status visit_bool(bool v) override {
    out_ = v;
    return {};
  }

 private:
  bool& out_;
};

template <class I>
class IntVisitor final : public Visitor {
 public:
  IntVisitor(I& out, std::string_view name) : out_(out), name_(name) {}
  std::string expecting() const override { return std::string(name_); }
  Status visit_u64(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return fail(invalid_value(found_unsigned(v), name_));
    out_ = static_cast<I>(v);
    return {};
  }
  Status visit_i64(std::int64_t v) override {
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max())
        return fail(invalid_value(found_signed(v), name_));
    } else {
      if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
        return fail(invalid_value(found_signed(v), name_));
    }
    out_ = static_cast<I>(v);
    return {};
  }

 private:
  I& out_;
  std::string_view name_;
};

template <class F>
class FloatVisitor final : public Visitor {
 public:
  FloatVisitor(F& out, std::string_view name) : out_(out), name_(name) {}
  std::string expecting() const override { return std::string(name_); }
  Status visit_f64(double v) override {
    out_ = static_cast<F>(v);
    return {};
  }
  Status visit_u64(std::uint64_t v) override {
    out_ = static_cast<F>(v);
    return {};
  }
  Status visit_i64(std::int64_t v) override {
    out_ = static_cast<F>(v);
    return {};
  }

 private:
  F& out_;
  std::string_view name_;
};

#define QW_INT_CODEC(TYPE, NAME)                                                     \
  const TypeOps& int_codec_##NAME() {                                                \
    static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {                          \
                             IntVisitor<TYPE> v(*static_cast<TYPE*>(out), #NAME);    \
                             return d.deserialize_integer(v);                        \
                           },                                                        \
                           [](const TypeOps&, Emitter& e, const void* in) {                          \
                             if constexpr (std::is_unsigned_v<TYPE>) {               \
                               e.u64(*static_cast<const TYPE*>(in));                 \
                             } else {                                                \
                               e.i64(*static_cast<const TYPE*>(in));                 \
                             }                                                       \
                           }};                                                       \
    return o;                                                                        \
  }
QW_INT_CODEC(std::uint8_t, u8)
QW_INT_CODEC(std::uint16_t, u16)
QW_INT_CODEC(std::uint32_t, u32)
QW_INT_CODEC(std::uint64_t, u64)
QW_INT_CODEC(std::uint64_t, usize)
QW_INT_CODEC(std::int8_t, i8)
QW_INT_CODEC(std::int16_t, i16)
QW_INT_CODEC(std::int32_t, i32)
QW_INT_CODEC(std::int64_t, i64)
#undef QW_INT_CODEC

// A string read through a parser into T (custom error with the parser's text).
template <class T>
class ParsedVisitor final : public Visitor {
 public:
  using Parse = TextResult<T> (*)(std::string_view);
  ParsedVisitor(T& out, std::string_view expecting, Parse parse, std::string_view prefix = {})
      : out_(out), expecting_(expecting), parse_(parse), prefix_(prefix) {}
  std::string expecting() const override { return std::string(expecting_); }
  Status visit_str(std::string_view v) override {
    auto r = parse_(v);
    if (!r) return fail(custom_error(std::string(prefix_) + r.error()));
    out_ = std::move(*r);
    return {};
  }
  Status visit_bytes(std::span<const std::uint8_t> v) override {
    if constexpr (std::is_same_v<T, Uuid>) {
      // A UUID may come as its 16 bytes.
      if (v.size() != 16)
        return fail(custom_error(std::string(prefix_) + "invalid length: expected 16 bytes, found " +
                                 std::to_string(v.size())));
      std::copy(v.begin(), v.end(), out_.bytes.begin());
      return {};
    } else {
      return Visitor::visit_bytes(v);
    }
  }

 private:
  T& out_;
  std::string_view expecting_;
  Parse parse_;
  std::string_view prefix_;
};

// Bytes decoded from a string ("a string" for other kinds; the decoder's text on failure).
template <TextResult<Bytes> (*Decode)(std::string_view)>
Status read_encoded_bytes(const TypeOps&, Deserializer& d, void* out) {
  std::string s;
  StringVisitor v(s);
  if (auto r = d.deserialize_str(v); !r) return r;
  auto b = Decode(s);
  if (!b) return fail(custom_error(std::move(b.error())));
  *static_cast<Bytes*>(out) = std::move(*b);
  return {};
}

}  // namespace

const TypeOps& Codec<bool>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           BoolVisitor v(*static_cast<bool*>(out));
                           return d.deserialize_bool(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { e.boolean(*static_cast<const bool*>(in)); }};
  return o;
}
const TypeOps& Codec<std::uint8_t>::ops() { return int_codec_u8(); }
const TypeOps& Codec<std::uint16_t>::ops() { return int_codec_u16(); }
const TypeOps& Codec<std::uint32_t>::ops() { return int_codec_u32(); }
const TypeOps& Codec<std::uint64_t>::ops() { return int_codec_u64(); }
const TypeOps& Codec<std::int8_t>::ops() { return int_codec_i8(); }
const TypeOps& Codec<std::int16_t>::ops() { return int_codec_i16(); }
const TypeOps& Codec<std::int32_t>::ops() { return int_codec_i32(); }
const TypeOps& Codec<std::int64_t>::ops() { return int_codec_i64(); }
const TypeOps& UsizeCodec::ops() { return int_codec_usize(); }

const TypeOps& Codec<double>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           FloatVisitor<double> v(*static_cast<double*>(out), "f64");
                           return d.deserialize_float(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { e.f64(*static_cast<const double*>(in)); }};
  return o;
}

const TypeOps& Codec<float>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           FloatVisitor<float> v(*static_cast<float*>(out), "f32");
                           return d.deserialize_float(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { e.f64(*static_cast<const float*>(in)); }};
  return o;
}

const TypeOps& Codec<std::string>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           StringVisitor v(*static_cast<std::string*>(out));
                           return d.deserialize_str(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { e.string(*static_cast<const std::string*>(in)); },
                         nullptr,
                         [](const void* in) { return static_cast<const std::string*>(in)->empty(); }};
  return o;
}

const TypeOps& PathCodec::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           StringVisitor v(*static_cast<std::string*>(out), "path string");
                           return d.deserialize_str(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const auto& path = *static_cast<const std::string*>(in);
                           if (!valid_utf8(path)) e.fail("path contains invalid UTF-8 characters");
                           e.string(path);
                         },
                         nullptr,
                         [](const void* in) { return static_cast<const std::string*>(in)->empty(); }};
  return o;
}

namespace {
class UnitValueVisitor final : public Visitor {
 public:
  std::string expecting() const override { return "unit"; }
  Status visit_unit() override { return {}; }
};

// Builds a JsonValue from whatever the input holds.
class JsonValueVisitor final : public Visitor {
 public:
  explicit JsonValueVisitor(JsonValue& out) : out_(out) {}
  std::string expecting() const override { return "any valid JSON value"; }
  Status visit_bool(bool v) override { return set(JsonValue(v)); }
  Status visit_u64(std::uint64_t v) override { return set(JsonValue(v)); }
  Status visit_i64(std::int64_t v) override { return set(JsonValue(v)); }
  // JSON has no NaN or infinities: they become null.
  Status visit_f64(double v) override { return set(std::isfinite(v) ? JsonValue(v) : JsonValue()); }
  Status visit_str(std::string_view v) override { return set(JsonValue(std::string(v))); }
  Status visit_string(std::string&& v) override { return set(JsonValue(std::move(v))); }
  Status visit_unit() override { return set(JsonValue()); }
  Status visit_none() override { return set(JsonValue()); }
  Status visit_some(Deserializer& d) override { return d.deserialize_any(*this); }
  Status visit_seq(SeqAccess& seq) override;
  Status visit_map(MapAccess& map) override;

 private:
  Status set(JsonValue v) {
    out_ = std::move(v);
    return {};
  }
  JsonValue& out_;
};

class JsonValueSeed final : public Seed {
 public:
  Status deserialize(Deserializer& d) override {
    JsonValueVisitor v(value);
    return d.deserialize_any(v);
  }
  JsonValue value;
};

Status JsonValueVisitor::visit_seq(SeqAccess& seq) {
  JsonValue::Array items;
  while (true) {
    JsonValueSeed s;
    auto more = seq.next_element(s);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    items.push_back(std::move(s.value));
  }
  return set(JsonValue(std::move(items)));
}

// The first key of an object must be text ("a string key"); later keys are read as text (bytes
// holding UTF-8 included). Only maps that code built can hold other keys.
class FirstKeyVisitor final : public Visitor {
 public:
  explicit FirstKeyVisitor(std::string& out) : out_(out) {}
  std::string expecting() const override { return "a string key"; }
  Status visit_str(std::string_view v) override {
    out_.assign(v);
    return {};
  }
  Status visit_string(std::string&& v) override {
    out_ = std::move(v);
    return {};
  }

 private:
  std::string& out_;
};

class FirstKeySeed final : public Seed {
 public:
  explicit FirstKeySeed(std::string& out) : out_(out) {}
  Status deserialize(Deserializer& d) override {
    FirstKeyVisitor v(out_);
    return d.deserialize_str(v);
  }

 private:
  std::string& out_;
};

Status JsonValueVisitor::visit_map(MapAccess& map) {
  JsonValue obj = JsonValue::object();
  for (bool first = true;; first = false) {
    detail::StringSeed key;
    FirstKeySeed first_key(key.value);
    auto more = first ? map.next_key(first_key) : map.next_key(key);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    JsonValueSeed value;
    if (auto s = map.next_value(value); !s) return s;
    obj.insert(std::move(key.value), std::move(value.value));
  }
  return set(std::move(obj));
}

// The two value trees differ only in the names of their sequence and map accessors.
const auto& tree_items(const JsonValue& v) { return v.as_array(); }
const auto& tree_items(const Content& v) { return v.as_seq(); }
const auto& tree_entries(const JsonValue& v) { return v.as_object(); }
const auto& tree_entries(const Content& v) { return v.as_map(); }

void emit_extra(Emitter& e, const JsonValue& v);
void emit_extra(Emitter& e, const Content& v);

template <class Tree>
void emit_tree(Emitter& e, const Tree& v) {
  switch (v.kind()) {
    case ValueKind::Null: e.null(); break;
    case ValueKind::Bool: e.boolean(v.as_bool()); break;
    case ValueKind::U64: e.u64(v.as_u64()); break;
    case ValueKind::I64: e.i64(v.as_i64()); break;
    case ValueKind::F64: e.f64(v.as_f64()); break;
    case ValueKind::String: e.string(v.as_string()); break;
    case ValueKind::Seq:
      e.begin_array();
      for (const auto& x : tree_items(v)) emit_tree(e, x);
      e.end_array();
      break;
    case ValueKind::Map:
      e.begin_object();
      for (const auto& [k, x] : tree_entries(v)) {
        e.key(k);
        emit_tree(e, x);
      }
      e.end_object();
      break;
    default: emit_extra(e, v); break;
  }
}

// The text of a map key that is not text, as JSON writes keys: integers, booleans and
// characters by their text; any other key cannot be written.
std::optional<std::string> key_text_of(const Content& k) {
  switch (k.kind()) {
    case ValueKind::String: return k.as_string();
    case ValueKind::Bool: return std::string(k.as_bool() ? "true" : "false");
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32:
    case ValueKind::U64: return std::to_string(k.as_unsigned());
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32:
    case ValueKind::I64: return std::to_string(k.as_signed());
    case ValueKind::Char: return detail::char_text(k.as_char());
    case ValueKind::Some:
    case ValueKind::Newtype: return key_text_of(k.inner());
    default: return std::nullopt;
  }
}

void emit_extra(Emitter&, const JsonValue&) {}
// The kinds only code puts in a buffered value.
void emit_extra(Emitter& e, const Content& v) {
  switch (v.kind()) {
    case ValueKind::U8:
    case ValueKind::U16:
    case ValueKind::U32: e.u64(v.as_unsigned()); break;
    case ValueKind::I8:
    case ValueKind::I16:
    case ValueKind::I32: e.i64(v.as_signed()); break;
    case ValueKind::F32: e.f64(v.as_f32()); break;
    case ValueKind::Char: e.string(detail::char_text(v.as_char())); break;
    case ValueKind::Bytes:
      e.begin_array_of(v.as_bytes().size());
      for (auto b : v.as_bytes()) e.u64(b);
      e.end_array();
      break;
    case ValueKind::None: e.null(); break;
    case ValueKind::Some:
    case ValueKind::Newtype: emit_tree(e, v.inner()); break;
    case ValueKind::KeyedMap:
      e.begin_object_of(v.as_keyed_map().size());
      for (const auto& [k, x] : v.as_keyed_map()) {
        auto text = key_text_of(k);
        if (!text) e.fail("key must be a string");
        e.key(text ? *text : std::string());
        emit_tree(e, x);
      }
      e.end_object();
      break;
    default: break;
  }
}

void emit_value(Emitter& e, const JsonValue& v) { emit_tree(e, v); }
void emit_content(Emitter& e, const Content& v) { emit_tree(e, v); }
}  // namespace

const TypeOps& Codec<Unit>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void*) {
                           UnitValueVisitor v;
                           return d.deserialize_unit(v);
                         },
                         [](const TypeOps&, Emitter& e, const void*) { e.null(); }};
  return o;
}

namespace {
// A flattened JSON value: an object gives its members, null nothing; any other value cannot be
// written in place of members.
void emit_value_members(const TypeOps&, Emitter& e, const void* in) {
  const auto& v = *static_cast<const JsonValue*>(in);
  std::string_view got;
  switch (v.kind()) {
    case ValueKind::Null:
      return;
    case ValueKind::Map:
      for (const auto& [k, x] : tree_entries(v)) {
        e.key(k);
        emit_tree(e, x);
      }
      return;
    case ValueKind::Bool:
      got = "a boolean";
      break;
    case ValueKind::U64:
    case ValueKind::I64:
      got = "an integer";
      break;
    case ValueKind::F64:
      got = "a float";
      break;
    case ValueKind::String:
      got = "a string";
      break;
    default:
      got = "a sequence";
      break;
  }
  e.fail("can only flatten structs and maps (got " + std::string(got) + ")");
}
}  // namespace

const TypeOps& Codec<JsonValue>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           JsonValueVisitor v(*static_cast<JsonValue*>(out));
                           return d.deserialize_any(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { emit_value(e, *static_cast<const JsonValue*>(in)); },
                         nullptr, nullptr, &emit_value_members};
  return o;
}

const TypeOps& Codec<Content>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) { return d.buffer(*static_cast<Content*>(out)); },
                         [](const TypeOps&, Emitter& e, const void* in) { emit_content(e, *static_cast<const Content*>(in)); }};
  return o;
}

const TypeOps& Codec<UtcTimestamp>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           ParsedVisitor<UtcTimestamp> v(*static_cast<UtcTimestamp*>(out),
                                                         "an RFC 3339 formatted date and time string", &parse_rfc3339);
                           return d.deserialize_str(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const auto& t = *static_cast<const UtcTimestamp*>(in);
                           e.rendered_text([&](const Emitter::TextSink& sink) {
                             sink(format_rfc3339(t));
                             return std::string();
                           });
                         }};
  return o;
}

const TypeOps& TimestampPlusZeroCodec::ops() {
  static const TypeOps o{Codec<UtcTimestamp>::ops().read, [](const TypeOps&, Emitter& e, const void* in) {
                           e.string(format_rfc3339(*static_cast<const UtcTimestamp*>(in), OffsetStyle::PlusZero));
                         }};
  return o;
}

const TypeOps& Codec<Uuid>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           ParsedVisitor<Uuid> v(*static_cast<Uuid*>(out), "a formatted UUID string", &parse_uuid,
                                                 "UUID parsing failed: ");
                           return d.deserialize_str(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const auto& u = *static_cast<const Uuid*>(in);
                           e.bytes(u.bytes, [](std::span<const std::uint8_t> raw) {
                             Uuid id;
                             std::copy(raw.begin(), raw.end(), id.bytes.begin());
                             return format_uuid(id);
                           });
                         }};
  return o;
}

const TypeOps& Codec<Ulid>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           std::string s;
                           StringVisitor v(s);
                           if (auto r = d.deserialize_str(v); !r) return r;
                           auto u = parse_ulid(s);
                           if (!u) return Status(fail(custom_error(std::move(u.error()))));
                           *static_cast<Ulid*>(out) = *u;
                           return Status();
                         },
                         [](const TypeOps&, Emitter& e, const void* in) { e.string(format_ulid(*static_cast<const Ulid*>(in))); }};
  return o;
}

const TypeOps& Codec<SemVer>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           ParsedVisitor<SemVer> v(*static_cast<SemVer*>(out), "semver version", &parse_semver);
                           return d.deserialize_str(v);
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.string(format_semver(*static_cast<const SemVer*>(in)));
                         }};
  return o;
}

const TypeOps& Codec<Bytes>::ops() {
  static const TypeOps o{&read_encoded_bytes<&base64url_decode>,
                         [](const TypeOps&, Emitter& e, const void* in) { e.string(base64url_encode(*static_cast<const Bytes*>(in))); },
                         nullptr,
                         [](const void* in) { return static_cast<const Bytes*>(in)->empty(); }};
  return o;
}

const TypeOps& Digest32Codec::ops() {
  static const TypeOps o{&read_encoded_bytes<&base64url_decode>,
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const auto& b = *static_cast<const Bytes*>(in);
                           e.bytes(b, [](std::span<const std::uint8_t> raw) { return base64url_encode(raw); });
                         },
                         nullptr,
                         [](const void* in) { return static_cast<const Bytes*>(in)->empty(); }};
  return o;
}

const TypeOps& HexCodec::ops() {
  static const TypeOps o{&read_encoded_bytes<&hex_decode>,
                         [](const TypeOps&, Emitter& e, const void* in) { e.string(hex_encode(*static_cast<const Bytes*>(in))); },
                         nullptr,
                         [](const void* in) { return static_cast<const Bytes*>(in)->empty(); }};
  return o;
}

const TypeOps& Base64Codec::ops() {
  static const TypeOps o{&read_encoded_bytes<&base64_decode>,
                         [](const TypeOps&, Emitter& e, const void* in) { e.string(base64_encode(*static_cast<const Bytes*>(in))); },
                         nullptr,
                         [](const void* in) { return static_cast<const Bytes*>(in)->empty(); }};
  return o;
}

const TypeOps& ByteArrayCodec::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           auto& b = *static_cast<Bytes*>(out);
                           b.clear();
                           return detail::deserialize_list(&Codec<std::uint8_t>::ops, d, out, [](void* p) -> void* {
                             return &static_cast<Bytes*>(p)->emplace_back();
                           });
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           e.begin_array_of(static_cast<const Bytes*>(in)->size());
                           for (auto x : *static_cast<const Bytes*>(in)) e.u64(x);
                           e.end_array();
                         },
                         nullptr,
                         [](const void* in) { return static_cast<const Bytes*>(in)->empty(); }};
  return o;
}

// ---------------------------------------------------------------- emitters and entry points

namespace {

class TextEmitter final : public Emitter {
 public:
  explicit TextEmitter(JsonWriter& w) : w_(w) {}
  void null() override { w_.null(); }
  void boolean(bool v) override { w_.boolean(v); }
  void u64(std::uint64_t v) override { w_.u64(v); }
  void i64(std::int64_t v) override { w_.i64(v); }
  void f64(double v) override { w_.f64(v); }
  void string(std::string_view v) override { w_.string(v); }
  void begin_object() override { w_.begin_object(); }
  void key(std::string_view k) override { w_.key(k); }
  void end_object() override { w_.end_object(); }
  void begin_array() override { w_.begin_array(); }
  void end_array() override { w_.end_array(); }

 private:
  JsonWriter& w_;
};

class ValueEmitter final : public Emitter {
 public:
  void null() override { put(JsonValue()); }
  void boolean(bool v) override { put(JsonValue(v)); }
  void u64(std::uint64_t v) override { put(JsonValue(v)); }
  // A signed value that is not negative is held as unsigned, as the JSON parser holds it, so a
  // value written and a value parsed from its text compare equal.
  void i64(std::int64_t v) override {
    put(v >= 0 ? JsonValue(static_cast<std::uint64_t>(v)) : JsonValue(v));
  }
  void f64(double v) override { put(std::isfinite(v) ? JsonValue(v) : JsonValue()); }
  void string(std::string_view v) override { put(JsonValue(std::string(v))); }
  void begin_object() override { stack_.push_back(Frame{JsonValue::object(), {}}); }
  void key(std::string_view k) override { stack_.back().key.assign(k); }
  void end_object() override { close(); }
  void begin_array() override { stack_.push_back(Frame{JsonValue::array(), {}}); }
  void end_array() override { close(); }
  JsonValue result;

 private:
  struct Frame {
    JsonValue value;
    std::string key;
  };
  void put(JsonValue v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().value.is_array()) {
      stack_.back().value.push_back(std::move(v));
    } else {
      stack_.back().value.insert(std::move(stack_.back().key), std::move(v));
    }
  }
  void close() {
    JsonValue v = std::move(stack_.back().value);
    stack_.pop_back();
    put(std::move(v));
  }
  std::vector<Frame> stack_;
};

}  // namespace

Status read_stream(JsonReader& r, const TypeOps& ops, void* out) {
  detail::JsonDeserializer d(r);
  return ops.deserialize(d, out);
}

Status read_consume(Content& c, const TypeOps& ops, void* out) {
  detail::ContentDeserializer d(c, true);
  return ops.deserialize(d, out);
}

Status read_inspect(const Content& c, const TypeOps& ops, void* out) {
  detail::ContentDeserializer d(c, false);
  return ops.deserialize(d, out);
}

void write_text(JsonWriter& w, const TypeOps& ops, const void* in) {
  TextEmitter e(w);
  ops.serialize(e, in);
}

JsonValue write_value(const TypeOps& ops, const void* in) {
  ValueEmitter e;
  ops.serialize(e, in);
  return std::move(e.result);
}

Result<std::string> write_text_checked(const TypeOps& ops, const void* in, bool pretty) {
  std::string out;
  JsonWriter w(out, pretty ? JsonWriter::Style::Pretty : JsonWriter::Style::Compact);
  TextEmitter e(w);
  ops.serialize(e, in);
  if (e.failure()) return fail(custom_error(*e.failure()));
  return out;
}

std::string to_json_text(const Content& v, JsonWriter::Style style) {
  std::string out;
  JsonWriter w(out, style);
  TextEmitter e(w);
  emit_content(e, v);
  return out;
}

Result<JsonValue> write_value_checked(const TypeOps& ops, const void* in) {
  ValueEmitter e;
  ops.serialize(e, in);
  if (e.failure()) return fail(custom_error(*e.failure()));
  return std::move(e.result);
}

}  // namespace qnl_wire
