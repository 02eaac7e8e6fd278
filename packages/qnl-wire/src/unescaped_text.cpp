#include "qnl_wire/unescaped_text.hpp"

#include <functional>

#include "de_internal.hpp"

namespace qnl_wire {

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";

}  // namespace

Status deserialize_unescaped_str(Deserializer& d, Visitor& v) {
  detail::JsonDeserializer* json = detail::as_json_text(d);
  if (json == nullptr) return d.deserialize_str(v);
  JsonReader& r = json->reader();
  const int p = r.parse_whitespace();
  if (p < 0) return fail(r.peek_error(kEofValue));
  if (p != '"') return fail(r.peek_invalid_type(v.expecting()));
  r.eat();
  auto s = r.parse_str();
  if (!s) return fail(std::move(s.error()));
  // Without escapes the reader hands out the bytes of the input itself; with one, a decoded copy.
  const std::string_view input = r.input();
  const bool in_input = std::less_equal<>()(input.data(), s->data()) &&
                        std::less_equal<>()(s->data() + s->size(), input.data() + input.size());
  Status st = in_input ? v.visit_str(*s) : fail(invalid_type(found_str(*s), v.expecting()));
  if (!st) return fail(r.fix_position(std::move(st.error())));
  return st;
}

namespace detail {
Status deserialize_unescaped_text(const TextRt& rt, Deserializer& d, void* out) {
  detail::TextVisitor v(rt, out);
  return deserialize_unescaped_str(d, v);
}
}  // namespace detail

}  // namespace qnl_wire
