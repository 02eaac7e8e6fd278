#include "qnl_net/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <unordered_set>

#include "deadline.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_net/request_reader.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/timeout.hpp"

namespace qnl_net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using qnl_runtime::with_timeout;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string out;
  if (addr.is_v6()) out += '[';
  out.append(addr.to_string());
  if (addr.is_v6()) out += ']';
  out += ':';
  out.append(std::to_string(ep.port()));
  return out;
}

bool parse_port(std::string_view s, std::uint16_t& out) {
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool is_loopback_name(std::string_view host, bool bracketed) {
  error_code ec;
  if (bracketed) {
    auto a = asio::ip::make_address_v6(std::string(host), ec);
    return !ec && a.is_loopback();
  }
  if (iequals(host, "localhost")) return true;
  auto a = asio::ip::make_address_v4(std::string(host), ec);
  return !ec && a.is_loopback();
}

}  // namespace

bool is_loopback_host_header(std::string_view host, std::uint16_t port) {
  std::string_view name;
  std::string_view port_text;
  bool bracketed = false;
  bool has_port = false;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    bracketed = true;
    auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    auto colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = host.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port) {
    std::uint16_t p = 0;
    if (!parse_port(port_text, p) || p != port) return false;
  } else if (port != 80) {
    return false;
  }
  return is_loopback_name(name, bracketed);
}

bool is_loopback_origin(std::string_view origin) {
  // An origin is a scheme, a host and maybe a port: no user information, path, query or
  // fragment, which a URL reader would accept and set aside ("http://evil.example@localhost").
  for (char c : origin) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  auto authority = origin.substr(sep + 3);
  if (authority.empty() || authority.find_first_of("/?#@\\") != std::string_view::npos) return false;
  auto url = Url::parse(origin);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return false;
  switch (url->host_kind()) {
    case HostKind::Domain:
      return url->hostname() == "localhost";
    case HostKind::Ipv4:
      return url->ipv4() && (*url->ipv4() >> 24) == 127;
    case HostKind::Ipv6: {
      auto v6 = url->ipv6();
      if (!v6) return false;
      for (std::size_t i = 0; i < 7; ++i) {
        if ((*v6)[i] != 0) return false;
      }
      return (*v6)[7] == 1;
    }
    default:
      return false;
  }
}

// What shutdown needs to reach one connection; touched only on the connection's strand.
struct ConnState {
  qnl_runtime::Executor strand;
  tcp::socket* socket = nullptr;
  bool idle = true;
  bool closing = false;
};

struct Server::Impl {
  qnl_runtime::Executor ex;
  qnl_runtime::Executor accept_strand;
  tcp::acceptor acceptor;
  std::shared_ptr<const Router> router;
  ServerConfig config;
  std::uint16_t port = 0;
  std::string local;

  mutable std::mutex mutex;
  std::unordered_set<std::shared_ptr<ConnState>> conns;
  std::optional<qnl_runtime::OneshotSender<bool>> drained;
  bool stop_requested = false;

  Impl(qnl_runtime::Executor e, Router r, ServerConfig c)
      : ex(e),
        accept_strand(asio::make_strand(e)),
        acceptor(accept_strand),
        router(std::make_shared<const Router>(std::move(r))),
        config(std::move(c)) {}
};

namespace {

// Reads what the client sends next into `buf` (at least one byte unless it fails).
Task<error_code> read_more(tcp::socket& sock, beast::flat_buffer& buf) {
  auto [ec, n] = co_await sock.async_read_some(buf.prepare(16 * 1024), kTuple);
  buf.commit(n);
  co_return ec;
}

Task<error_code> write_raw(tcp::socket& sock, std::string_view data) {
  auto [ec, n] = co_await asio::async_write(sock, asio::buffer(data.data(), data.size()), kTuple);
  (void)n;
  co_return ec;
}

template <class Msg>
Task<error_code> write_message(tcp::socket& sock, Msg& msg, bool head_only) {
  if (head_only) {
    http::serializer<false, typename Msg::body_type, typename Msg::fields_type> sr{msg};
    auto [ec, n] = co_await http::async_write_header(sock, sr, kTuple);
    (void)n;
    co_return ec;
  }
  auto [ec, n] = co_await http::async_write(sock, msg, kTuple);
  (void)n;
  co_return ec;
}

// Waits until the client closes (or sends more than we keep while a stream runs).
Task<void> watch_close(tcp::socket& sock, beast::flat_buffer& buf, std::size_t limit) {
  while (true) {
    auto [ec, n] = co_await sock.async_read_some(buf.prepare(4096), kTuple);
    if (ec) co_return;
    buf.commit(n);
    if (buf.size() > limit) co_return;
  }
}

class Connection {
 public:
  Connection(std::shared_ptr<Server::Impl> server, tcp::socket sock, std::shared_ptr<ConnState> state)
      : server_(std::move(server)), sock_(std::move(sock)), state_(std::move(state)), cfg_(server_->config) {}

  Task<void> run() {
    state_->socket = &sock_;
    error_code ignored;
    sock_.set_option(tcp::no_delay(true), ignored);
    auto remote = sock_.remote_endpoint(ignored);
    remote_ = ignored ? std::string() : endpoint_text(remote);
    try {
      while (co_await serve_one()) {
      }
    } catch (const std::exception&) {
      // A failed connection ends; the server goes on.
    }
    state_->socket = nullptr;
    sock_.shutdown(tcp::socket::shutdown_both, ignored);
    sock_.close(ignored);
  }

 private:
  // Serves one request; true when the connection stays open for another.
  Task<bool> serve_one() {
    if (state_->closing) co_return false;
    RequestReader reader(cfg_.header_limit, cfg_.body_limit);
    // Waiting for a request: the idle time-out. Once it has begun, the head has the read
    // time-out, and then the body has it again.
    if (buf_.size() == 0) {
      state_->idle = true;
      auto first = co_await detail::guarded(cfg_.idle_timeout, sock_, read_more(sock_, buf_));
      state_->idle = false;
      if (!first || *first) co_return false;
    }
    state_->idle = false;
    auto head = co_await detail::guarded(cfg_.read_timeout, sock_, read_request(reader, false));
    if (!head || !*head) co_return false;
    if (reader.status() == RequestReader::Status::Refused) {
      co_await send_final(refusal(reader.refusal()));
      co_return false;
    }
    auto& req = reader.request();
    bool head_only = req.method == Method::Head;

    if (cfg_.loopback_guard) {
      if (auto refused = guard(req.headers)) {
        co_await send_final(std::move(*refused), head_only);
        co_return false;
      }
    }

    if (reader.status() != RequestReader::Status::Done) {
      if (reader.expects_continue()) {
        auto sent = co_await detail::guarded(cfg_.write_timeout, sock_, write_raw(sock_, "HTTP/1.1 100 Continue\r\n\r\n"));
        if (!sent || *sent) co_return false;
      }
      auto body = co_await detail::guarded(cfg_.read_timeout, sock_, read_request(reader, true));
      if (!body || !*body) co_return false;
      if (reader.status() == RequestReader::Status::Refused) {
        co_await send_final(refusal(reader.refusal()));
        co_return false;
      }
    }

    bool keep = reader.keep_alive();
    Request taken = std::move(req);
    taken.remote_address = remote_;
    taken.connection = values_;
    Response res;
    try {
      res = co_await server_->router->dispatch(std::move(taken));
    } catch (const std::exception&) {
      res = Response::text(500, "internal server error");
    }
    if (state_->closing) keep = false;
    co_return co_await send(std::move(res), head_only, keep);
  }

  // Feeds the reader from the connection until it has the head (`whole`: the whole request) or
  // refuses it; false when the client went away first.
  Task<bool> read_request(RequestReader& reader, bool whole) {
    while (true) {
      if (buf_.size() > 0) {
        auto used = reader.put(std::string_view(static_cast<const char*>(buf_.data().data()), buf_.size()));
        buf_.consume(used);
      }
      auto status = reader.status();
      if (status == RequestReader::Status::Refused || status == RequestReader::Status::Done) co_return true;
      if (status == RequestReader::Status::HeadDone && !whole) co_return true;
      if (error_code ec = co_await read_more(sock_, buf_)) co_return false;
    }
  }

  static Response refusal(std::uint16_t status) {
    if (status == 413) return body_too_large();
    if (status == 431) return Response::empty(431);
    return Response::text(400, "Bad Request");
  }

  std::optional<Response> guard(const Headers& headers) {
    auto host = headers.get("host").value_or("");
    bool host_ok = is_loopback_host_header(host, server_->port);
    if (!host_ok) {
      std::string lower = ascii_lower(host);
      for (const auto& extra : cfg_.extra_allowed_hosts) {
        if (lower == extra) host_ok = true;
      }
    }
    if (!host_ok) return Response::text(403, "host not allowed");
    if (auto origin = headers.get("origin"); origin && !is_loopback_origin(*origin)) {
      return Response::text(403, "origin not allowed");
    }
    return std::nullopt;
  }

  Task<void> send_final(Response res, bool head_only = false) { co_await send(std::move(res), head_only, false); }

  template <class Msg>
  void fill(Msg& msg, const Response& res, bool keep) {
    for (const auto& h : res.headers) {
      if (iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding") || iequals(h.name, "connection")) {
        continue;
      }
      // A value that could split the answer is never written.
      if (!is_writable_header(h.name, h.value)) continue;
      msg.insert(h.name, h.value);
    }
    msg.keep_alive(keep);
  }

  Task<bool> send(Response res, bool head_only, bool keep) {
    auto status = static_cast<http::status>(res.status);
    if (!res.stream) {
      http::response<http::string_body> msg{status, 11};
      fill(msg, res, keep);
      bool bodiless = res.status < 200 || res.status == 204 || res.status == 304;
      if (!bodiless) msg.body() = std::move(res.body);
      msg.prepare_payload();
      auto r = co_await detail::guarded(cfg_.write_timeout, sock_, write_message(sock_, msg, head_only));
      co_return r && !*r && keep;
    }
    http::response<http::empty_body> msg{status, 11};
    fill(msg, res, keep);
    msg.chunked(true);
    auto r = co_await detail::guarded(cfg_.write_timeout, sock_, write_message(sock_, msg, true));
    if (!r || *r) co_return false;
    if (head_only) co_return keep;

    using namespace asio::experimental::awaitable_operators;
    auto stream = std::move(res.stream);
    auto outcome = co_await (pump(*stream) || watch_close(sock_, buf_, cfg_.header_limit));
    stream.reset();
    if (outcome.index() == 1) co_return false;
    co_return std::get<0>(outcome) && keep;
  }

  // Sends the pieces of `stream` as chunks; true when the body ended normally. A stream whose
  // `next` throws (its source failed) ends here without the last chunk, so the connection closes
  // and the client sees an incomplete body rather than a clean end.
  Task<bool> pump(BodyStream& stream) {
    while (true) {
      std::optional<std::string> piece;
      try {
        piece = co_await stream.next();
      } catch (const std::exception&) {
        co_return false;
      }
      if (!piece) {
        auto r = co_await detail::guarded(cfg_.write_timeout, sock_, write_chunk_last());
        co_return r && !*r;
      }
      if (piece->empty()) continue;
      auto r = co_await detail::guarded(cfg_.write_timeout, sock_, write_chunk(*piece));
      if (!r || *r) co_return false;
    }
  }

  Task<error_code> write_chunk(const std::string& piece) {
    auto [ec, n] = co_await asio::async_write(sock_, http::make_chunk(asio::buffer(piece)), kTuple);
    (void)n;
    co_return ec;
  }

  Task<error_code> write_chunk_last() {
    auto [ec, n] = co_await asio::async_write(sock_, http::make_chunk_last(), kTuple);
    (void)n;
    co_return ec;
  }

  std::shared_ptr<Server::Impl> server_;
  tcp::socket sock_;
  std::shared_ptr<ConnState> state_;
  const ServerConfig& cfg_;
  beast::flat_buffer buf_;
  std::string remote_;
  std::shared_ptr<ConnectionValues> values_ = std::make_shared<ConnectionValues>();
};

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

qnl_error::Result<std::shared_ptr<Server>> Server::bind(qnl_runtime::Executor ex, std::string_view address,
                                                         std::uint16_t port, Router router, ServerConfig config) {
  if (auto err = router.table_error()) return qnl_error::fail("invalid route table: " + *err);
  error_code ec;
  auto addr = asio::ip::make_address(std::string(address), ec);
  if (ec) return qnl_error::fail("invalid listen address `" + std::string(address) + "`");
  auto impl = std::make_unique<Impl>(ex, std::move(router), std::move(config));
  tcp::endpoint ep(addr, port);
  auto where = [&] { return endpoint_text(ep); };
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return qnl_error::fail("failed to listen on " + where() + ": " + ec.message());
  auto bound = impl->acceptor.local_endpoint(ec);
  if (ec) return qnl_error::fail("failed to listen on " + where() + ": " + ec.message());
  impl->port = bound.port();
  impl->local = endpoint_text(bound);
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

qnl_error::Result<std::shared_ptr<Server>> Server::adopt(qnl_runtime::Executor ex, TcpListener listener, Router router,
                                                          ServerConfig config) {
  if (auto err = router.table_error()) return qnl_error::fail("invalid route table: " + *err);
  auto addr = listener.local_address();
  if (!addr) return qnl_error::fail("failed to adopt the listener: " + addr.error().message());
  auto impl = std::make_unique<Impl>(ex, std::move(router), std::move(config));
  const auto protocol = std::holds_alternative<Ipv4Addr>(addr->ip) ? tcp::v4() : tcp::v6();
  error_code ec;
  impl->acceptor.assign(protocol, listener.native_handle(), ec);
  if (ec) return qnl_error::fail("failed to adopt the listener: " + ec.message());
  listener.release();
  auto bound = impl->acceptor.local_endpoint(ec);
  if (ec) return qnl_error::fail("failed to adopt the listener: " + ec.message());
  impl->port = bound.port();
  impl->local = endpoint_text(bound);
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return impl_->port; }
std::string Server::local_address() const { return impl_->local; }

std::size_t Server::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conns.size();
}

void Server::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stop_requested) return;
    impl_->stop_requested = true;
  }
  auto self = shared_from_this();
  asio::post(impl_->accept_strand, [self] {
    error_code ec;
    self->impl_->acceptor.close(ec);
  });
}

Task<void> Server::serve() {
  // The connections keep the state they share with the server alive through this handle.
  std::shared_ptr<Impl> impl(shared_from_this(), impl_.get());
  // The acceptor is only touched on its strand (shutdown closes it from there).
  co_await asio::co_spawn(impl->accept_strand, serve_on_strand(impl), asio::use_awaitable);
}

Task<void> Server::serve_on_strand(std::shared_ptr<Impl> impl) {
  while (true) {
    {
      std::lock_guard lock(impl->mutex);
      if (impl->stop_requested) break;
    }
    auto [ec, sock] = co_await impl->acceptor.async_accept(asio::make_strand(impl->ex), kTuple);
    if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      co_await qnl_runtime::sleep(std::chrono::milliseconds(50));
      continue;
    }
    auto state = std::make_shared<ConnState>();
    state->strand = sock.get_executor();
    {
      std::lock_guard lock(impl->mutex);
      impl->conns.insert(state);
    }
    auto conn = std::make_shared<Connection>(impl, std::move(sock), state);
    asio::co_spawn(state->strand, [conn]() -> Task<void> { co_await conn->run(); },
                   [impl, state, conn](std::exception_ptr) mutable {
                     std::optional<qnl_runtime::OneshotSender<bool>> done;
                     {
                       std::lock_guard lock(impl->mutex);
                       impl->conns.erase(state);
                       if (impl->conns.empty() && impl->drained) {
                         done = std::move(impl->drained);
                         impl->drained.reset();
                       }
                     }
                     if (done) done->send(true);
                   });
  }
  {
    error_code ignored;
    impl->acceptor.close(ignored);
  }

  // Stopping: idle connections close now, busy ones after their current response.
  auto [tx, rx] = qnl_runtime::oneshot<bool>();
  {
    std::lock_guard lock(impl->mutex);
    impl->stop_requested = true;
    for (const auto& c : impl->conns) {
      asio::post(c->strand, [c] {
        c->closing = true;
        if (c->idle && c->socket) {
          error_code ignored;
          c->socket->cancel(ignored);
        }
      });
    }
    if (impl->conns.empty()) {
      tx.send(true);
    } else {
      impl->drained = std::move(tx);
    }
  }
  if (co_await with_timeout(impl->config.shutdown_grace, rx.recv())) co_return;
  {
    std::lock_guard lock(impl->mutex);
    for (const auto& c : impl->conns) {
      asio::post(c->strand, [c] {
        if (c->socket) {
          error_code ignored;
          c->socket->close(ignored);
        }
      });
    }
  }
  (void)co_await with_timeout(impl->config.shutdown_grace, rx.recv());
}

}  // namespace qnl_net
