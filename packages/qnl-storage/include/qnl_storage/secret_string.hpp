#pragma once
// A text holding a secret: its whole buffer is overwritten with zeros before it is released,
// copies are explicit, and it never shows its content when rendered.

#include <string>
#include <string_view>
#include <utility>

namespace qnl_storage {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { wipe(); }

  SecretString clone() const { return SecretString(s_); }
  std::string_view expose() const { return s_; }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.s_ == b.s_; }

 private:
  void wipe() noexcept;
  std::string s_;
};

// "***SECRET***", whatever it holds.
inline std::string to_string(const SecretString&) { return "***SECRET***"; }

}  // namespace qnl_storage
