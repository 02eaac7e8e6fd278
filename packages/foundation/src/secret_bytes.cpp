#include "foundation/secret_bytes.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace foundation {

namespace {
std::atomic<detail::SecretReleaseObserver> g_observer{nullptr};

std::uint8_t* allocate(std::size_t n) { return static_cast<std::uint8_t*>(::operator new(n)); }
}  // namespace

void detail::set_secret_release_observer(SecretReleaseObserver observer) noexcept { g_observer.store(observer); }

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  // Keeps the stores above from being treated as dead.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

SecretBytes::SecretBytes(std::string_view bytes)
    : SecretBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {}

SecretBytes SecretBytes::take(std::vector<std::uint8_t>&& v) {
  SecretBytes s(std::span<const std::uint8_t>(v.data(), v.size()));
  secure_wipe(v.data(), v.capacity());
  v.clear();
  v.shrink_to_fit();
  return s;
}

SecretBytes SecretBytes::with_capacity(std::size_t capacity) {
  SecretBytes s;
  s.reserve(capacity);
  return s;
}

SecretBytes& SecretBytes::operator=(const SecretBytes& o) {
  if (this != &o) {
    clear();
    append(o.view());
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& o) noexcept : data_(o.data_), len_(o.len_), cap_(o.cap_) {
  o.data_ = nullptr;
  o.len_ = 0;
  o.cap_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    release();
    data_ = o.data_;
    len_ = o.len_;
    cap_ = o.cap_;
    o.data_ = nullptr;
    o.len_ = 0;
    o.cap_ = 0;
  }
  return *this;
}

void SecretBytes::reserve(std::size_t n) {
  if (n <= cap_) return;
  const std::size_t new_cap = std::max(n, cap_ * 2);
  std::uint8_t* fresh = allocate(new_cap);
  std::memset(fresh, 0, new_cap);
  if (len_ != 0) std::memcpy(fresh, data_, len_);
  const std::size_t len = len_;
  release();
  data_ = fresh;
  len_ = len;
  cap_ = new_cap;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  reserve(len_ + bytes.size());
  std::memcpy(data_ + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void SecretBytes::resize(std::size_t n) {
  if (n < len_) {
    truncate(n);
    return;
  }
  reserve(n);
  // Bytes beyond the length are kept zero by every operation, so growing needs no fill.
  len_ = n;
}

void SecretBytes::truncate(std::size_t n) noexcept {
  if (n >= len_) return;
  secure_wipe(data_ + n, len_ - n);
  len_ = n;
}

void SecretBytes::clear() noexcept {
  secure_wipe(data_, len_);
  len_ = 0;
}

void SecretBytes::release() noexcept {
  // The order matters: the bytes in use, then the length, then the whole capacity.
  secure_wipe(data_, len_);
  len_ = 0;
  if (cap_ != 0) {
    secure_wipe(data_, cap_);
    if (auto obs = g_observer.load()) obs(data_, cap_);
    ::operator delete(data_);
  }
  data_ = nullptr;
  cap_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
  return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.data_, b.data_, a.len_) == 0);
}

}  // namespace foundation
