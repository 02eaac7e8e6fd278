// TOML front end: a TOML document as a buffered value. Tables keep the order their keys have in
// the document (recovered from source positions; the parser itself keeps them sorted). Integers
// are signed 64-bit values, date-times become their RFC 3339 text (or, for the document reader
// of toml_document.hpp, a one-entry table holding it).
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>

#include "qnl_wire/record.hpp"
#include "toml_depth.hpp"
#include "toml_tree.hpp"

namespace qnl_wire {

namespace {

using detail::TomlDates;
using detail::TomlPositions;
using detail::TomlSpot;

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

std::string two(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

std::string date_text(const toml::date& d) {
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                static_cast<unsigned>(d.day));
  return b;
}

std::string time_text(const toml::time& t) {
  std::string s = two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
  if (t.nanosecond) {
    char b[16];
    std::snprintf(b, sizeof b, ".%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac(b);
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  return s;
}

TomlSpot spot(const toml::source_region& r) {
  return {r.begin.line, r.begin.column, r.end.line, r.end.column};
}

std::string datetime_text(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::date: return date_text(n.as_date()->get());
    case toml::node_type::time: return time_text(n.as_time()->get());
    default: break;
  }
  const auto& dt = n.as_date_time()->get();
  std::string s = date_text(dt.date) + "T" + time_text(dt.time);
  if (dt.offset) {
    int mins = dt.offset->minutes;
    if (mins == 0) {
      s += "Z";
    } else {
      s += mins < 0 ? "-" : "+";
      unsigned a = static_cast<unsigned>(mins < 0 ? -mins : mins);
      s += two(a / 60) + ":" + two(a % 60);
    }
  }
  return s;
}

class Converter {
 public:
  explicit Converter(TomlDates dates) : dates_(dates) {}

  // `pos` (may be null) receives the places of the value.
  Content table(const toml::table& t, TomlPositions* pos) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [k, v] : t) entries.emplace_back(&k, &v);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return before(a.first->source().begin, b.first->source().begin);
    });
    Content::Map m;
    m.reserve(entries.size());
    if (pos) {
      pos->at = spot(t.source());
      pos->keys.reserve(entries.size());
      pos->items.resize(entries.size());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& [k, v] = entries[i];
      if (pos) pos->keys.push_back(spot(k->source()));
      m.emplace_back(std::string(k->str()), value(*v, pos ? &pos->items[i] : nullptr));
    }
    return Content(std::move(m));
  }

  Content value(const toml::node& n, TomlPositions* pos) {
    if (pos && n.type() != toml::node_type::table) pos->at = spot(n.source());
    switch (n.type()) {
      case toml::node_type::table: return table(*n.as_table(), pos);
      case toml::node_type::array: {
        const auto& a = *n.as_array();
        Content::Seq s;
        s.reserve(a.size());
        if (pos) pos->items.resize(a.size());
        std::size_t i = 0;
        for (const auto& e : a) {
          s.push_back(value(e, pos ? &pos->items[i] : nullptr));
          ++i;
        }
        return Content(std::move(s));
      }
      case toml::node_type::string: return Content(std::string(n.as_string()->get()));
      case toml::node_type::integer: return Content(static_cast<std::int64_t>(n.as_integer()->get()));
      case toml::node_type::floating_point: return Content(n.as_floating_point()->get());
      case toml::node_type::boolean: return Content(n.as_boolean()->get());
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: {
        Content text(datetime_text(n));
        if (dates_ == TomlDates::Text) return text;
        if (pos) {
          pos->keys.push_back(pos->at);
          pos->items.push_back(TomlPositions{pos->at, {}, {}});
        }
        Content::Map m;
        m.emplace_back(std::string(kTomlDateTimeKey), std::move(text));
        return Content(std::move(m));
      }
      case toml::node_type::none: break;
    }
    return Content();
  }

 private:
  TomlDates dates_;
};

}  // namespace

namespace detail {

Result<Content> parse_toml_tree(std::string_view text, TomlDates dates, TomlPositions* positions) {
  if (auto at = find_deep_toml_key(text)) {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    for (std::size_t i = 0; i < *at && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fail(WireError{"keys nested more than " + std::to_string(kMaxTomlDepth) + " levels deep", line, column});
  }
  try {
    toml::table t = toml::parse(text);
    Converter c(dates);
    return c.table(t, positions);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    return fail(WireError{std::string(e.description()), b.line, b.column});
  }
}

}  // namespace detail

Result<Content> parse_toml(std::string_view text) {
  return detail::parse_toml_tree(text, detail::TomlDates::Text, nullptr);
}

}  // namespace qnl_wire
