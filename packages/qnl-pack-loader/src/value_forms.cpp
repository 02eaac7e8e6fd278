// The value forms of rule-pack documents that need a codec of their own: UUIDs as text or bytes,
// and the two conditions of `Both` as an array or as a table keyed by position.
#include "qnl_pack_loader/value_forms.hpp"

#include <charconv>

#include "qnl_pack_loader/path_pattern_doc.hpp"
#include "qnl_wire/toml_document.hpp"

namespace qnl_pack_loader {

namespace {

using qnl_wire::custom_error;
using qnl_wire::fail;
using qnl_wire::Status;

class IgnoreSeed final : public qnl_wire::Seed {
 public:
  Status deserialize(qnl_wire::Deserializer& d) override { return d.deserialize_ignored_any(); }
};

// Reads the rest of a sequence, counting its elements.
qnl_wire::Result<std::size_t> count_rest(qnl_wire::SeqAccess& s) {
  std::size_t n = 0;
  IgnoreSeed ignore;
  while (true) {
    auto more = s.next_element(ignore);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return n;
    ++n;
  }
}

class UuidVisitor final : public qnl_wire::Visitor {
 public:
  explicit UuidVisitor(qnl_wire::Uuid& out) : out_(out) {}
  std::string expecting() const override { return "a formatted UUID string"; }
  Status visit_str(std::string_view v) override {
    auto u = qnl_wire::parse_uuid(v);
    if (!u) return fail(custom_error("UUID parsing failed: " + u.error()));
    out_ = *u;
    return {};
  }
  Status visit_seq(qnl_wire::SeqAccess& s) override {
    static constexpr std::string_view kBytes = "an array of 16 bytes";
    for (std::size_t i = 0; i < out_.bytes.size(); ++i) {
      qnl_wire::TypedSeed seed(qnl_wire::ops<std::uint8_t>(), &out_.bytes[i]);
      auto more = s.next_element(seed);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return fail(qnl_wire::invalid_length(i, kBytes));
    }
    auto rest = count_rest(s);
    if (!rest) return fail(std::move(rest.error()));
    if (*rest != 0) return fail(qnl_wire::invalid_length(out_.bytes.size() + *rest, kBytes));
    return {};
  }

 private:
  qnl_wire::Uuid& out_;
};

class KeyVisitor final : public qnl_wire::Visitor {
 public:
  std::string expecting() const override { return "a string"; }
  Status visit_str(std::string_view v) override {
    key.assign(v);
    return {};
  }
  std::string key;
};

class KeySeed final : public qnl_wire::Seed {
 public:
  Status deserialize(qnl_wire::Deserializer& d) override { return d.deserialize_str(v); }
  KeyVisitor v;
};

qnl_wire::WireError not_a_table(std::string_view kind) {
  return custom_error("expected table, found " + std::string(kind));
}

// The two conditions of `Both`.
class PairVisitor final : public qnl_wire::Visitor {
 public:
  explicit PairVisitor(PatternPair& out) : out_(out) {}
  std::string expecting() const override { return "tuple variant PatternConditionToml::Both"; }
  Status visit_bool(bool) override { return fail(not_a_table("boolean")); }
  Status visit_u64(std::uint64_t) override { return fail(not_a_table("integer")); }
  Status visit_i64(std::int64_t) override { return fail(not_a_table("integer")); }
  Status visit_f64(double) override { return fail(not_a_table("float")); }
  Status visit_str(std::string_view) override { return fail(not_a_table("string")); }

  Status visit_seq(qnl_wire::SeqAccess& s) override {
    std::size_t n = 0;
    for (; n < 2; ++n) {
      qnl_wire::TypedSeed seed(qnl_wire::ops<PatternConditionToml>(), slot(n));
      auto more = s.next_element(seed);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
    }
    if (n == 2) {
      auto rest = count_rest(s);
      if (!rest) return fail(std::move(rest.error()));
      n += *rest;
    }
    if (n != 2) return fail(length());
    return {};
  }

  // A table whose keys count the positions: "0", then "1".
  Status visit_map(qnl_wire::MapAccess& m) override {
    std::size_t n = 0;
    while (true) {
      KeySeed key;
      auto more = m.next_key(key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (n == 0 && key.v.key == qnl_wire::kTomlDateTimeKey) return fail(not_a_table("datetime"));
      std::size_t position = 0;
      const std::string& k = key.v.key;
      auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), position);
      if (k.empty() || ec != std::errc() || end != k.data() + k.size() || position != n)
        return fail(custom_error("expected table key `" + std::to_string(n) + "`, but was `" + k + "`"));
      Status s;
      if (n < 2) {
        qnl_wire::TypedSeed seed(qnl_wire::ops<PatternConditionToml>(), slot(n));
        s = m.next_value(seed);
      } else {
        IgnoreSeed ignore;
        s = m.next_value(ignore);
      }
      if (!s) return s;
      ++n;
    }
    if (n != 2) return fail(length());
    return {};
  }

 private:
  static qnl_wire::WireError length() { return custom_error("expected tuple with length 2"); }
  PatternConditionToml* slot(std::size_t i) { return i == 0 ? out_.first.get() : out_.second.get(); }
  PatternPair& out_;
};

}  // namespace

const qnl_wire::TypeOps& ManifestUuidCodec::ops() {
  static const qnl_wire::TypeOps o{
      [](const qnl_wire::TypeOps&, qnl_wire::Deserializer& d, void* out) {
        UuidVisitor v(*static_cast<qnl_wire::Uuid*>(out));
        return d.deserialize_any(v);
      },
      [](const qnl_wire::TypeOps&, qnl_wire::Emitter& e, const void* in) {
        qnl_wire::ops<qnl_wire::Uuid>().serialize(e, in);
      }};
  return o;
}

}  // namespace qnl_pack_loader

const qnl_wire::TypeOps& qnl_wire::Codec<qnl_pack_loader::PatternPair>::ops() {
  static const TypeOps o{
      [](const TypeOps&, Deserializer& d, void* out) {
        qnl_pack_loader::PairVisitor v(*static_cast<qnl_pack_loader::PatternPair*>(out));
        return d.deserialize_any(v);
      },
      [](const TypeOps&, Emitter& e, const void* in) {
        const auto& p = *static_cast<const qnl_pack_loader::PatternPair*>(in);
        const TypeOps& c = qnl_wire::ops<qnl_pack_loader::PatternConditionToml>();
        e.begin_array_of(2);
        c.serialize(e, &*p.first);
        c.serialize(e, &*p.second);
        e.end_array();
      }};
  return o;
}
