#pragma once
// A byte buffer for secrets (keys, shared secrets, decrypted key material): its contents are
// overwritten with zeros before its memory is released, and copies are explicit.

#include <cstdint>
#include <span>
#include <vector>

namespace foundation {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot drop.
void secure_wipe(void* p, std::size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : v_(n, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : v_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      v_ = std::move(o.v_);
      o.v_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  SecretBytes clone() const { return SecretBytes(view()); }

  std::uint8_t* data() { return v_.data(); }
  const std::uint8_t* data() const { return v_.data(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::span<const std::uint8_t> view() const { return {v_.data(), v_.size()}; }
  std::span<std::uint8_t> mut_view() { return {v_.data(), v_.size()}; }
  // Shrinks to `n` bytes, wiping the cut-off tail.
  void truncate(std::size_t n) {
    if (n >= v_.size()) return;
    secure_wipe(v_.data() + n, v_.size() - n);
    v_.resize(n);
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.v_ == b.v_; }

 private:
  void wipe() {
    if (!v_.empty()) secure_wipe(v_.data(), v_.size());
  }
  std::vector<std::uint8_t> v_;
};

}  // namespace foundation
