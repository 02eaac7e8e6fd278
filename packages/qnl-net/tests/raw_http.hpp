#pragma once
// A blocking loopback client for the server tests: sends bytes exactly as written and reads the
// answer with Beast's parser, so the tests see the wire as curl would.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <string>

namespace qnl_net_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct RawAnswer {
  unsigned status = 0;
  std::string body;
  http::fields headers;
  bool keep_alive = false;
  std::string header(http::field f) const { return std::string(headers[f]); }
  std::string header(std::string_view name) const { return std::string(headers[name]); }
};

class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : sock_(ctx_) {
    sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{10, 0};
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }

  void send(const std::string& bytes) { asio::write(sock_, asio::buffer(bytes)); }

  RawAnswer read_answer(bool head = false) {
    http::response_parser<http::string_body> p;
    p.skip(head);
    p.body_limit(64 * 1024 * 1024);
    http::read(sock_, buf_, p);
    RawAnswer a;
    auto& m = p.get();
    a.status = m.result_int();
    a.body = m.body();
    a.headers = m.base();
    a.keep_alive = m.keep_alive();
    return a;
  }

  RawAnswer request(const std::string& bytes, bool head = false) {
    send(bytes);
    return read_answer(head);
  }

  // Reads whatever bytes arrive next (for streamed bodies); "" at the end of the stream.
  std::string read_some() {
    if (buf_.size() > 0) {
      std::string out(static_cast<const char*>(buf_.data().data()), buf_.size());
      buf_.consume(buf_.size());
      return out;
    }
    char tmp[4096];
    boost::system::error_code ec;
    auto n = sock_.read_some(asio::buffer(tmp), ec);
    return std::string(tmp, n);
  }

  // True when the server closed the connection (reads EOF).
  bool closed_by_peer() {
    char c;
    boost::system::error_code ec;
    sock_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  void close() {
    boost::system::error_code ec;
    sock_.close(ec);
  }

  tcp::socket& socket() { return sock_; }

 private:
  asio::io_context ctx_;
  tcp::socket sock_;
  boost::beast::flat_buffer buf_;
};

inline std::string get(const std::string& path, unsigned short port, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

}  // namespace qnl_net_test
