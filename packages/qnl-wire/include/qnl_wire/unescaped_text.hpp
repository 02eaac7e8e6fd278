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
    static const TypeOps o = detail::text_ops<&detail::deserialize_unescaped_text>(&detail::schema_text_rt<T>());
    return o;
  }
};

}  // namespace qnl_wire
