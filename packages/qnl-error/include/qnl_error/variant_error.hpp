#pragma once
// A base for error kinds whose variants carry different payloads: the kind declares its payload
// types in a struct, derives from that struct and from VariantError over their variant, and gets
// the converting constructor and the accessors; its texts (to_string, debug_string) and its
// cause() stay its own.
//
//   struct FetchErrorVariants {
//     struct Status { std::uint16_t code = 0; };
//     struct Transport { qnl_error::Error error; };
//     using Value = std::variant<Status, Transport>;
//   };
//   class FetchError : public FetchErrorVariants, public qnl_error::VariantError<FetchErrorVariants::Value> {
//    public:
//     using VariantError::VariantError;
//   };
//   std::string to_string(const FetchError& e);
//
//   FetchError e = FetchError::Status{404};
//   if (const auto* s = e.get<FetchError::Status>()) use(s->code);
//   std::cout << e;  // to_string(e)

#include <ostream>
#include <type_traits>
#include <utility>
#include <variant>

namespace qnl_error {

template <class Variant>
class VariantError {
 public:
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  VariantError(V&& v) : value_(std::forward<V>(v)) {}

  const Variant& value() const { return value_; }
  // The payload when the error is of that variant; null otherwise.
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

 private:
  Variant value_;
};

// Writes the display text of a variant error kind (its to_string, found by argument-dependent
// lookup).
template <class E>
  requires std::is_base_of_v<VariantError<std::remove_cvref_t<decltype(std::declval<const E&>().value())>>, E>
std::ostream& operator<<(std::ostream& os, const E& e) {
  return os << to_string(e);
}

}  // namespace qnl_error
