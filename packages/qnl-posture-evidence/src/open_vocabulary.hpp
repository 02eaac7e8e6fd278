#pragma once
// The codec of an open vocabulary: a struct of `kind` (an enum whose last value is the open
// variant) and `other` (its text), read and written as an externally tagged enum whose last
// variant carries text ({"Other": text}). Shared by the record families of this library.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "qnl_wire/record.hpp"

namespace qnl_posture_evidence {

template <class T, std::size_t N>
const qnl_wire::TypeOps& open_vocabulary_ops(std::string_view name, const std::array<qnl_wire::VariantDecl, N>& names) {
  using qnl_wire::detail::AltSpec;
  using qnl_wire::detail::EnumAccessors;
  using qnl_wire::detail::VariantKind;
  static const std::array<AltSpec, N> alts = [] {
    std::array<AltSpec, N> a{};
    for (std::size_t i = 0; i + 1 < N; ++i) a[i] = AltSpec{VariantKind::Unit, nullptr};
    a[N - 1] = AltSpec{VariantKind::Newtype, &qnl_wire::ops<std::string>};
    return a;
  }();
  static const EnumAccessors acc{
      [](const void* p) { return static_cast<std::size_t>(static_cast<const T*>(p)->kind); },
      [](void* p, std::size_t i) -> void* {
        auto& t = *static_cast<T*>(p);
        t.kind = static_cast<decltype(t.kind)>(i);
        t.other.clear();
        return i + 1 == N ? &t.other : nullptr;
      },
      [](const void* p) -> const void* {
        const auto& t = *static_cast<const T*>(p);
        return static_cast<std::size_t>(t.kind) + 1 == N ? &t.other : nullptr;
      }};
  static const qnl_wire::TypeOps& o = qnl_wire::detail::enum_ops(name, qnl_wire::Tagging::External, {}, {},
                                                                 names.data(), N, alts.data(), N, acc);
  return o;
}

}  // namespace qnl_posture_evidence
