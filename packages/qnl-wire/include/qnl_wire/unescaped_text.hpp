#pragma once
// Text values whose JSON string must stand in the input exactly as the value: a string holding
// an escape sequence is refused like a value of another kind.
//
//   template <> inline constexpr auto qnl_wire::schema<CertId> =
//       qnl_wire::text_value<CertId>(&parse_cert_id, &format_cert_id, "a borrowed string");
//   template <> struct qnl_wire::Codec<CertId> : qnl_wire::UnescapedTextCodec<CertId> {};
//
//   "a.b"       reads through parse_cert_id
//   "a\u002eb"  fails with "invalid type: string \"a.b\", expected a borrowed string"
//
// Only the JSON text path can tell; buffered values hold decoded texts and are read as they are.

#include <string>
#include <string_view>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

// Reads one string through `v`, refusing on the JSON text path a string that holds an escape
// sequence (invalid type: the decoded string, expected `v.expecting()`).
Status deserialize_unescaped_str(Deserializer& d, Visitor& v);

namespace detail {
Status deserialize_unescaped_text(const TextRt& rt, Deserializer& d, void* out);
}  // namespace detail

// The codec of a type declared with `text_value<T>(...)`, read with the rule above.
template <class T>
struct UnescapedTextCodec {
  static const TypeOps& ops() {
    static const detail::TextRt rt{
        schema<T>.expecting,
        [](std::string_view text, void* out, std::string& error) {
          auto r = schema<T>.parse(text);
          if (!r) {
            error = std::move(r.error());
            return false;
          }
          *static_cast<T*>(out) = std::move(*r);
          return true;
        },
        [](const void* in) { return schema<T>.format(*static_cast<const T*>(in)); }};
    static const TypeOps o{
        [](const TypeOps& self, Deserializer& d, void* out) {
          return detail::deserialize_unescaped_text(*static_cast<const detail::TextRt*>(self.record), d, out);
        },
        [](const TypeOps& self, Emitter& e, const void* in) {
          e.string(static_cast<const detail::TextRt*>(self.record)->format(in));
        },
        nullptr,
        nullptr,
        nullptr,
        &rt};
    return o;
  }
};

}  // namespace qnl_wire
