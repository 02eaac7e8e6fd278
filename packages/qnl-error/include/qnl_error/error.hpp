#pragma once
// A general error value: a message plus the chain of causes beneath it, with the three text
// forms reports use (display, alternate, report). Component error kinds convert into it through
// `to_string(kind)` found by argument-dependent lookup; the original kind stays reachable through
// `find<T>()`.

#include <any>
#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qnl_error {

template <class E>
concept Displayable = requires(const E& e) {
  { to_string(e) } -> std::convertible_to<std::string>;
};

class Error {
 public:
  explicit Error(std::string message) { layers_.push_back(Layer{std::move(message), {}}); }

  // Wraps a component error kind, keeping the value itself for `find`.
  template <Displayable E>
    requires(!std::same_as<std::remove_cvref_t<E>, Error>)
  static Error from(E&& kind) {
    Error e{std::string(to_string(kind))};
    e.layers_.front().payload = std::forward<E>(kind);
    return e;
  }

  // Adds `message` as the new outermost layer; the former chain becomes its causes.
  Error context(std::string message) && {
    layers_.insert(layers_.begin(), Layer{std::move(message), {}});
    return std::move(*this);
  }
  Error context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
  }

  // The outermost message alone.
  const std::string& message() const { return layers_.front().message; }
  // Every message, outermost first.
  std::vector<std::string> chain() const;
  // Number of causes under the outermost message.
  std::size_t cause_count() const { return layers_.size() - 1; }

  // "outer: cause: root".
  std::string alternate() const;
  // The outermost message, then "\n\nCaused by:" and the causes, one per line: indented by four
  // spaces when there is one cause, numbered "    0: " when there are several.
  std::string report() const;

  // The innermost error kind of type T in the chain, if any.
  template <class T>
  const T* find() const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
      if (const T* p = std::any_cast<T>(&it->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Layer {
    std::string message;
    std::any payload;
  };
  std::vector<Layer> layers_;
};

inline std::string to_string(const Error& e) { return e.message(); }

template <class T>
using Result = std::expected<T, Error>;

// Builds an unexpected general error from a message.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Wraps the error of `r`, if any, in `message`; converts component kinds into Error.
template <class T, class E>
Result<T> context(std::expected<T, E>&& r, std::string message) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  if constexpr (std::same_as<E, Error>) {
    return std::unexpected(std::move(r.error()).context(std::move(message)));
  } else {
    return std::unexpected(Error::from(std::move(r.error())).context(std::move(message)));
  }
}

}  // namespace qnl_error

namespace qnl_error {

// The debug form of a text: in double quotes, with `"`, `\`, line feed, carriage return, tab and
// NUL escaped as \" \\ \n \r \t \0 and other control characters as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace qnl_error
