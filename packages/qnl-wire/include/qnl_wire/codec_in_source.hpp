#pragma once
// Declared records and enums whose codec is built in one source file rather than in every file
// that reads or writes them. The header that declares the type's schema says, before any table
// that uses the type:
//
//   QNL_WIRE_CODEC_IN_SOURCE(ns::ProcessInfo);
//
// and one source file (which sees the schema) says:
//
//   QNL_WIRE_CODEC_DEFINE(ns::ProcessInfo);
//
// Readers and writers elsewhere then call the one codec instead of instantiating it again.

#include <type_traits>

#include "qnl_wire/record.hpp"

namespace qnl_wire::detail {

// The codec the engine derives from the table of a record or enum.
template <class T>
const TypeOps& codec_from_schema() {
  using D = std::remove_cvref_t<decltype(schema<T>)>;
  if constexpr (is_record_decl<D>::value) {
    constexpr const auto& decl = schema<T>;
    static const TypeOps& o = record_ops(decl.name, decl.kind, decl.fields.data(), decl.fields.size());
    return o;
  } else {
    static_assert(is_enum_decl<D>::value, "a record or enum table");
    return make_enum_ops<T>();
  }
}

}  // namespace qnl_wire::detail

#define QNL_WIRE_CODEC_IN_SOURCE(...)        \
  template <>                                \
  struct qnl_wire::Codec<__VA_ARGS__> {      \
    static const ::qnl_wire::TypeOps& ops(); \
  }
#define QNL_WIRE_CODEC_DEFINE(...)                                   \
  const ::qnl_wire::TypeOps& qnl_wire::Codec<__VA_ARGS__>::ops() {   \
    return ::qnl_wire::detail::codec_from_schema<__VA_ARGS__>();     \
  }
