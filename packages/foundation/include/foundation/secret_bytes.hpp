#pragma once
// A byte buffer for secrets (keys, shared secrets, PINs, decrypted key material, TPM private
// parts): an owned, growable buffer that overwrites its whole allocation with zeros (the bytes in
// use, then the full reserved capacity) before the memory is given back, on every path:
// destruction, assignment, clearing, shrinking and growth (the allocation it outgrows is wiped
// before it is freed). Each copy owns its own allocation and is wiped on its own.
//
//   foundation::SecretBytes key(32);               // 32 zero bytes, filled in place
//   fill(key.mut_view());
//   auto pin = foundation::SecretBytes(std::string_view("1234"));
//   pin.append(more);                              // growth wipes the old allocation
//   pin.truncate(2);                               // the cut-off tail is wiped

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace foundation {

// Overwrites `n` bytes at `p` with zeros in a way the compiler cannot drop.
void secure_wipe(void* p, std::size_t n) noexcept;

class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  // `n` zero bytes.
  explicit SecretBytes(std::size_t n) { resize(n); }
  explicit SecretBytes(std::span<const std::uint8_t> bytes) { append(bytes); }
  explicit SecretBytes(std::string_view bytes);
  // Takes the bytes of `v` and wipes `v`'s storage.
  static SecretBytes take(std::vector<std::uint8_t>&& v);
  static SecretBytes with_capacity(std::size_t capacity);

  SecretBytes(const SecretBytes& o) { append(o.view()); }
  SecretBytes& operator=(const SecretBytes& o);
  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { release(); }

  // An explicit copy, for code that wants copies to stand out.
  SecretBytes clone() const { return SecretBytes(*this); }

  const std::uint8_t* data() const noexcept { return data_; }
  std::uint8_t* data() noexcept { return data_; }
  std::size_t size() const noexcept { return len_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return len_ == 0; }
  std::span<const std::uint8_t> view() const noexcept { return {data_, len_}; }
  std::span<std::uint8_t> mut_view() noexcept { return {data_, len_}; }

  // Grows the allocation to at least `n` bytes; the old allocation is wiped before it is freed.
  void reserve(std::size_t n);
  void append(std::span<const std::uint8_t> bytes);
  // New bytes are zero; cut bytes are wiped.
  void resize(std::size_t n);
  // Shrinks to `n` bytes, wiping the cut-off tail; a larger `n` changes nothing.
  void truncate(std::size_t n) noexcept;
  // Wipes the bytes in use and sets the length to 0; the allocation stays.
  void clear() noexcept;
  // Wipes everything and frees the allocation.
  void release() noexcept;

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

namespace detail {
// Test seam: called with the allocation and its capacity after the wipe and before the free.
using SecretReleaseObserver = void (*)(const std::uint8_t* data, std::size_t capacity);
void set_secret_release_observer(SecretReleaseObserver observer) noexcept;
}  // namespace detail

}  // namespace foundation
