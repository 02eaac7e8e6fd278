// The fuzz entry point of the answer readers over its seeds and their truncations and byte flips:
// nothing crashes, and every record that reads writes and reads back the same.

#include <gtest/gtest.h>

#include <filesystem>

#include "brevane/types.hpp"
#include "brevane_testing/fuzz.hpp"
#include "brevane_testing/pebble.hpp"

namespace {

TEST(AnswerReaders, SeedsAndTheirMutations) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(TARNU_TEST_DATA) + "/answers")) {
    const std::string text = brevane_testing::read_text_file(entry.path());
    ++seeds;
    auto run = [](const std::string& s) {
      brevane_testing::fuzz_acme_answers(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    run(text);
    for (std::size_t n = 0; n < text.size(); ++n) run(text.substr(0, n));
    for (std::size_t i = 0; i < text.size(); ++i) {
      for (char c : {'\0', '"', '{', ']', '\xff', '.', '9'}) {
        std::string flipped = text;
        flipped[i] = c;
        run(flipped);
      }
    }
  }
  EXPECT_GE(seeds, 6);
  // The seeds themselves read as what they are.
  auto order = qnl_wire::from_json<brevane::OrderState>(
      brevane_testing::read_text_file(std::string(TARNU_TEST_DATA) + "/answers/order.json"));
  ASSERT_TRUE(order);
  EXPECT_EQ(order->replaces, (brevane::CertificateIdentifier{"aYhba4dGQEHhs3uEe6CuLN4ByNQ", "AIdlQyE"}));
  EXPECT_TRUE(qnl_wire::from_json<brevane::AuthorizationState>(
      brevane_testing::read_text_file(std::string(TARNU_TEST_DATA) + "/answers/authorization.json")));
}

}  // namespace
