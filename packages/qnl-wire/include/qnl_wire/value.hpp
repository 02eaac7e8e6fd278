#pragma once
// Two in-memory JSON trees.
//
// `Content` is the buffered value: exactly what a JSON or TOML text holds (null, bool, u64, i64,
// f64, string, sequence, map as ordered pairs with repeated keys kept). Readers buffer into it
// where they must look ahead (tagged and untagged enums, flattened fields).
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

enum class ValueKind : std::uint8_t { Null, Bool, U64, I64, F64, String, Seq, Map };

class Content {
 public:
  using Seq = std::vector<Content>;
  using Entry = std::pair<std::string, Content>;
  using Map = std::vector<Entry>;

  Content() = default;
  Content(std::nullptr_t) {}
  explicit Content(bool v) : v_(v) {}
  explicit Content(std::uint64_t v) : v_(v) {}
  explicit Content(std::int64_t v) : v_(v) {}
  explicit Content(double v) : v_(v) {}
  explicit Content(std::string v) : v_(std::move(v)) {}
  explicit Content(Seq v) : v_(std::move(v)) {}
  explicit Content(Map v) : v_(std::move(v)) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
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

  friend bool operator==(const Content&, const Content&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map> v_;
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
JsonValue to_json_value(const Content& c);
Content to_content(const JsonValue& v);

}  // namespace qnl_wire
