#pragma once
// Plain HTTP records shared by the server and the client: methods, status reason phrases, header
// maps, and the request and response values the router hands around. No Asio or Beast here, so
// any library may include it for the types alone.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace qnl_net {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Trace, Connect, Other };

// "GET", "HEAD", ...; "" for Other.
std::string_view method_name(Method m);
// Exact (case-sensitive) method token; Other for anything unknown.
Method parse_method(std::string_view token);

// The standard reason phrase of a status code, or nullopt when the code has none.
std::optional<std::string_view> reason_phrase(std::uint16_t status);
// "401 Unauthorized", or "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(std::uint16_t status);

// ASCII-only case folding and comparison, as header names need.
bool iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);
// True when every byte is a tab or visible ASCII (0x20 to 0x7E).
bool is_visible_ascii(std::string_view s);
// A header that can be written as it is: the name a token, the value free of CR, LF and NUL.
bool is_writable_header(std::string_view name, std::string_view value);

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// An ordered header list; names compare without regard to ASCII case, a name may repeat.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> init) : items_(init) {}

  // Adds one more value of `name`.
  void add(std::string name, std::string value) { items_.push_back({std::move(name), std::move(value)}); }
  // Replaces every value of `name` with `value` (placed where the first one was).
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Header> items_;
};

// Values kept for one connection, one per type, seen by every request that arrives on it (what
// the peer of a kept-alive connection is does not change between its requests). The requests of
// one connection are served one after the other, so it needs no lock.
class ConnectionValues {
 public:
  template <class T>
  void set(T value) {
    for (auto& [type, v] : values_) {
      if (type == typeid(T)) {
        v = std::move(value);
        return;
      }
    }
    values_.emplace_back(std::type_index(typeid(T)), std::any(std::move(value)));
  }
  template <class T>
  const T* get() const {
    for (const auto& [type, v] : values_) {
      if (type == typeid(T)) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::any>> values_;
};

// A request as the router and handlers see it. The body is fully read (within the server's body
// limit) before the handler runs.
class Request {
 public:
  Method method = Method::Get;
  std::string method_token;            // as sent ("GET", or the unknown token)
  std::string target;                  // the request target as sent ("/a/b?x=1")
  std::string path;                    // the target before '?'
  std::optional<std::string> query;    // the text after '?', when there is one
  Headers headers;
  std::string body;
  std::string remote_address;          // "127.0.0.1:53122"
  // The connection's own values; set by the server (none on a request made up elsewhere).
  std::shared_ptr<ConnectionValues> connection;
  // Parameters of the matched route's pattern, as they stand in the path (percent-encoded).
  std::vector<std::pair<std::string, std::string>> path_params;

  // Values that middleware attach for the handlers behind it, one per type.
  template <class T>
  void set_extension(T value) {
    for (auto& [type, v] : extensions_) {
      if (type == typeid(T)) {
        v = std::move(value);
        return;
      }
    }
    extensions_.emplace_back(std::type_index(typeid(T)), std::any(std::move(value)));
  }
  template <class T>
  const T* extension() const {
    for (const auto& [type, v] : extensions_) {
      if (type == typeid(T)) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::any>> extensions_;
};

// A body produced over time; defined with the server (it needs the runtime's coroutines).
class BodyStream;

struct Response {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this stream instead of `body`: sent chunked, each piece flushed as it
  // is produced.
  std::shared_ptr<BodyStream> stream;

  // No body and no content type (404, 405, 204 of the router).
  static Response empty(std::uint16_t status);
  // "text/plain; charset=utf-8".
  static Response text(std::uint16_t status, std::string body);
  // "application/json", `json` already written.
  static Response json(std::uint16_t status, std::string json);
};

}  // namespace qnl_net
