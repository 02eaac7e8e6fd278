#pragma once
// Routing of requests to handlers by method and path.
//
//   qnl_net::Router api;
//   api.get("/health", health).put("/auth/session", auth_session);
//   qnl_net::Router mcp;
//   mcp.get("/mcp-servers/cfg", configs).fallback(qnl_net::MethodSet::post(), forward).layer(ctx);
//   api.nest("/mcp", std::move(mcp));
//
// Paths are exact and case-sensitive ("/health/" is not "/health"); a `{name}` segment matches
// one non-empty segment. A known path asked with another method answers 405 with `Allow`; HEAD is
// served by a GET handler (the server sends the head only). Anything else falls to the router's
// fallback, by default 404 with an empty body.
//
// Layers: `layer` wraps every route present at the time (their 405 included) and the fallbacks;
// `route_layer` wraps the routes only, so it runs for requests whose path matches one of them,
// whatever the method, and never for other paths. A layer added later runs outside earlier ones.
// Faults of the table itself (the same method twice on one path, a route layer over no routes, a
// nest at the root) are recorded and refused when the server is built (`table_error`).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_net/http_types.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_net {

using qnl_runtime::Task;

// A body produced over time. `next` yields the next piece to send, or nullopt at the end; it runs
// on the connection that serves the response. Dropping the stream (client gone, server stopping)
// must release what it holds.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual Task<std::optional<std::string>> next() = 0;
};

// The request is passed by value so that a handler coroutine owns what it reads.
using Handler = std::function<Task<Response>(Request)>;
using Next = std::function<Task<Response>(Request)>;
using Layer = std::function<Task<Response>(Request, Next)>;

// A set of methods as a bit set: CONNECT 1, DELETE 2, GET 4, HEAD 8, OPTIONS 16, PATCH 32,
// POST 64, PUT 128, TRACE 256.
class MethodSet {
 public:
  constexpr MethodSet() = default;
  constexpr explicit MethodSet(std::uint16_t bits) : bits_(bits) {}
  static MethodSet of(Method m);
  static MethodSet get() { return of(Method::Get); }
  static MethodSet post() { return of(Method::Post); }
  static MethodSet put() { return of(Method::Put); }
  constexpr std::uint16_t bits() const { return bits_; }
  bool contains(Method m) const { return (bits_ & of(m).bits_) != 0; }
  bool empty() const { return bits_ == 0; }
  MethodSet operator|(MethodSet o) const { return MethodSet(bits_ | o.bits_); }
  MethodSet operator&(MethodSet o) const { return MethodSet(bits_ & o.bits_); }
  friend bool operator==(MethodSet, MethodSet) = default;

 private:
  std::uint16_t bits_ = 0;
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Adds `handler` for `methods` on `path` (adds to the methods already served there).
  Router& route(std::string_view path, MethodSet methods, Handler handler);
  Router& get(std::string_view path, Handler h) { return route(path, MethodSet::get(), std::move(h)); }
  Router& post(std::string_view path, Handler h) { return route(path, MethodSet::post(), std::move(h)); }
  Router& put(std::string_view path, Handler h) { return route(path, MethodSet::put(), std::move(h)); }

  // What this router answers for a path it does not hold: `handler` for `methods`, 405 for the
  // rest. When nested, it covers the prefix itself and every longer path below "prefix/".
  Router& fallback(MethodSet methods, Handler handler);

  Router& layer(Layer l);
  Router& route_layer(Layer l);

  // Joins `other`'s routes and fallback into this router.
  Router& merge(Router other);
  // Puts every path of `sub` under `prefix` ("/mcp" + "/x" = "/mcp/x"); its fallback comes along.
  Router& nest(std::string_view prefix, Router sub);

  // The first fault of the table, if any.
  std::optional<std::string> table_error() const;

  // Routes one request; never throws for a well-formed table (a handler's exception propagates).
  Task<Response> dispatch(Request req) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds a state value to a handler: each request gets its own copy of `state`.
//   router.get("/health", qnl_net::with_state(state, health));  // Task<Response> health(S, Request)
template <class S, class F>
Handler with_state(S state, F fn) {
  return [state = std::move(state), fn = std::move(fn)](Request req) -> Task<Response> {
    return fn(S(state), std::move(req));
  };
}

// The same for a layer: Task<Response> fn(S, Request, Next).
template <class S, class F>
Layer layer_with_state(S state, F fn) {
  return [state = std::move(state), fn = std::move(fn)](Request req, Next next) -> Task<Response> {
    return fn(S(state), std::move(req), std::move(next));
  };
}

}  // namespace qnl_net
