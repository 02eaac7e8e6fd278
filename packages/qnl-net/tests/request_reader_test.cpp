// The request reader from memory: framing refusals (smuggling forms), limits on the head, the
// trailer section and chunk extensions, and the same outcome whether the bytes come whole or one
// at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnl_net/request_reader.hpp"

namespace {

using qnl_net::RequestReader;
using Status = RequestReader::Status;

struct Outcome {
  Status status;
  std::uint16_t refusal;
  std::string body;
  std::size_t used;
};

// Feeds `bytes` in pieces of `step` bytes, offering unused bytes again as a socket reader does.
Outcome feed(const std::string& bytes, std::size_t step, std::size_t header_limit = 1024,
             std::size_t body_limit = 256) {
  RequestReader r(header_limit, body_limit);
  std::string pending;
  std::size_t used = 0;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    pending += bytes.substr(at, step);
    auto n = r.put(pending);
    used += n;
    pending.erase(0, n);
    if (r.status() == Status::Done || r.status() == Status::Refused) break;
  }
  return {r.status(), r.refusal(), r.status() == Status::Done ? r.request().body : "", used};
}

const std::string kHead = "POST /p HTTP/1.1\r\nHost: localhost\r\n";

TEST(RequestReader, FramingTable) {
  struct Case {
    std::string name;
    std::string bytes;
    Status status;
    std::uint16_t refusal;
    std::string body;
  };
  const std::string te = kHead + "Transfer-Encoding: ";
  const std::vector<Case> cases{
      {"content length", kHead + "Content-Length: 3\r\n\r\nabc", Status::Done, 0, "abc"},
      {"chunked", te + "chunked\r\n\r\n3\r\nabc\r\n1;x=\"y\"\r\nd\r\n0\r\n\r\n", Status::Done, 0, "abcd"},
      {"chunked, upper case", te + "Chunked\r\n\r\n0\r\n\r\n", Status::Done, 0, ""},
      {"trailer read and dropped", te + "chunked\r\n\r\n1\r\na\r\n0\r\nX-T: 1\r\n\r\n", Status::Done, 0, "a"},
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", Status::Done, 0, ""},
      {"gzip", te + "gzip\r\n\r\n", Status::Refused, 400, ""},
      {"identity", te + "identity\r\n\r\n", Status::Refused, 400, ""},
      {"chunked, gzip", te + "chunked, gzip\r\n\r\n", Status::Refused, 400, ""},
      {"gzip, chunked", te + "gzip, chunked\r\n\r\n", Status::Refused, 400, ""},
      {"unknown coding", te + "x-mine\r\n\r\n", Status::Refused, 400, ""},
      {"two codings fields", te + "chunked\r\nTransfer-Encoding: chunked\r\n\r\n", Status::Refused, 400, ""},
      {"coding and length", te + "chunked\r\nContent-Length: 3\r\n\r\n", Status::Refused, 400, ""},
      {"length and coding", kHead + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", Status::Refused, 400, ""},
      {"length and other coding", kHead + "Content-Length: 3\r\nTransfer-Encoding: gzip\r\n\r\n", Status::Refused, 400, ""},
      {"coding on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", Status::Refused, 400, ""},
      {"two hosts", kHead + "Host: evil.example\r\n\r\n", Status::Refused, 400, ""},
      {"two origins", kHead + "Origin: http://localhost\r\nOrigin: http://a\r\n\r\n", Status::Refused, 400, ""},
      {"folded line", kHead + "X-A: 1\r\n  continued\r\n\r\n", Status::Refused, 400, ""},
      {"folded line, tab", kHead + "X-A: 1\r\n\tcontinued\r\n\r\n", Status::Refused, 400, ""},
      {"chunk size not hex", te + "chunked\r\n\r\nzz\r\n", Status::Refused, 400, ""},
      {"chunk size negative", te + "chunked\r\n\r\n-1\r\n", Status::Refused, 400, ""},
      {"chunk size empty", te + "chunked\r\n\r\n\r\n", Status::Refused, 400, ""},
      {"chunk size 17 digits", te + "chunked\r\n\r\n00000000000000001\r\n", Status::Refused, 400, ""},
      {"chunk size bare LF", te + "chunked\r\n\r\n1\na\r\n0\r\n\r\n", Status::Refused, 400, ""},
      {"chunk data too long", te + "chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", Status::Refused, 400, ""},
      {"extension without ;", te + "chunked\r\n\r\n1 x\r\na\r\n0\r\n\r\n", Status::Refused, 400, ""},
      {"extension control byte", te + "chunked\r\n\r\n1;\x01\r\na\r\n0\r\n\r\n", Status::Refused, 400, ""},
      {"trailer without colon", te + "chunked\r\n\r\n0\r\nnope\r\n\r\n", Status::Refused, 400, ""},
      {"trailer folded", te + "chunked\r\n\r\n0\r\nX: 1\r\n 2\r\n\r\n", Status::Refused, 400, ""},
      {"length over the limit", kHead + "Content-Length: 257\r\n\r\n", Status::Refused, 413, ""},
      {"chunks over the limit", te + "chunked\r\n\r\n100\r\n" + std::string(256, 'a') + "\r\n1\r\n", Status::Refused, 413, ""},
      {"extensions over the limit", te + "chunked\r\n\r\n1;" + std::string(300, 'e') + "\r\n", Status::Refused, 413, ""},
      {"extensions and body over the limit", te + "chunked\r\n\r\n80;" + std::string(100, 'e') + "\r\n" +
                                                 std::string(128, 'a') + "\r\n20;" + std::string(10, 'e') + "\r\n",
       Status::Refused, 413, ""},
      {"head over the limit", kHead + "X: " + std::string(1100, 'h') + "\r\n\r\n", Status::Refused, 431, ""},
      {"trailer over the limit", te + "chunked\r\n\r\n0\r\nX: " + std::string(1000, 't') + "\r\n\r\n", Status::Refused, 431, ""},
      {"many trailers over the limit", te + "chunked\r\n\r\n0\r\n" + [] {
         std::string t;
         for (int i = 0; i < 200; ++i) t += "X: 1\r\n";
         return t;
       }() + "\r\n", Status::Refused, 431, ""},
      {"bad request line", "GET\r\n\r\n", Status::Refused, 400, ""},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(step));
      auto got = feed(c.bytes, step);
      EXPECT_EQ(got.status, c.status);
      EXPECT_EQ(got.refusal, c.refusal);
      EXPECT_EQ(got.body, c.body);
    }
  }
}

TEST(RequestReader, PipelinedBytesAreLeftForTheNextRequest) {
  const std::string first = kHead + "Content-Length: 2\r\n\r\nab";
  const std::string second = "GET /next HTTP/1.1\r\nHost: localhost\r\n\r\n";
  auto got = feed(first + second, first.size() + second.size());
  EXPECT_EQ(got.status, Status::Done);
  EXPECT_EQ(got.used, first.size());

  const std::string chunked = kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n";
  got = feed(chunked + second, chunked.size() + second.size());
  EXPECT_EQ(got.status, Status::Done);
  EXPECT_EQ(got.used, chunked.size());
}

TEST(RequestReader, HeadComesFirstThenTheBody) {
  RequestReader r(1024, 1024);
  std::string head = "PUT /a/b?x=1 HTTP/1.1\r\nHost: localhost:3\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  EXPECT_EQ(r.put(head), head.size());
  ASSERT_EQ(r.status(), Status::HeadDone);
  EXPECT_TRUE(r.expects_continue());
  EXPECT_TRUE(r.keep_alive());
  EXPECT_EQ(r.request().method, qnl_net::Method::Put);
  EXPECT_EQ(r.request().path, "/a/b");
  EXPECT_EQ(r.request().query, "x=1");
  EXPECT_EQ(r.request().headers.get("host"), "localhost:3");
  EXPECT_EQ(r.put("ab"), 2u);
  EXPECT_EQ(r.put("cdef"), 2u);
  EXPECT_EQ(r.status(), Status::Done);
  EXPECT_EQ(r.request().body, "abcd");
  EXPECT_EQ(r.put("more"), 0u);
}

TEST(RequestReader, LargeTrailerValueIsRefusedWithoutThrowing) {
  // A field value past 65,533 bytes is more than the header store takes; it must never reach it.
  std::string bytes = kHead + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-Big: " + std::string(70000, 'v') + "\r\n\r\n";
  auto got = feed(bytes, 4096, 64 * 1024, 2 * 1024 * 1024);
  EXPECT_EQ(got.status, Status::Refused);
  EXPECT_EQ(got.refusal, 431);
  // In the head, with a header limit larger than the header store takes.
  bytes = kHead + "X-Big: " + std::string(70000, 'v') + "\r\n\r\n";
  got = feed(bytes, bytes.size(), 1024 * 1024, 1024);
  EXPECT_EQ(got.status, Status::Refused);
  EXPECT_EQ(got.refusal, 431);
}

}  // namespace
