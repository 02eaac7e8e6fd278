#include "qnl_net/router.hpp"

#include <algorithm>
#include <array>

namespace qnl_net {

namespace {

constexpr std::array<std::pair<Method, std::uint16_t>, 9> kBits{{
    {Method::Connect, 1},
    {Method::Delete, 2},
    {Method::Get, 4},
    {Method::Head, 8},
    {Method::Options, 16},
    {Method::Patch, 32},
    {Method::Post, 64},
    {Method::Put, 128},
    {Method::Trace, 256},
}};

// Order of the methods in an `Allow` header.
constexpr std::array<Method, 9> kAllowOrder{Method::Get,   Method::Head,    Method::Post,
                                            Method::Put,   Method::Delete,  Method::Patch,
                                            Method::Options, Method::Trace, Method::Connect};

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  while (true) {
    auto slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_param(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

}  // namespace

MethodSet MethodSet::of(Method m) {
  for (auto [method, bit] : kBits) {
    if (method == m) return MethodSet(bit);
  }
  return MethodSet();
}

// Handlers of one path (or of a fallback) with the layers laid over them, innermost first.
struct MethodRoute {
  std::vector<std::pair<MethodSet, std::shared_ptr<const Handler>>> handlers;
  std::vector<std::shared_ptr<const Layer>> layers;

  MethodSet methods() const {
    MethodSet all;
    for (const auto& [set, h] : handlers) all = all | set;
    return all;
  }
  const Handler* find(Method m) const {
    for (const auto& [set, h] : handlers) {
      if (set.contains(m)) return h.get();
    }
    if (m == Method::Head) return find(Method::Get);
    return nullptr;
  }
  std::string allow() const {
    MethodSet all = methods();
    if (all.contains(Method::Get)) all = all | MethodSet::of(Method::Head);
    std::string out;
    for (Method m : kAllowOrder) {
      if (!all.contains(m)) continue;
      if (!out.empty()) out += ',';
      out += method_name(m);
    }
    return out;
  }
};

struct Entry {
  std::string path;
  std::vector<std::string> segments;
  bool has_param = false;
  MethodRoute route;
};

struct PrefixFallback {
  std::string prefix;
  MethodRoute route;
};

struct Router::Impl {
  std::vector<Entry> entries;
  std::optional<MethodRoute> fallback;
  std::vector<PrefixFallback> prefix_fallbacks;
  std::vector<std::string> errors;

  Entry* find_entry(const std::string& path) {
    for (auto& e : entries) {
      if (e.path == path) return &e;
    }
    return nullptr;
  }

  void add_entry(Entry entry) {
    Entry* existing = find_entry(entry.path);
    if (!existing) {
      entries.push_back(std::move(entry));
      return;
    }
    if (!(existing->route.methods() & entry.route.methods()).empty()) {
      errors.push_back("overlapping method route for path `" + entry.path + "`");
      return;
    }
    if (!existing->route.layers.empty() || !entry.route.layers.empty()) {
      errors.push_back("cannot join layered routes for path `" + entry.path + "`");
      return;
    }
    for (auto& h : entry.route.handlers) existing->route.handlers.push_back(std::move(h));
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view path, MethodSet methods, Handler handler) {
  if (path.empty() || path.front() != '/') {
    impl_->errors.push_back("paths must start with `/`: `" + std::string(path) + "`");
    return *this;
  }
  Entry e;
  e.path = std::string(path);
  e.segments = split_path(path);
  e.has_param = std::any_of(e.segments.begin(), e.segments.end(), is_param);
  e.route.handlers.emplace_back(methods, std::make_shared<const Handler>(std::move(handler)));
  impl_->add_entry(std::move(e));
  return *this;
}

Router& Router::fallback(MethodSet methods, Handler handler) {
  MethodRoute r;
  r.handlers.emplace_back(methods, std::make_shared<const Handler>(std::move(handler)));
  impl_->fallback = std::move(r);
  return *this;
}

Router& Router::layer(Layer l) {
  auto shared = std::make_shared<const Layer>(std::move(l));
  for (auto& e : impl_->entries) e.route.layers.push_back(shared);
  if (impl_->fallback) impl_->fallback->layers.push_back(shared);
  for (auto& f : impl_->prefix_fallbacks) f.route.layers.push_back(shared);
  return *this;
}

Router& Router::route_layer(Layer l) {
  if (impl_->entries.empty()) {
    impl_->errors.push_back("a route layer needs at least one route");
    return *this;
  }
  auto shared = std::make_shared<const Layer>(std::move(l));
  for (auto& e : impl_->entries) e.route.layers.push_back(shared);
  return *this;
}

Router& Router::merge(Router other) {
  auto& o = *other.impl_;
  for (auto& err : o.errors) impl_->errors.push_back(std::move(err));
  for (auto& e : o.entries) impl_->add_entry(std::move(e));
  if (o.fallback) {
    if (impl_->fallback) {
      impl_->errors.push_back("cannot merge two routers that both have a fallback");
    } else {
      impl_->fallback = std::move(o.fallback);
    }
  }
  for (auto& f : o.prefix_fallbacks) impl_->prefix_fallbacks.push_back(std::move(f));
  return *this;
}

Router& Router::nest(std::string_view prefix, Router sub) {
  if (prefix.empty() || prefix == "/") {
    impl_->errors.push_back("nesting at the root is not supported; use merge");
    return *this;
  }
  if (prefix.front() != '/' || prefix.back() == '/') {
    impl_->errors.push_back("invalid nest prefix `" + std::string(prefix) + "`");
    return *this;
  }
  auto& o = *sub.impl_;
  for (auto& err : o.errors) impl_->errors.push_back(std::move(err));
  for (auto& e : o.entries) {
    e.path = std::string(prefix) + (e.path == "/" ? "" : e.path);
    e.segments = split_path(e.path);
    impl_->add_entry(std::move(e));
  }
  for (auto& f : o.prefix_fallbacks) {
    f.prefix = std::string(prefix) + f.prefix;
    impl_->prefix_fallbacks.push_back(std::move(f));
  }
  if (o.fallback) impl_->prefix_fallbacks.push_back({std::string(prefix), std::move(*o.fallback)});
  return *this;
}

std::optional<std::string> Router::table_error() const {
  if (impl_->errors.empty()) return std::nullopt;
  return impl_->errors.front();
}

namespace {

Task<Response> run_route(const MethodRoute& route, Request req, std::size_t depth) {
  if (depth == 0) {
    if (const Handler* h = route.find(req.method)) co_return co_await (*h)(std::move(req));
    Response r = Response::empty(405);
    r.headers.add("allow", route.allow());
    co_return r;
  }
  const Layer& layer = *route.layers[depth - 1];
  Next next = [&route, depth](Request inner) { return run_route(route, std::move(inner), depth - 1); };
  co_return co_await layer(std::move(req), std::move(next));
}

bool match(const Entry& e, const std::vector<std::string>& segs, std::vector<std::pair<std::string, std::string>>& params) {
  if (e.segments.size() != segs.size()) return false;
  params.clear();
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const auto& pat = e.segments[i];
    if (is_param(pat)) {
      if (segs[i].empty()) return false;
      params.emplace_back(pat.substr(1, pat.size() - 2), segs[i]);
    } else if (pat != segs[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Task<Response> Router::dispatch(Request req) const {
  const auto segs = split_path(req.path);
  std::vector<std::pair<std::string, std::string>> params;
  const Entry* found = nullptr;
  // Static paths first, then patterns.
  for (const auto& e : impl_->entries) {
    if (!e.has_param && e.path == req.path) {
      found = &e;
      break;
    }
  }
  if (!found) {
    for (const auto& e : impl_->entries) {
      if (e.has_param && match(e, segs, params)) {
        found = &e;
        break;
      }
    }
  }
  if (found) {
    req.path_params = std::move(params);
    co_return co_await run_route(found->route, std::move(req), found->route.layers.size());
  }
  const PrefixFallback* best = nullptr;
  for (const auto& f : impl_->prefix_fallbacks) {
    const auto& p = f.prefix;
    bool hit = req.path == p || (req.path.size() > p.size() + 1 && req.path.compare(0, p.size(), p) == 0 &&
                                 req.path[p.size()] == '/');
    if (hit && (!best || p.size() > best->prefix.size())) best = &f;
  }
  if (best) co_return co_await run_route(best->route, std::move(req), best->route.layers.size());
  if (impl_->fallback) {
    co_return co_await run_route(*impl_->fallback, std::move(req), impl_->fallback->layers.size());
  }
  co_return Response::empty(404);
}

}  // namespace qnl_net
