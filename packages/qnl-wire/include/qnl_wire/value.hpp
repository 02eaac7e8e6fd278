#pragma once
// Two in-memory JSON trees.
//
// `Content` is the buffered value: what a JSON or TOML text holds (null, bool, u64, i64, f64,
// string, sequence, map as ordered pairs with repeated keys kept). Readers buffer into it where
// they must look ahead (tagged and untagged enums, flattened fields). Code may also build the
// kinds no text produces: integers of 8, 16 and 32 bits, 32-bit floats, a character, a byte
// string, none and some, a newtype wrapper, and a map whose keys are any value
// (`Content::u8(1)`, `Content::some(...)`, `Content::keyed_map({{Content::u8(1), v}})`). They are
// kept out of line (one allocation each), so the kinds of text stay as cheap as before.
//
// `JsonValue` is the generic JSON value: objects keep insertion order; inserting a key that is
// already there keeps its first place and takes the new value.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qnl_wire {

enum class ValueKind : std::uint8_t {
  Null, Bool, U64, I64, F64, String, Seq, Map,
  // Only made by code (`Content` only):
  U8, U16, U32, I8, I16, I32, F32, Char, Bytes, None, Some, Newtype, KeyedMap
};

class Content {
 public:
  using Seq = std::vector<Content>;
  using Entry = std::pair<std::string, Content>;
  using Map = std::vector<Entry>;
  using KeyedMap = std::vector<std::pair<Content, Content>>;

  Content() = default;
  Content(std::nullptr_t) {}
  explicit Content(bool v) : v_(v) {}
  explicit Content(std::uint64_t v) : v_(v) {}
  explicit Content(std::int64_t v) : v_(v) {}
  explicit Content(double v) : v_(v) {}
  explicit Content(std::string v) : v_(std::move(v)) {}
  explicit Content(Seq v) : v_(std::move(v)) {}
  explicit Content(Map v) : v_(std::move(v)) {}

  // The kinds only code makes.
  static Content u8(std::uint8_t v);
  static Content u16(std::uint16_t v);
  static Content u32(std::uint32_t v);
  static Content i8(std::int8_t v);
  static Content i16(std::int16_t v);
  static Content i32(std::int32_t v);
  static Content f32(float v);
  static Content character(char32_t c);
  static Content bytes(std::vector<std::uint8_t> b);
  static Content none();
  static Content some(Content inner);
  static Content newtype(Content inner);
  static Content keyed_map(KeyedMap entries);

  ValueKind kind() const {
    return v_.index() < kExtra ? static_cast<ValueKind>(v_.index()) : std::get<kExtra>(v_).kind;
  }
  bool is_null() const { return kind() == ValueKind::Null; }
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Seq& as_seq() const { return std::get<Seq>(v_); }
  Seq& as_seq() { return std::get<Seq>(v_); }
  const Map& as_map() const { return std::get<Map>(v_); }
  Map& as_map() { return std::get<Map>(v_); }
  // Any unsigned (U8 ... U64) or signed (I8 ... I64) integer kind, as 64 bits.
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  float as_f32() const;
  char32_t as_char() const;
  const std::vector<std::uint8_t>& as_bytes() const;
  std::vector<std::uint8_t>& as_bytes();
  // The value inside Some or Newtype.
  const Content& inner() const;
  Content& inner();
  const KeyedMap& as_keyed_map() const;
  KeyedMap& as_keyed_map();

  friend bool operator==(const Content&, const Content&) = default;

 private:
  struct ExtraValue;
  // Holds one value of a kind only code makes (defined in the library).
  struct Extra {
    ValueKind kind;
    ExtraValue* p;
    explicit Extra(ValueKind k);
    Extra(const Extra& o);
    Extra(Extra&& o) noexcept : kind(o.kind), p(o.p) { o.p = nullptr; }
    Extra& operator=(const Extra& o);
    Extra& operator=(Extra&& o) noexcept;
    ~Extra();
    bool operator==(const Extra& o) const;
  };
  static constexpr std::size_t kExtra = 8;
  ExtraValue& extra(ValueKind k);
  const ExtraValue& extra(ValueKind k) const;
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map, Extra> v_;
};

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool v) : v_(v) {}
  JsonValue(std::uint64_t v) : v_(v) {}
  JsonValue(std::int64_t v) : v_(v) {}
  JsonValue(int v) : v_(static_cast<std::int64_t>(v)) {
    if (v >= 0) v_ = static_cast<std::uint64_t>(v);
  }
  JsonValue(double v) : v_(v) {}
  JsonValue(std::string v) : v_(std::move(v)) {}
  JsonValue(const char* v) : v_(std::string(v)) {}
  JsonValue(std::string_view v) : v_(std::string(v)) {}
  JsonValue(Array v) : v_(std::move(v)) {}
  JsonValue(Object v) : v_(std::move(v)) {}

  static JsonValue object() { return JsonValue(Object{}); }
  static JsonValue array() { return JsonValue(Array{}); }

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return kind() == ValueKind::Null; }
  bool is_object() const { return kind() == ValueKind::Map; }
  bool is_array() const { return kind() == ValueKind::Seq; }
  bool is_string() const { return kind() == ValueKind::String; }
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object member lookup; nullptr when absent or when this is not an object.
  const JsonValue* find(std::string_view key) const;
  // Inserts into an object: a key already present keeps its place and takes `v`.
  void insert(std::string key, JsonValue v);
  void push_back(JsonValue v) { as_array().push_back(std::move(v)); }

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Conversions between the two trees (repeated keys collapse as `JsonValue::insert` says).
// `to_json_value` never fails: the kinds only code makes become their nearest JSON (integers,
// a float or null when not finite, a character as text, bytes as an array of numbers, Some and
// Newtype as what they hold, keys by their text). The checked conversion, which refuses bytes
// and newtypes and wants text keys, is `from_content_ref<JsonValue>` (record.hpp).
JsonValue to_json_value(const Content& c);
Content to_content(const JsonValue& v);

}  // namespace qnl_wire
