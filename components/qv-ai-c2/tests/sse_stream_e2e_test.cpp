// The event stream over real answer bodies from the HTTP test peer.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qnl_net/client.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qv_ai_c2/sse_stream.hpp"

using namespace qv_ai_c2;

namespace {

class Peer {
 public:
  Peer() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      const std::string script = std::string(TARNU_SOURCE_DIR) + "/tests/peers/http_test_peer.py";
      execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    auto v = qnl_wire::parse_json(line);
    if (!v) std::abort();
    port_ = static_cast<int>(v->find("http")->as_u64());
  }
  ~Peer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Every item as text ("data|id", "error: ...", "end"); a Stream error also says whether the
// client's error is in its chain. `frames`: the body read frame by frame.
qnl_runtime::Task<std::vector<std::string>> read_stream(std::string url, bool frames = false) {
  std::vector<std::string> out;
  auto client = qnl_net::HttpClient::create();
  auto request = qnl_net::ClientRequest::get(std::move(url));
  auto res = co_await client->send(std::move(request));
  if (!res) co_return std::vector<std::string>{"send failed: " + qnl_net::to_string(res.error())};
  SseEventStream stream(frames ? response_frames(std::move(*res)) : response_chunks(std::move(*res)));
  for (;;) {
    auto item = co_await stream.next_event();
    if (!item) {
      out.emplace_back("end");
      break;
    }
    if (!*item) {
      std::string line = "error: " + to_string(item->error());
      if (const auto* s = std::get_if<SseError::Stream>(&item->error().value)) {
        if (s->error.find<qnl_net::ClientError>()) line += " (client error)";
      }
      out.push_back(line);
      continue;
    }
    out.push_back((*item)->data + "|" + (*item)->id.value_or("-"));
  }
  co_return out;
}

TEST(SseEventStreamE2e, ReadsAChunkedBodyAndReportsABrokenOne) {
  Peer peer;
  qnl_runtime::Runtime rt(2);
  EXPECT_EQ(rt.block_on(read_stream(peer.url("/sse"))), (std::vector<std::string>{"a|-", "caf\xC3\xA9|1", "end"}));
  const auto broken = rt.block_on(read_stream(peer.url("/close-early")));
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_TRUE(broken[0].starts_with("error: Stream error: ")) << broken[0];
  EXPECT_TRUE(broken[0].ends_with(" (client error)")) << broken[0];
  EXPECT_EQ(broken[1], "end");
}

// Read frame by frame: the trailers are skipped, and a failed body reads as a decoding error
// whose chain still holds the client's own error.
TEST(SseEventStreamE2e, FrameByFrameSkipsTrailersAndNamesADecodingFailure) {
  Peer peer;
  qnl_runtime::Runtime rt(2);
  const std::vector<std::string> events{"a|-", "caf\xC3\xA9|1", "end"};
  EXPECT_EQ(rt.block_on(read_stream(peer.url("/sse?trailers=1"), true)), events);
  EXPECT_EQ(rt.block_on(read_stream(peer.url("/sse?trailers=1"))), events);
  EXPECT_EQ(rt.block_on(read_stream(peer.url("/close-early"), true)),
            (std::vector<std::string>{"error: Stream error: error decoding response body (client error)", "end"}));
}

}  // namespace
