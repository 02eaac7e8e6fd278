#include "qnl_net/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "deadline.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_net/url.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_runtime/timeout.hpp"

namespace qnl_net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using qnl_runtime::Task;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

ClientError err(ClientErrorKind k, std::string detail = {}) { return ClientError{k, std::move(detail)}; }

// Runs `work` on a connection's `strand` and waits for it. A caller that gives up (a race, a
// time-out around the request, the local caller of a relayed stream going away) cancels this
// wait. Asio's own hand-over of that cancellation to an operation spawned on another strand can
// run after the operation has ended and its state is gone, so it is not used: the cancellation
// posts `on_cancel` to the strand instead, where it closes whatever the work waits on at that
// moment. `on_cancel` may run after the work has ended, so it holds its state itself.
template <class T, class OnCancel>
Task<T> await_on_strand(const qnl_runtime::Executor& strand, Task<T>& work, const OnCancel& on_cancel) {
  auto state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([strand, on_cancel](asio::cancellation_type) { asio::post(strand, on_cancel); });
  }
  auto result = co_await asio::co_spawn(strand, std::move(work),
                                        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  if (slot.is_connected()) slot.clear();
  co_return result;
}
}  // namespace

std::string to_string(const ClientError& e) {
  switch (e.kind) {
    case ClientErrorKind::InvalidUrl:
      return "invalid URL: " + e.detail;
    case ClientErrorKind::InvalidConfig:
      return "invalid client settings: " + e.detail;
    case ClientErrorKind::Connect:
      return "error trying to connect: " + e.detail;
    case ClientErrorKind::Tls:
      return "TLS handshake failed: " + e.detail;
    case ClientErrorKind::Timeout:
      return "operation timed out (" + e.detail + ")";
    case ClientErrorKind::Io:
      return "connection error: " + e.detail;
    case ClientErrorKind::Protocol:
      return "invalid HTTP answer: " + e.detail;
    case ClientErrorKind::BodyTooLarge:
      return "answer body exceeds the limit of " + e.detail + " bytes";
    case ClientErrorKind::TooManyRedirects:
      return "too many redirects";
  }
  return "unknown client error";
}

ClientRequest ClientRequest::get(std::string url) {
  ClientRequest r;
  r.url = std::move(url);
  return r;
}

ClientRequest ClientRequest::post_json(std::string url, std::string json) {
  ClientRequest r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.headers.add("content-type", "application/json");
  r.body = std::move(json);
  return r;
}

ClientRequest ClientRequest::post_form(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  ClientRequest r;
  r.method = Method::Post;
  r.url = std::move(url);
  r.headers.add("content-type", "application/x-www-form-urlencoded");
  for (const auto& [k, v] : pairs) {
    if (!r.body.empty()) r.body += '&';
    r.body += form_urlencoded_encode(k);
    r.body += '=';
    r.body += form_urlencoded_encode(v);
  }
  return r;
}

std::string url_without_query_and_fragment(const Url& url) {
  Url copy = url;
  copy.set_search("");
  copy.set_hash("");
  return copy.href();
}

namespace {

std::string lossy_utf8(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n != 0 && i + n <= s.size() && is_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      qnl_wire::append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

std::string charset_of(const Headers& h) {
  auto ct = h.get("content-type");
  if (!ct) return "";
  std::string lower = ascii_lower(*ct);
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return "";
  std::string v = lower.substr(pos + 8);
  if (auto end = v.find(';'); end != std::string::npos) v.resize(end);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

namespace {
// UTF-16 in the given byte order; unpaired surrogates and a dangling last byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](std::size_t i) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const unsigned low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        qnl_wire::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    qnl_wire::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (i < bytes.size()) qnl_wire::append_utf8(out, 0xFFFD);
  return out;
}
}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset) {
  // A byte-order mark decides over the declared charset.
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  std::string cs = ascii_lower(charset);
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "us-ascii" || cs == "ascii") {
    std::string out;
    for (char c : bytes) qnl_wire::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return lossy_utf8(bytes);
}

ClientResult<std::string> read_pem_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(err(ClientErrorKind::InvalidConfig, "cannot read " + path));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------------------------------------

namespace {

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_header;
  std::string path_and_query;
  std::string key;
};

// A path that can stand on a request line as it is.
bool is_sendable_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (unsigned char c : path) {
    if (c < 0x21 || c > 0x7E || c == '?' || c == '#') return false;
  }
  return true;
}

ClientResult<Target> target_of(const Url& url) {
  Target t;
  if (url.scheme() == "https") {
    t.tls = true;
  } else if (url.scheme() != "http") {
    return std::unexpected(err(ClientErrorKind::InvalidUrl, "scheme `" + url.scheme() + "` is not http or https"));
  }
  t.host = url.hostname();
  if (t.host.empty()) return std::unexpected(err(ClientErrorKind::InvalidUrl, "no host"));
  if (url.host_kind() == HostKind::Ipv6 && t.host.size() > 2) t.host = t.host.substr(1, t.host.size() - 2);
  t.host_is_ip = url.host_kind() == HostKind::Ipv4 || url.host_kind() == HostKind::Ipv6;
  t.port = *url.port_or_known_default();
  t.host_header = url.host();
  t.path_and_query = url.pathname() + url.search();
  t.key = url.scheme() + "://" + url.host() + ":" + std::to_string(t.port);
  return t;
}

struct Conn {
  explicit Conn(qnl_runtime::Executor ex) : strand(std::move(ex)) {}
  qnl_runtime::Executor strand;
  std::optional<tcp::socket> plain;
  std::optional<ssl::stream<tcp::socket>> tls;
  beast::flat_buffer buf;
  std::string key;
  Clock::time_point idle_since;
  bool reused = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }
  // Whether an idle connection still looks open (no EOF, no stray bytes waiting).
  bool looks_alive() {
    char c;
    auto n = ::recv(lowest().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

using ResponseParser = http::response_parser<http::buffer_body>;

// The time left for one wait: the smaller of the per-wait limit and what the total allows.
struct Budget {
  std::optional<Clock::duration> wait;
  const char* what = "";
};

Budget budget(std::optional<std::chrono::milliseconds> per_wait, const char* per_wait_name,
              std::optional<Clock::time_point> total) {
  Budget b;
  if (per_wait) {
    b.wait = *per_wait;
    b.what = per_wait_name;
  }
  if (total) {
    auto left = *total - Clock::now();
    if (!b.wait || left < *b.wait) {
      b.wait = left;
      b.what = "total";
    }
  }
  return b;
}

template <class T>
Task<ClientResult<T>> timed(Budget b, Task<T> op) {
  if (!b.wait) co_return co_await std::move(op);
  if (*b.wait <= Clock::duration::zero()) co_return std::unexpected(err(ClientErrorKind::Timeout, b.what));
  auto r = co_await qnl_runtime::with_timeout(*b.wait, std::move(op));
  if (!r) co_return std::unexpected(err(ClientErrorKind::Timeout, b.what));
  co_return std::move(*r);
}

// The same for operations on a socket: the socket is closed when the time runs out.
template <class T>
Task<ClientResult<T>> timed(Budget b, tcp::socket& sock, Task<T> op) {
  auto r = co_await detail::guarded(b.wait, sock, std::move(op));
  if (!r) co_return std::unexpected(err(ClientErrorKind::Timeout, b.what));
  co_return std::move(*r);
}

std::string ssl_detail(const error_code& ec, SSL* ssl) {
  std::string d = ec.message();
  if (ssl) {
    long v = SSL_get_verify_result(ssl);
    if (v != X509_V_OK) d += " (" + std::string(X509_verify_cert_error_string(v)) + ")";
  }
  return d;
}

template <class Stream>
Task<error_code> write_request(Stream& s, http::request<http::string_body>& req) {
  auto [ec, n] = co_await http::async_write(s, req, kTuple);
  (void)n;
  co_return ec;
}

template <class Stream>
Task<error_code> read_head(Stream& s, beast::flat_buffer& buf, ResponseParser& p) {
  auto [ec, n] = co_await http::async_read_header(s, buf, p, kTuple);
  (void)n;
  co_return ec;
}

template <class Stream>
Task<error_code> read_some(Stream& s, beast::flat_buffer& buf, ResponseParser& p) {
  auto [ec, n] = co_await http::async_read_some(s, buf, p, kTuple);
  (void)n;
  co_return ec;
}

}  // namespace

struct HttpClient::Impl {
  ClientConfig config;
  std::shared_ptr<ssl::context> tls;
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;

  std::unique_ptr<Conn> take(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty()) {
      auto c = std::move(list.back());
      list.pop_back();
      if (Clock::now() - c->idle_since < config.idle_timeout && c->looks_alive()) {
        c->reused = true;
        return c;
      }
    }
    return nullptr;
  }

  void put(std::unique_ptr<Conn> c) {
    if (c->buf.size() != 0) return;  // stray bytes after the answer: not reusable
    std::lock_guard lock(mutex);
    auto& list = idle[c->key];
    if (list.size() >= config.max_idle_per_host) return;
    c->idle_since = Clock::now();
    list.push_back(std::move(c));
  }
};

struct ClientResponse::Body {
  std::shared_ptr<HttpClient::Impl> client;
  std::unique_ptr<Conn> conn;
  std::unique_ptr<ResponseParser> parser;
  std::optional<Clock::time_point> total;
  bool done = false;
  bool keep = false;

  void finish() {
    done = true;
    if (keep && conn && client) client->put(std::move(conn));
    conn.reset();
  }
};

ClientResponse::ClientResponse(std::uint16_t status, Headers headers, std::shared_ptr<Body> body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
ClientResponse::ClientResponse() = default;
ClientResponse::ClientResponse(ClientResponse&&) noexcept = default;
ClientResponse& ClientResponse::operator=(ClientResponse&&) noexcept = default;
ClientResponse::~ClientResponse() = default;

namespace {

Task<ClientResult<std::optional<std::string>>> read_piece(std::shared_ptr<ClientResponse::Body> body) {
  std::string out(16 * 1024, '\0');
  auto& conn = *body->conn;
  auto& parser = *body->parser;
  while (true) {
    if (parser.is_done()) {
      body->finish();
      co_return std::optional<std::string>();
    }
    auto& b = parser.get().body();
    b.data = out.data();
    b.size = out.size();
    auto bud = budget(body->client->config.read_timeout, "read", body->total);
    // (No co_await inside ?: here: g++ 12 mishandles the temporaries of that form.)
    ClientResult<error_code> r;
    if (conn.tls) {
      r = co_await timed(bud, conn.lowest(), read_some(*conn.tls, conn.buf, parser));
    } else {
      r = co_await timed(bud, conn.lowest(), read_some(*conn.plain, conn.buf, parser));
    }
    if (!r) {
      body->done = true;
      body->conn.reset();
      co_return std::unexpected(r.error());
    }
    error_code ec = *r;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      body->done = true;
      body->conn.reset();
      bool io = ec.category() != http::make_error_code(http::error::bad_version).category() ||
                ec == http::error::partial_message;
      co_return std::unexpected(err(io ? ClientErrorKind::Io : ClientErrorKind::Protocol, ec.message()));
    }
    std::size_t got = out.size() - b.size;
    b.data = nullptr;
    b.size = 0;
    if (parser.is_done()) body->finish();
    if (got > 0) {
      out.resize(got);
      co_return std::optional<std::string>(std::move(out));
    }
  }
}

}  // namespace

Task<ClientResult<std::optional<std::string>>> ClientResponse::next_chunk() {
  if (!body_ || body_->done || !body_->conn) co_return std::optional<std::string>();
  auto strand = body_->conn->strand;
  // A reader that gives up closes the connection, which ends the read at once with an error.
  auto close = [body = body_] {
    if (!body->conn) return;
    error_code ignored;
    body->conn->lowest().close(ignored);
  };
  auto read = read_piece(body_);
  co_return co_await await_on_strand(strand, read, close);
}

Task<ClientResult<std::string>> ClientResponse::read_all(std::optional<std::size_t> limit) {
  std::size_t max = limit.value_or(body_ && body_->client ? body_->client->config.max_body : SIZE_MAX);
  if (auto cl = headers_.get("content-length")) {
    auto n = parse_u64_text(*cl);
    if (n && *n > max) {
      if (body_) {
        body_->done = true;
        body_->conn.reset();
      }
      co_return std::unexpected(err(ClientErrorKind::BodyTooLarge, std::to_string(max)));
    }
  }
  std::string all;
  while (true) {
    auto piece = co_await next_chunk();
    if (!piece) co_return std::unexpected(piece.error());
    if (!*piece) break;
    if (all.size() + (*piece)->size() > max) {
      if (body_) {
        body_->done = true;
        body_->conn.reset();
      }
      co_return std::unexpected(err(ClientErrorKind::BodyTooLarge, std::to_string(max)));
    }
    all += **piece;
  }
  co_return all;
}

Task<ClientResult<std::string>> ClientResponse::text() {
  auto all = co_await read_all();
  if (!all) co_return std::unexpected(all.error());
  co_return decode_text(*all, charset_of(headers_));
}

// ---------------------------------------------------------------------------------------------

namespace {
// Adds every certificate of the PEM text to the store; answers how many were added.
int add_pem_certificates(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return count;
}
}  // namespace

ClientResult<HttpClient> HttpClient::create(ClientConfig config) {
  auto impl = std::make_shared<Impl>();
  impl->tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* ctx = impl->tls->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  impl->tls->set_verify_mode(config.accept_any_certificate ? ssl::verify_none : ssl::verify_peer);
  if (config.root_ca_pem) {
    X509_STORE* store = X509_STORE_new();
    const int count = add_pem_certificates(store, *config.root_ca_pem);
    if (count == 0) {
      X509_STORE_free(store);
      return std::unexpected(err(ClientErrorKind::InvalidConfig, "no certificate in the root CA PEM"));
    }
    SSL_CTX_set_cert_store(ctx, store);  // the context owns it from here
  } else {
    error_code ec;
    impl->tls->set_default_verify_paths(ec);
    if (ec) return std::unexpected(err(ClientErrorKind::InvalidConfig, "system trust store: " + ec.message()));
  }
  if (config.extra_root_ca_pem && add_pem_certificates(SSL_CTX_get_cert_store(ctx), *config.extra_root_ca_pem) == 0) {
    return std::unexpected(err(ClientErrorKind::InvalidConfig, "no certificate in the extra root CA PEM"));
  }
  if (!config.alpn.empty()) {
    std::string wire;
    for (const auto& p : config.alpn) {
      if (p.empty() || p.size() > 255) return std::unexpected(err(ClientErrorKind::InvalidConfig, "ALPN protocol name"));
      wire += static_cast<char>(p.size());
      wire += p;
    }
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
      return std::unexpected(err(ClientErrorKind::InvalidConfig, "ALPN protocol list"));
    }
  }
  impl->config = std::move(config);
  return HttpClient(std::move(impl));
}

const ClientConfig& HttpClient::config() const { return impl_->config; }

std::size_t HttpClient::idle_connections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const auto& [k, v] : impl_->idle) n += v.size();
  return n;
}

namespace {

// What a caller's cancellation reaches while an exchange runs on its connection's strand: the
// resolver or socket in use at that moment. Only touched on that strand, so a cancellation that
// arrives after the exchange ended finds nothing registered and does nothing.
struct Abort {
  std::atomic<bool> cancelled = false;
  tcp::resolver* resolver = nullptr;
  tcp::socket* socket = nullptr;

  void fire() {
    cancelled = true;
    error_code ignored;
    if (resolver) resolver->cancel();
    if (socket) socket->close(ignored);
  }
  void clear() {
    resolver = nullptr;
    socket = nullptr;
  }
};

ClientError cancelled_error() { return err(ClientErrorKind::Io, "request cancelled"); }

struct Exchange {
  std::shared_ptr<HttpClient::Impl> client;
  Target target;
  const ClientRequest* request;
  std::optional<Clock::time_point> total;
  std::shared_ptr<Abort> abort;
};

Task<ClientResult<std::unique_ptr<Conn>>> open_connection(const Exchange& x, qnl_runtime::Executor strand) {
  const auto& cfg = x.client->config;
  auto conn = std::make_unique<Conn>(strand);
  conn->key = x.target.key;
  tcp::resolver resolver(strand);
  if (x.abort->cancelled) co_return std::unexpected(cancelled_error());
  x.abort->resolver = &resolver;
  auto resolved = co_await timed(budget(cfg.connect_timeout, "connect", x.total),
                                 [](tcp::resolver& r, std::string host, std::string port)
                                     -> Task<std::tuple<error_code, tcp::resolver::results_type>> {
                                   co_return co_await r.async_resolve(host, port, kTuple);
                                 }(resolver, x.target.host, std::to_string(x.target.port)));
  x.abort->resolver = nullptr;
  if (x.abort->cancelled) co_return std::unexpected(cancelled_error());
  if (!resolved) co_return std::unexpected(resolved.error());
  auto [rec, endpoints] = std::move(*resolved);
  if (rec) co_return std::unexpected(err(ClientErrorKind::Connect, x.target.host + ": " + rec.message()));

  tcp::socket sock(strand);
  x.abort->socket = &sock;
  auto connected = co_await timed(budget(cfg.connect_timeout, "connect", x.total), sock,
                                  [](tcp::socket& s, tcp::resolver::results_type eps) -> Task<error_code> {
                                    auto [ec, ep] = co_await asio::async_connect(s, eps, kTuple);
                                    (void)ep;
                                    co_return ec;
                                  }(sock, endpoints));
  x.abort->socket = nullptr;
  if (x.abort->cancelled) co_return std::unexpected(cancelled_error());
  if (!connected) co_return std::unexpected(connected.error());
  if (*connected) co_return std::unexpected(err(ClientErrorKind::Connect, connected->message()));
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);

  if (!x.target.tls) {
    conn->plain.emplace(std::move(sock));
    co_return conn;
  }
  conn->tls.emplace(std::move(sock), *x.client->tls);
  x.abort->socket = &conn->lowest();
  SSL* ssl_handle = conn->tls->native_handle();
  if (x.client->config.accept_any_certificate) {
    // Nothing is checked; the name is still offered for servers that choose a certificate by it.
    if (!x.target.host_is_ip) SSL_set_tlsext_host_name(ssl_handle, x.target.host.c_str());
  } else if (x.target.host_is_ip) {
    // An address is checked against the certificate's IP entries; no SNI for addresses.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), x.target.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_handle, x.target.host.c_str());
    SSL_set1_host(ssl_handle, x.target.host.c_str());
  }
  auto shaken = co_await timed(budget(cfg.connect_timeout, "connect", x.total), conn->lowest(),
                               [](ssl::stream<tcp::socket>& s) -> Task<error_code> {
                                 auto [ec] = co_await s.async_handshake(ssl::stream_base::client, kTuple);
                                 co_return ec;
                               }(*conn->tls));
  x.abort->socket = nullptr;
  if (x.abort->cancelled) co_return std::unexpected(cancelled_error());
  if (!shaken) co_return std::unexpected(shaken.error());
  if (*shaken) co_return std::unexpected(err(ClientErrorKind::Tls, ssl_detail(*shaken, ssl_handle)));
  co_return conn;
}

struct Head {
  std::uint16_t status;
  Headers headers;
  std::shared_ptr<ClientResponse::Body> body;
};

// One request on one connection; `retryable` is set when a reused connection failed before any
// answer arrived.
Task<ClientResult<Head>> exchange_on(const Exchange& x, std::unique_ptr<Conn> conn, bool& retryable) {
  const auto& cfg = x.client->config;
  const auto& rq = *x.request;
  http::request<http::string_body> req;
  req.version(11);
  auto verb = http::string_to_verb(method_name(rq.method));
  req.method(verb);
  req.target(x.target.path_and_query.empty() ? "/" : x.target.path_and_query);
  for (const auto& h : rq.headers) req.insert(h.name, h.value);
  if (!rq.headers.contains("host")) req.set(http::field::host, x.target.host_header);
  req.body() = rq.body;
  if (!rq.body.empty() || rq.method == Method::Post || rq.method == Method::Put || rq.method == Method::Patch) {
    req.prepare_payload();
  }
  bool reused = conn->reused;
  if (x.abort->cancelled) co_return std::unexpected(cancelled_error());
  x.abort->socket = &conn->lowest();

  auto wb = budget(cfg.read_timeout, "write", x.total);
  ClientResult<error_code> wrote;
  if (conn->tls) {
    wrote = co_await timed(wb, conn->lowest(), write_request(*conn->tls, req));
  } else {
    wrote = co_await timed(wb, conn->lowest(), write_request(*conn->plain, req));
  }
  if (!wrote) co_return std::unexpected(wrote.error());
  if (*wrote) {
    retryable = reused;
    co_return std::unexpected(err(ClientErrorKind::Io, wrote->message()));
  }

  auto body = std::make_shared<ClientResponse::Body>();
  body->client = x.client;
  body->total = x.total;
  body->parser = std::make_unique<ResponseParser>();
  body->parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(cfg.max_header, UINT32_MAX)));
  body->parser->body_limit(boost::none);
  if (rq.method == Method::Head) body->parser->skip(true);

  auto hb = budget(cfg.read_timeout, "read", x.total);
  ClientResult<error_code> head;
  if (conn->tls) {
    head = co_await timed(hb, conn->lowest(), read_head(*conn->tls, conn->buf, *body->parser));
  } else {
    head = co_await timed(hb, conn->lowest(), read_head(*conn->plain, conn->buf, *body->parser));
  }
  if (!head) co_return std::unexpected(head.error());
  if (error_code ec = *head) {
    bool nothing = !body->parser->got_some();
    if (reused && nothing) retryable = true;
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == ssl::error::stream_truncated) {
      co_return std::unexpected(err(ClientErrorKind::Io, nothing ? "connection closed before an answer" : ec.message()));
    }
    co_return std::unexpected(err(ClientErrorKind::Protocol, ec.message()));
  }
  auto& msg = body->parser->get();
  Head out;
  out.status = static_cast<std::uint16_t>(msg.result_int());
  for (const auto& f : msg) out.headers.add(std::string(f.name_string()), std::string(f.value()));
  body->keep = msg.keep_alive();
  body->conn = std::move(conn);
  if (body->parser->is_done()) body->finish();
  out.body = std::move(body);
  co_return out;
}

Task<ClientResult<Head>> exchange(Exchange x, qnl_runtime::Executor caller) {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> conn;
    if (attempt == 0) conn = x.client->take(x.target.key);
    qnl_runtime::Executor strand = conn ? conn->strand : qnl_runtime::Executor(asio::make_strand(caller));
    x.abort = std::make_shared<Abort>();  // one per attempt: a late cancellation of the last finds it spent
    // A caller that gives up closes whatever the exchange waits on at that moment.
    auto fire = [abort = x.abort] { abort->fire(); };
    bool retryable = false;
    auto work = [](const Exchange& x, std::unique_ptr<Conn> conn, qnl_runtime::Executor strand,
                   bool& retryable) -> Task<ClientResult<Head>> {
      struct Unregister {
        Abort& abort;
        ~Unregister() { abort.clear(); }
      } unregister{*x.abort};
      if (!conn) {
        auto opened = co_await open_connection(x, strand);
        if (!opened) co_return std::unexpected(opened.error());
        conn = std::move(*opened);
      }
      co_return co_await exchange_on(x, std::move(conn), retryable);
    }(x, std::move(conn), strand, retryable);
    auto r = co_await await_on_strand(strand, work, fire);
    // A cancelled caller ends as asio ends any cancelled wait, not with an ordinary failure it
    // might report before its next wait.
    if (x.abort->cancelled) throw boost::system::system_error(asio::error::operation_aborted);
    if (r || !retryable || attempt > 0) co_return r;
  }
}

bool is_redirect(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

Task<ClientResult<ClientResponse>> HttpClient::send(ClientRequest request) const {
  auto caller = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> total;
  if (impl_->config.total_timeout) total = Clock::now() + *impl_->config.total_timeout;
  if (request.method == Method::Other) {
    co_return std::unexpected(err(ClientErrorKind::InvalidConfig, "unsupported request method"));
  }
  for (const auto& h : request.headers) {
    if (!is_writable_header(h.name, h.value)) {
      co_return std::unexpected(err(ClientErrorKind::InvalidConfig, "invalid header `" + h.name + "`"));
    }
  }
  for (int hop = 0;; ++hop) {
    auto url = Url::parse(request.url);
    if (!url) co_return std::unexpected(err(ClientErrorKind::InvalidUrl, std::string(to_string(url.error()))));
    auto target = target_of(*url);
    if (!target) co_return std::unexpected(target.error());
    if (request.path_as_sent) {
      if (!is_sendable_path(*request.path_as_sent)) {
        co_return std::unexpected(err(ClientErrorKind::InvalidUrl, "path `" + *request.path_as_sent + "` cannot be sent"));
      }
      target->path_and_query = *request.path_as_sent + url->search();
    }
    Exchange x{impl_, std::move(*target), &request, total};
    auto head = co_await exchange(std::move(x), caller);
    if (!head) co_return std::unexpected(head.error());
    auto location = head->headers.get("location");
    if (impl_->config.max_redirects == 0 || !is_redirect(head->status) || !location) {
      co_return ClientResponse(head->status, std::move(head->headers), std::move(head->body));
    }
    if (hop >= impl_->config.max_redirects) co_return std::unexpected(err(ClientErrorKind::TooManyRedirects));
    auto next = Url::parse(*location, *url);
    if (!next) co_return std::unexpected(err(ClientErrorKind::InvalidUrl, std::string(to_string(next.error()))));
    if (head->status == 303 || ((head->status == 301 || head->status == 302) && request.method == Method::Post)) {
      request.method = Method::Get;
      request.body.clear();
      request.headers.remove("content-type");
      request.headers.remove("content-length");
    }
    if (next->origin() != url->origin()) {
      // Credentials meant for one origin never follow a redirect to another.
      request.headers.remove("authorization");
      request.headers.remove("cookie");
      request.headers.remove("proxy-authorization");
      request.headers.remove("host");
    }
    request.url = next->href();
    request.path_as_sent.reset();
  }
}

Task<ClientResult<BufferedResponse>> HttpClient::fetch(ClientRequest request) const {
  auto res = co_await send(std::move(request));
  if (!res) co_return std::unexpected(res.error());
  auto body = co_await res->read_all();
  if (!body) co_return std::unexpected(body.error());
  co_return BufferedResponse{res->status(), res->headers(), std::move(*body)};
}

}  // namespace qnl_net
