#pragma once
// The machinery under the record engine: one reading model shared by three input paths.
//
//   S   streaming: straight from JSON text (JsonReader)
//   BC  buffered, consuming: from a `Content` tree that the read may take apart
//   BI  buffered, inspecting: from a `Content` tree that stays as it is (untagged alternatives)
//
// A type reads itself by asking a `Deserializer` for the form it wants (a struct, a string, an
// enum, ...) and handing it a `Visitor`; the deserializer calls back the visit that matches what
// the input holds, or fails with the standard text. The three paths differ only where their
// deserializers differ, so every record and enum gets the same rules (and the same few per-path
// differences) from one implementation.
//
// Types are type-erased into a `TypeOps` table; the record engine (record.hpp) builds them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/error.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_wire {

class Deserializer;
class JsonReader;
class JsonWriter;
class SeqAccess;
class MapAccess;
class EnumAccess;

class Visitor {
 public:
  virtual ~Visitor() = default;
  // The expected part of this visitor's invalid-type texts ("struct X", "a string", ...).
  virtual std::string expecting() const = 0;

  // Each default fails with "invalid type: <found>, expected <expecting()>".
  virtual Status visit_bool(bool v);
  virtual Status visit_u64(std::uint64_t v);
  virtual Status visit_i64(std::int64_t v);
  virtual Status visit_f64(double v);
  virtual Status visit_str(std::string_view v);
  virtual Status visit_string(std::string&& v) { return visit_str(v); }
  // A byte string (only buffered values that code made hold one): "byte array" by default.
  virtual Status visit_bytes(std::span<const std::uint8_t> v);
  virtual Status visit_unit();
  virtual Status visit_none();
  virtual Status visit_some(Deserializer& d);
  virtual Status visit_seq(SeqAccess& s);
  virtual Status visit_map(MapAccess& m);
  virtual Status visit_enum(EnumAccess& e);

  WireError invalid(std::string_view found) const { return invalid_type(found, expecting()); }
};

// Reads one value of some type from a deserializer into a place the seed knows.
class Seed {
 public:
  virtual Status deserialize(Deserializer& d) = 0;

 protected:
  ~Seed() = default;
};

class SeqAccess {
 public:
  // False when the sequence has ended.
  virtual Result<bool> next_element(Seed& seed) = 0;

 protected:
  ~SeqAccess() = default;
};

class MapAccess {
 public:
  // False when the map has ended; otherwise the seed has read the key.
  virtual Result<bool> next_key(Seed& key) = 0;
  virtual Status next_value(Seed& value) = 0;

 protected:
  ~MapAccess() = default;
};

class VariantAccess {
 public:
  virtual Status unit_variant() = 0;
  virtual Status newtype_variant(Seed& seed) = 0;
  virtual Status tuple_variant(Visitor& v) = 0;
  virtual Status struct_variant(Visitor& v) = 0;

 protected:
  ~VariantAccess() = default;
};

class EnumAccess {
 public:
  // Reads the variant identifier with `id`, then gives the access to the variant's content.
  virtual Result<VariantAccess*> variant(Seed& id) = 0;

 protected:
  ~EnumAccess() = default;
};

enum class ReadPath : std::uint8_t { Stream, Consume, Inspect, Missing };

class Deserializer {
 public:
  virtual ReadPath path() const = 0;
  virtual Status deserialize_any(Visitor& v) = 0;
  virtual Status deserialize_bool(Visitor& v) = 0;
  virtual Status deserialize_integer(Visitor& v) = 0;
  virtual Status deserialize_float(Visitor& v) = 0;
  virtual Status deserialize_str(Visitor& v) = 0;
  virtual Status deserialize_option(Visitor& v) = 0;
  virtual Status deserialize_unit(Visitor& v) = 0;
  virtual Status deserialize_unit_struct(Visitor& v) = 0;
  virtual Status deserialize_seq(Visitor& v) = 0;
  virtual Status deserialize_map(Visitor& v) = 0;
  virtual Status deserialize_struct(Visitor& v) = 0;
  virtual Status deserialize_enum(Visitor& v) = 0;
  virtual Status deserialize_identifier(Visitor& v) = 0;
  virtual Status deserialize_ignored_any() = 0;
  // The whole value as a buffered tree.
  virtual Status buffer(Content& out) = 0;

 protected:
  ~Deserializer() = default;
};

// Token sink of the writers: JSON text (compact or pretty) or a JsonValue tree.
class Emitter {
 public:
  virtual void null() = 0;
  virtual void boolean(bool v) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;
  virtual void string(std::string_view v) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  // A map or an array whose number of entries is known before it is written (CBOR then writes
  // its head at once); the entries follow as after begin_object / begin_array.
  virtual void begin_object_of(std::size_t count) {
    (void)count;
    begin_object();
  }
  virtual void begin_array_of(std::size_t count) {
    (void)count;
    begin_array();
  }
  // The payload-less variant of an untagged enum (null in JSON, an empty array in CBOR).
  virtual void untagged_unit() { null(); }
  // A value that CBOR carries as a byte string (UUIDs, 32-byte digests); the JSON forms write
  // `text(raw)` instead (made only where it is written).
  using BytesText = std::string (*)(std::span<const std::uint8_t>);
  virtual void bytes(std::span<const std::uint8_t> raw, BytesText text) { string(text(raw)); }

  // A text made by a rendering that delivers it in pieces (to `sink`), returning "" or its
  // failure's message. CBOR stages up to 255 bytes and writes a longer text as an
  // indefinite-length text of chunks; the JSON forms write the whole text. A rendering failure
  // marks the value as one that cannot be written.
  using TextSink = std::function<void(std::string_view)>;
  virtual void rendered_text(const std::function<std::string(const TextSink&)>& render) {
    std::string text;
    std::string failure = render([&](std::string_view piece) { text.append(piece); });
    if (!failure.empty()) fail(std::move(failure));
    string(text);
  }
  // A set of flags that CBOR carries as its bits (an unsigned integer) and the JSON forms as its
  // `text` form ("AVAILABLE | LOADED_FROM_PATH").
  virtual void flags(std::uint64_t bits, std::string_view text) {
    (void)bits;
    string(text);
  }

  // Marks the value being written as one that cannot be written (for example a path that is not
  // valid UTF-8). The first failure is kept; writing goes on so that containers stay balanced,
  // and the checked entry points (`encode_cbor`, `encode_json`, `encode_json_value`) give the
  // failure in place of the output.
  void fail(std::string message) {
    if (!failure_) failure_ = std::move(message);
  }
  const std::optional<std::string>& failure() const { return failure_; }

 protected:
  ~Emitter() = default;

 private:
  std::optional<std::string> failure_;
};

// Type-erased operations of one type. `record` carries the runtime table of declared types.
struct TypeOps {
  Status (*read)(const TypeOps& self, Deserializer& d, void* out);
  void (*write)(const TypeOps& self, Emitter& e, const void* in);
  // An optional holding nothing (for omit-if-absent); null for other types.
  bool (*is_absent)(const void* in) = nullptr;
  // An empty string or container (for omit-if-empty); null when the notion does not apply.
  bool (*is_empty)(const void* in) = nullptr;
  // Records: writes the members without the enclosing braces (flattening, internal tags).
  void (*write_members)(const TypeOps& self, Emitter& e, const void* in) = nullptr;
  const void* record = nullptr;

  Status deserialize(Deserializer& d, void* out) const { return read(*this, d, out); }
  void serialize(Emitter& e, const void* in) const { write(*this, e, in); }
  void serialize_members(Emitter& e, const void* in) const { write_members(*this, e, in); }
};

// A seed that reads one value of a type through its ops into `out`.
class TypedSeed final : public Seed {
 public:
  TypedSeed(const TypeOps& ops, void* out) : ops_(ops), out_(out) {}
  Status deserialize(Deserializer& d) override { return ops_.deserialize(d, out_); }

 private:
  const TypeOps& ops_;
  void* out_;
};

// The deserializer of a field missing from an object: an optional reads as absent, anything
// else fails with "missing field `name`".
Status deserialize_missing(const TypeOps& ops, std::string_view name, void* out);

// Runs one read over the given input path.
Status read_stream(JsonReader& r, const TypeOps& ops, void* out);
Status read_consume(Content& c, const TypeOps& ops, void* out);
Status read_inspect(const Content& c, const TypeOps& ops, void* out);
void write_text(JsonWriter& w, const TypeOps& ops, const void* in);
JsonValue write_value(const TypeOps& ops, const void* in);
// Appends the CBOR encoding (RFC 8949, definite lengths, shortest heads) to `out`; failures are
// not reported (see `encode_cbor` in cbor.hpp for the checked form).
void write_cbor(std::vector<std::uint8_t>& out, const TypeOps& ops, const void* in);
// Appends a CBOR head: major type and argument in the shortest form.
void cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n);
// The JSON writers with the failure of the value (the message of `Emitter::fail`) reported.
Result<std::string> write_text_checked(const TypeOps& ops, const void* in, bool pretty);
Result<JsonValue> write_value_checked(const TypeOps& ops, const void* in);

}  // namespace qnl_wire
