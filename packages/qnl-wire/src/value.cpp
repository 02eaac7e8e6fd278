#include "qnl_wire/value.hpp"

namespace qnl_wire {

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object())
    if (k == key) return &v;
  return nullptr;
}

void JsonValue::insert(std::string key, JsonValue v) {
  auto& obj = as_object();
  for (auto& [k, old] : obj) {
    if (k == key) {
      old = std::move(v);
      return;
    }
  }
  obj.emplace_back(std::move(key), std::move(v));
}

JsonValue to_json_value(const Content& c) {
  switch (c.kind()) {
    case ValueKind::Null: return JsonValue();
    case ValueKind::Bool: return JsonValue(c.as_bool());
    case ValueKind::U64: return JsonValue(c.as_u64());
    case ValueKind::I64: return JsonValue(c.as_i64());
    case ValueKind::F64: return JsonValue(c.as_f64());
    case ValueKind::String: return JsonValue(c.as_string());
    case ValueKind::Seq: {
      JsonValue::Array a;
      a.reserve(c.as_seq().size());
      for (const auto& e : c.as_seq()) a.push_back(to_json_value(e));
      return JsonValue(std::move(a));
    }
    case ValueKind::Map: {
      JsonValue o = JsonValue::object();
      for (const auto& [k, v] : c.as_map()) o.insert(k, to_json_value(v));
      return o;
    }
  }
  return JsonValue();
}

Content to_content(const JsonValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return Content();
    case ValueKind::Bool: return Content(v.as_bool());
    case ValueKind::U64: return Content(v.as_u64());
    case ValueKind::I64: return Content(v.as_i64());
    case ValueKind::F64: return Content(v.as_f64());
    case ValueKind::String: return Content(v.as_string());
    case ValueKind::Seq: {
      Content::Seq s;
      s.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) s.push_back(to_content(e));
      return Content(std::move(s));
    }
    case ValueKind::Map: {
      Content::Map m;
      m.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) m.emplace_back(k, to_content(e));
      return Content(std::move(m));
    }
  }
  return Content();
}

}  // namespace qnl_wire
