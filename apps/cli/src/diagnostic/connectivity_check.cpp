#include "cli/connectivity_check.hpp"

#include <netdb.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "cli/output.hpp"
#include "cli_config/endpoints.hpp"
#include "qnl_net/client.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/sync.hpp"

namespace cli {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kHeadLimit = 64 * 1024;

// The connection of one check: closed from outside when the time is up, which ends every pending
// operation on it (TLS operations do not heed cancellation).
struct Connection {
  explicit Connection(asio::any_io_executor ex) : socket(std::move(ex)) {}
  tcp::socket socket;
  std::optional<ssl::context> context;
  std::optional<ssl::stream<tcp::socket&>> tls;
  void close() {
    error_code ignored;
    socket.close(ignored);
  }
};

std::string host_of(const qnl_net::Url& url) { return url.has_host() ? url.hostname() : std::string(); }

std::string without_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<qnl_net::SocketAddr> to_socket_addr(const tcp::endpoint& e) {
  auto parsed = qnl_net::parse_socket_addr((e.address().is_v6() ? "[" + e.address().to_string() + "]"
                                                                  : e.address().to_string()) +
                                           ":" + std::to_string(e.port()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The first address of `host`:`port`, from the text itself or the system resolver.
std::optional<tcp::endpoint> resolve_first(const std::string& host, std::uint16_t port) {
  error_code ec;
  auto literal = asio::ip::make_address(without_brackets(host), ec);
  if (!ec) return tcp::endpoint(literal, port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<tcp::endpoint> out;
  for (addrinfo* a = found; a != nullptr && !out; a = a->ai_next) {
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
      tcp::endpoint e;
      std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
      e.resize(a->ai_addrlen);
      out = e;
    }
  }
  ::freeaddrinfo(found);
  return out;
}

bool valid_header_text(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// GET <path>[?query] with host, accept-encoding identity, then the caller's headers.
qnl_error::Result<http::request<http::empty_body>> build_check_request(const qnl_net::Url& url,
                                                                       const qnl_net::Headers& headers) {
  std::string target = url.pathname();
  if (url.query()) target += "?" + *url.query();
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.insert(http::field::host, cli_config::host_header_value(url).value_or(std::string()));
  req.insert(http::field::accept_encoding, "identity");
  for (const auto& [name, value] : headers) {
    if (name.empty() || !valid_header_text(name) || !valid_header_text(value)) {
      return qnl_error::fail("invalid header " + name);
    }
    req.insert(name, value);
  }
  return req;
}

// A name entry's text when it is one of the plain string types and UTF-8.
std::optional<std::string> entry_text(X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::nullopt;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  const int type = ASN1_STRING_type(data);
  if (type != V_ASN1_UTF8STRING && type != V_ASN1_NUMERICSTRING && type != V_ASN1_PRINTABLESTRING &&
      type != V_ASN1_IA5STRING) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                   static_cast<std::size_t>(ASN1_STRING_length(data)));
  if (qnl_net::decode_text(text, "utf-8") != text) return std::nullopt;
  return text;
}

// "CN=a, O=b + OU=c": short names, the certificate's order.
std::string name_text(X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "<X509Error: Invalid X.509 name>";
  const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  std::string out;
  if (X509_NAME_print_ex(bio, name, 0, flags) >= 0) {
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<std::size_t>(len));
  } else {
    out = "<X509Error: Invalid X.509 name>";
  }
  BIO_free(bio);
  return out;
}

std::int64_t unix_now() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : secs;
}

std::optional<TlsPeerInfo> describe_tls_peer(SSL* ssl) {
  TlsPeerInfo info;
  info.tls_version = SSL_version(ssl) == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2";
  X509* leaf = SSL_get_peer_certificate(ssl);
  if (leaf == nullptr) return std::nullopt;
  info.cert_subject = entry_text(X509_get_subject_name(leaf), NID_commonName).value_or(name_text(X509_get_subject_name(leaf)));
  info.cert_issuer =
      entry_text(X509_get_issuer_name(leaf), NID_organizationName).value_or(name_text(X509_get_issuer_name(leaf)));
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(leaf), &tm) == 1) {
    const std::int64_t not_after = ::timegm(&tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    info.cert_expires = date;
    info.cert_days_remaining = whole_days_remaining(not_after, unix_now());
  } else {
    info.cert_expires = "unknown";
  }
  X509_free(leaf);
  return info;
}

bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  return true;
}

// The answer's head and body into the report.
template <class Stream>
asio::awaitable<void> read_answer(Stream& stream, ConnectivityOutcome& out) {
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeadLimit);
  parser.body_limit(kConnectivityBodyLimit);
  error_code ec;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // A content-length past the limit fails once the head is read: the head is there, the body
  // is not read.
  const bool too_large = ec == http::error::body_limit;
  if (ec && !too_large) {
    out.report.error = ec.message();
    co_return;
  }
  ConnectivityResponse response;
  response.http_status = static_cast<std::uint16_t>(parser.get().result_int());
  qnl_net::Headers headers;
  for (const auto& field : parser.get()) headers.add(std::string(field.name_string()), std::string(field.value()));
  response.headers = header_text_pairs(headers);
  if (too_large) {
    out.report.error = "body read failed: " + ec.message();
    out.report.response = std::move(response);
    co_return;
  }
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.report.error = "body read failed: " + ec.message();
  } else {
    const std::string& body = parser.get().body();
    response.body_length = body.size();
    if (!body.empty()) response.body_preview = qnl_net::decode_text(body, "utf-8");
  }
  out.report.response = std::move(response);
}

template <class Stream>
asio::awaitable<void> exchange(Stream& stream, http::request<http::empty_body>& request, ConnectivityOutcome& out) {
  error_code ec;
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.report.error = ec.message();
    co_return;
  }
  co_await read_answer(stream, out);
}

asio::awaitable<void> run_check(std::shared_ptr<Connection> conn, qnl_net::Url url, qnl_net::Headers headers,
                                qnl_runtime::OneshotSender<ConnectivityOutcome> done) {
  ConnectivityOutcome out;
  out.report.url = url.href();
  const std::string host = host_of(url);
  const std::uint16_t port = check_port(url);

  auto lookup = [host, port] { return resolve_first(host, port); };
  auto resolving = qnl_runtime::spawn_blocking(std::move(lookup));
  auto endpoint = co_await std::move(resolving);
  if (!endpoint) {
    out.report.error = "connect failed: could not resolve " + host;
    done.send(std::move(out));
    co_return;
  }
  error_code ec;
  co_await conn->socket.async_connect(*endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.report.error = "connect failed (no HTTP response): " + ec.message();
    done.send(std::move(out));
    co_return;
  }
  error_code local_ec;
  const auto local = conn->socket.local_endpoint(local_ec);
  if (!local_ec) out.local_addr = to_socket_addr(local);

  auto request = build_check_request(url, headers);
  if (!request) {
    out.report.error = "failed to build request: " + request.error().message();
    done.send(std::move(out));
    co_return;
  }

  if (url.scheme() == "http") {
    co_await exchange(conn->socket, *request, out);
    done.send(std::move(out));
    co_return;
  }

  // The name the certificate must carry: an IPv6 literal without its brackets.
  const std::string server_name = without_brackets(host);
  error_code ip_ec;
  (void)asio::ip::make_address(server_name, ip_ec);
  if (ip_ec && !is_dns_name(server_name)) {
    out.report.error = "invalid server name '" + host + "': not a DNS name or IP address";
    done.send(std::move(out));
    co_return;
  }
  conn->context.emplace(ssl::context::tls_client);
  SSL_CTX* ctx = conn->context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  conn->context->set_verify_mode(ssl::verify_peer);
  error_code roots_ec;
  conn->context->set_default_verify_paths(roots_ec);
  if (roots_ec) std::fprintf(stderr, "  ! 1 system CA cert(s) could not be loaded; TLS validation may fail\n");
  conn->tls.emplace(conn->socket, *conn->context);
  SSL* handle = conn->tls->native_handle();
  if (!ip_ec) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(handle, server_name.c_str());
    SSL_set1_host(handle, server_name.c_str());
  }
  co_await conn->tls->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    std::string why = ec.message();
    const long verify = SSL_get_verify_result(handle);
    if (verify != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    out.report.error = "TLS handshake failed: " + why;
    done.send(std::move(out));
    co_return;
  }
  out.tls = describe_tls_peer(handle);
  co_await exchange(*conn->tls, *request, out);
  done.send(std::move(out));
}

}  // namespace

std::int64_t whole_days_remaining(std::int64_t not_after, std::int64_t now) { return (not_after - now) / 86400; }

std::uint16_t check_port(const qnl_net::Url& url) {
  if (!url.port_text().empty()) return static_cast<std::uint16_t>(std::stoul(url.port_text()));
  const std::string scheme = url.scheme();
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return 443;
}

qnl_runtime::Task<ConnectivityOutcome> timed_connectivity_check(const qnl_net::Url& url, qnl_net::Headers headers,
                                                                std::chrono::milliseconds limit) {
  HeaderPairs request_headers = header_text_pairs(headers);
  auto executor = co_await asio::this_coro::executor;
  auto conn = std::make_shared<Connection>(executor);
  auto [tx, rx] = qnl_runtime::oneshot<ConnectivityOutcome>();
  asio::co_spawn(executor, run_check(conn, url, std::move(headers), std::move(tx)), asio::detached);
  auto finished = rx.recv();
  auto timer = qnl_runtime::sleep(limit);
  auto first = co_await qnl_runtime::race(std::move(finished), std::move(timer));
  if (first.index() == 0 && std::get<0>(first)) {
    ConnectivityOutcome out = std::move(*std::get<0>(first));
    out.report.request_headers = std::move(request_headers);
    co_return out;
  }
  // Abandoned: the connection is closed under the check, which then ends on its own.
  asio::post(conn->socket.get_executor(), [conn] { conn->close(); });
  ConnectivityOutcome out;
  out.report.url = url.href();
  out.report.request_headers = std::move(request_headers);
  out.report.error = "timeout: no response within " + std::to_string(limit.count() / 1000) + " seconds";
  co_return out;
}

}  // namespace cli
