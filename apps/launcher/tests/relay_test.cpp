#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "launcher/relay.hpp"
#include "qnl_platform/child_process.hpp"

namespace {

// What the relay writes for what a command prints.
std::string relayed(const std::string& command) {
  auto child = qnl_platform::ChildProcess::shell(command);
  EXPECT_TRUE(child.has_value());
  auto out = child->take_stdout();
  int sink[2];
  EXPECT_EQ(::pipe(sink), 0);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(sink[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  launcher::relay_lines(out.get(), sink[1]);
  ::close(sink[1]);
  reader.join();
  ::close(sink[0]);
  return got;
}

TEST(RelayLines, CopiesLinesWithTheLineRule) {
  EXPECT_EQ(relayed(R"(printf 'a\r\nb')"), "a\nb\n");
  EXPECT_EQ(relayed(R"(printf 'x\ry\r\n\r\nz\r')"), "x\ry\n\nz\r\n");
  EXPECT_EQ(relayed("true"), "");
  // A CR and its LF arriving in separate reads, and a CR that ends a read but no line.
  EXPECT_EQ(relayed(R"(printf 'a\r'; sleep 0.1; printf '\nb\r'; sleep 0.1; printf 'c\r'; sleep 0.1; printf '\n\r')"),
            "a\nb\rc\n\r\n");
  // Bytes that are not UTF-8 are copied and the lines after them still come.
  EXPECT_EQ(relayed(R"(printf 'x\377y\r\nz\n'; printf tail)"), "x\377y\nz\ntail\n");
  // A long line arrives whole, in pieces.
  const std::string long_line = relayed("head -c 300000 /dev/zero | tr '\\0' a");
  EXPECT_EQ(long_line, std::string(300000, 'a') + "\n");
}

}  // namespace
