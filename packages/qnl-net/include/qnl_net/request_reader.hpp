#pragma once
// The server's request reader: bytes in, one request out, no socket. The server feeds it what
// arrives; tests and the fuzz target feed it from memory.
//
//   qnl_net::RequestReader reader(64 * 1024, 2 * 1024 * 1024);
//   std::size_t used = reader.put(bytes);        // bytes[used..] belong to the next request
//   if (reader.status() == RequestReader::Status::Refused) answer reader.refusal() and close;
//   if (reader.status() == RequestReader::Status::HeadDone) check the head, then put the body;
//   if (reader.status() == RequestReader::Status::Done) reader.request() is whole.
//
// Framing follows RFC 9112 strictly, since a request read differently here and by a proxy in
// front of us is a smuggled request: a Transfer-Encoding other than exactly `chunked`, both
// Transfer-Encoding and Content-Length, Transfer-Encoding on HTTP/1.0, a repeated `Host` or
// `Origin`, folded (obs-fold) header lines and malformed chunks are refused with 400. The head
// and the trailer section together stay within the header limit (431); the body and the chunk
// extensions together stay within the body limit (413). Trailer fields are read and dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "qnl_net/http_types.hpp"

namespace qnl_net {

class RequestReader {
 public:
  enum class Status : std::uint8_t {
    NeedMore,  // the head is not complete yet
    HeadDone,  // the head is read and a body follows
    Done,      // the whole request is read
    Refused,   // the request is refused: answer `refusal()` and close the connection
  };

  RequestReader(std::size_t header_limit, std::size_t body_limit);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads from the front of `data` and returns how many bytes it used. In the head, bytes not
  // used must be offered again with more behind them; once Done, they belong to the next request.
  std::size_t put(std::string_view data);

  Status status() const;
  // 400, 413 or 431 once Refused.
  std::uint16_t refusal() const;

  // The request (method, target, path, query, headers) once the head is read; the body once Done.
  Request& request();
  // Whether the connection may carry another request after this one.
  bool keep_alive() const;
  // Whether the client waits for "100 Continue" before sending its body.
  bool expects_continue() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qnl_net
