#pragma once
// Deserializers of the three input paths (internal to the library).

#include "qnl_wire/de.hpp"
#include "qnl_wire/json_reader.hpp"

namespace qnl_wire::detail {

// S: JSON text.
class JsonDeserializer final : public Deserializer {
 public:
  explicit JsonDeserializer(JsonReader& r) : r_(r) {}
  JsonReader& reader() { return r_; }

  ReadPath path() const override { return ReadPath::Stream; }
  Status deserialize_any(Visitor& v) override;
  Status deserialize_bool(Visitor& v) override;
  Status deserialize_integer(Visitor& v) override { return deserialize_number(v); }
  Status deserialize_float(Visitor& v) override { return deserialize_number(v); }
  Status deserialize_str(Visitor& v) override;
  Status deserialize_option(Visitor& v) override;
  Status deserialize_unit(Visitor& v) override;
  Status deserialize_unit_struct(Visitor& v) override { return deserialize_unit(v); }
  Status deserialize_seq(Visitor& v) override;
  Status deserialize_map(Visitor& v) override;
  Status deserialize_struct(Visitor& v) override;
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override { return deserialize_str(v); }
  Status deserialize_ignored_any() override;
  Status buffer(Content& out) override;

 private:
  Status deserialize_number(Visitor& v);
  Status visit_number(const Number& n, Visitor& v);
  Status fix(Status s) {
    if (!s) return fail(r_.fix_position(std::move(s.error())));
    return s;
  }
  JsonReader& r_;
};

// BC (consuming) and BI (inspecting): a buffered value.
class ContentDeserializer final : public Deserializer {
 public:
  ContentDeserializer(const Content& c, bool consume) : c_(const_cast<Content&>(c)), consume_(consume) {}

  ReadPath path() const override { return consume_ ? ReadPath::Consume : ReadPath::Inspect; }
  // The buffered value being read.
  Content& content() { return c_; }
  bool consumes() const { return consume_; }
  Status deserialize_any(Visitor& v) override;
  Status deserialize_bool(Visitor& v) override;
  Status deserialize_integer(Visitor& v) override;
  Status deserialize_float(Visitor& v) override;
  Status deserialize_str(Visitor& v) override;
  Status deserialize_option(Visitor& v) override;
  Status deserialize_unit(Visitor& v) override;
  Status deserialize_unit_struct(Visitor& v) override;
  Status deserialize_seq(Visitor& v) override;
  Status deserialize_map(Visitor& v) override;
  Status deserialize_struct(Visitor& v) override;
  Status deserialize_enum(Visitor& v) override;
  Status deserialize_identifier(Visitor& v) override;
  Status deserialize_ignored_any() override { return {}; }
  Status buffer(Content& out) override;

 private:
  Status visit_seq(Visitor& v);
  Status visit_map(Visitor& v);
  Status visit_keyed_map(Visitor& v);
  Status visit_some(Visitor& v);
  bool is_empty_map() const;
  WireError invalid(const Visitor& v) const;
  Content& c_;
  bool consume_;
};

// ---- S path, direct steps (de_json_direct.cpp)

// The JSON-text deserializer behind `d`, or null for any other.
JsonDeserializer* as_json_text(Deserializer& d);

// A built-in scalar codec (or the JsonValue codec) that the S path reads without visitors, or General.
enum class DirectKind : std::uint8_t { General, String, Bool, U8, U16, U32, U64, Usize, I8, I16, I32, I64, F64, F32, Json };
DirectKind direct_kind(const TypeOps& ops);
// One value of `ops` (whose kind is `kind`) read into `out`.
Status read_direct(JsonDeserializer& d, DirectKind kind, const TypeOps& ops, void* out);
// A list and an optional of `inner`, as deserialize_list / deserialize_optional read them.
Status read_list_direct(JsonDeserializer& d, const TypeOps& inner, void* out, void* (*push)(void*));
Status read_option_direct(JsonDeserializer& d, const TypeOps& inner, void* out, void* (*emplace)(void*),
                          void (*reset)(void*));

// Description of a buffered value in invalid-type texts.
std::string describe(const Content& c);

// Writes the members of a flattened value into the object being written: a record's own member
// writer, or (maps, enums of any tagging) the value's writer without its braces; null writes
// nothing, and any other value fails with "can only flatten structs and maps (got ...)".
void serialize_members_of(const TypeOps& o, Emitter& e, const void* in);

struct TextRt;

// Reads a string into a text value through its run-time hooks, failing with the parser's message.
class TextVisitor final : public Visitor {
 public:
  TextVisitor(const TextRt& rt, void* out) : rt_(rt), out_(out) {}
  std::string expecting() const override;
  Status visit_str(std::string_view v) override;

 private:
  const TextRt& rt_;
  void* out_;
};

// Bytes as text, each invalid UTF-8 sequence (its longest valid start) replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// The UTF-8 text of one character.
std::string char_text(char32_t c);

}  // namespace qnl_wire::detail
