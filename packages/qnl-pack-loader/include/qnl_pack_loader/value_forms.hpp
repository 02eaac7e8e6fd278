#pragma once
// Value forms of rule-pack documents that the record engine does not give by itself:
//
// - `ManifestUuidCodec`: a UUID as its text (hyphenated or 32 digits, either case) or as an
//   array of its 16 bytes (integers 0 to 255); written as lower-case hyphenated text.
// - `Boxed<T>`: a value in an allocation of its own, for recursive records; copied and compared
//   by value.

#include <memory>
#include <utility>

#include "qnl_wire/record.hpp"

namespace qnl_pack_loader {

struct ManifestUuidCodec {
  static const qnl_wire::TypeOps& ops();
};

template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_unique<T>()) {}
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) { return *a.p_ == *b.p_; }

 private:
  // Never null, except in a moved-from box.
  std::unique_ptr<T> p_;
};

}  // namespace qnl_pack_loader
