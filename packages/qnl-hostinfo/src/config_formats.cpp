// The four configuration formats of the configuration-file query: dotenv and INI by their own
// line rules, JSON through the wire layer's value tree, TOML through toml++.

#include <toml++/toml.h>

#include <sstream>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/config_file.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace log = proxy_utils::log;

namespace {

std::string_view trim(std::string_view s) { return qnl_wire::trim_unicode_space(s); }

// Each line without its end ("\n", or "\r\n").
template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    if (!f(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

pe::ConfValue text_value(std::string s) { return pe::ConfValue(std::in_place_index<0>, std::move(s)); }

// A dotted key: the segments between dots (empty ones kept).
std::vector<std::string_view> segments(std::string_view key) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = key.find('.');
    out.push_back(key.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    key.remove_prefix(dot + 1);
  }
}

pe::ConfValue from_json(const qnl_wire::JsonValue& v) {
  using K = qnl_wire::ValueKind;
  switch (v.kind()) {
    case K::Null: return pe::ConfValue(std::in_place_index<6>, qnl_wire::Unit{});
    case K::Bool: return pe::ConfValue(std::in_place_index<3>, v.as_bool());
    case K::U64:
      if (v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
        return pe::ConfValue(std::in_place_index<1>, static_cast<std::int64_t>(v.as_u64()));
      return pe::ConfValue(std::in_place_index<2>, pe::NullableFloat{static_cast<double>(v.as_u64())});
    case K::I64: return pe::ConfValue(std::in_place_index<1>, v.as_i64());
    case K::F64: return pe::ConfValue(std::in_place_index<2>, pe::NullableFloat{v.as_f64()});
    case K::String: return text_value(v.as_string());
    case K::Seq: {
      pe::ConfArray a;
      for (const auto& e : v.as_array()) a.push_back(from_json(e));
      return pe::ConfValue(std::in_place_index<4>, std::move(a));
    }
    default: {
      pe::ConfTable t;
      for (const auto& [k, e] : v.as_object()) t[k] = from_json(e);
      return pe::ConfValue(std::in_place_index<5>, std::move(t));
    }
  }
}

pe::ConfValue from_toml(const toml::node& n) {
  if (auto s = n.as_string()) return text_value(s->get());
  if (auto i = n.as_integer()) return pe::ConfValue(std::in_place_index<1>, i->get());
  if (auto f = n.as_floating_point()) return pe::ConfValue(std::in_place_index<2>, pe::NullableFloat{f->get()});
  if (auto b = n.as_boolean()) return pe::ConfValue(std::in_place_index<3>, b->get());
  if (auto a = n.as_array()) {
    pe::ConfArray out;
    for (const auto& e : *a) out.push_back(from_toml(e));
    return pe::ConfValue(std::in_place_index<4>, std::move(out));
  }
  if (auto t = n.as_table()) {
    pe::ConfTable out;
    for (const auto& [k, e] : *t) out[std::string(k.str())] = from_toml(e);
    return pe::ConfValue(std::in_place_index<5>, std::move(out));
  }
  // Dates and times: their TOML text.
  std::ostringstream text;
  if (auto d = n.as_date()) text << d->get();
  if (auto t = n.as_time()) text << t->get();
  if (auto dt = n.as_date_time()) text << dt->get();
  return text_value(text.str());
}

}  // namespace

std::optional<std::string> find_env_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view raw) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#') return true;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) return true;
    auto value = trim(line.substr(eq + 1));
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    found = std::string(value);
    return false;
  });
  return found;
}

std::optional<std::string> find_ini_value(std::string_view text, std::string_view key) {
  auto dot = key.find('.');
  std::string_view want_section = dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
  std::string_view want_name = dot == std::string_view::npos ? key : key.substr(dot + 1);
  std::string section;
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view raw) {
    auto line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') return true;
    if (line.front() == '[') {
      if (line.size() > 1 && line.back() == ']') {
        section = std::string(line.substr(1, line.size() - 2));
      } else {
        TLOG_DEBUG("qnl_hostinfo::provider::config_file", "Ignoring malformed INI section header",
                   log::field("line", raw));
      }
      return true;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    if (section != want_section || trim(line.substr(0, eq)) != want_name) return true;
    auto value = line.substr(eq + 1);
    value = value.substr(0, value.find_first_of(";#"));
    found = std::string(trim(value));
    return false;
  });
  return found;
}

qnl_error::Result<std::optional<pe::ConfValue>> find_json_value(std::string_view text, std::string_view key) {
  auto doc = qnl_wire::parse_json(text);
  if (!doc) return std::unexpected(qnl_error::Error(doc.error().text()).context("Failed to parse JSON content"));
  if (const auto* whole = doc->find(key)) return from_json(*whole);
  const qnl_wire::JsonValue* at = &*doc;
  for (auto seg : segments(key)) {
    at = at->is_object() ? at->find(seg) : nullptr;
    if (!at) return std::nullopt;
  }
  return from_json(*at);
}

qnl_error::Result<std::optional<pe::ConfValue>> find_toml_value(std::string_view text, std::string_view key) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream why;
    why << e.description() << " at line " << e.source().begin.line << " column " << e.source().begin.column;
    return std::unexpected(qnl_error::Error(why.str()).context("Failed to parse TOML content"));
  }
  if (const auto* whole = doc.get(key)) return from_toml(*whole);
  const toml::node* at = &doc;
  for (auto seg : segments(key)) {
    const auto* table = at->as_table();
    at = table ? table->get(seg) : nullptr;
    if (!at) return std::nullopt;
  }
  return from_toml(*at);
}

}  // namespace qnl_hostinfo
