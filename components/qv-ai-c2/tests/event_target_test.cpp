#include <gtest/gtest.h>

#include "qv_ai_c2/event_target.hpp"

using namespace qv_ai_c2;

namespace {

#define T_ "11111111-1111-4111-8111-111111111111"
#define U_ "22222222-2222-4222-8222-222222222222"
#define D_ "33333333-3333-4333-8333-333333333333"
#define I_ "44444444-4444-4444-8444-444444444444"

// Each text: read as an EventTarget, then written back ("error: <text>" when it fails).
std::string round_trip(const std::string& json) {
  auto t = qnl_wire::from_json<EventTarget>(json);
  if (!t) return "error: " + qnl_wire::to_string(t.error());
  return qnl_wire::to_json(*t);
}

TEST(EventTarget, ReadsAndWritesTheScopes) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {R"({"scope":"device","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_ R"("})",
       R"({"scope":"device","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_ R"("})"},
      {R"({"tenant_id":")" T_ R"(","scope":"tenant"})", R"({"scope":"tenant","tenant_id":")" T_ R"("})"},
      {R"({"scope":"user","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_ R"("})",
       R"({"scope":"user","tenant_id":")" T_ R"(","user_id":")" U_ R"("})"},
      {R"(["tenant",")" T_ R"("])", R"({"scope":"tenant","tenant_id":")" T_ R"("})"},
      {R"({"scope":"instance","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_
       R"(","instance_id":")" I_ R"("})",
       R"({"scope":"instance","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_
       R"(","instance_id":")" I_ R"("})"},
      {R"({"scope":"tenant","tenant_id":"11111111111141118111111111111111"})",
       R"({"scope":"tenant","tenant_id":")" T_ R"("})"},
      {R"({"scope":"tenant","tenant_id":"{AAAAAAAA-1111-4111-8111-111111111111}"})",
       R"({"scope":"tenant","tenant_id":"aaaaaaaa-1111-4111-8111-111111111111"})"},
      {R"({"scope":"tenant","tenant_id":"urn:uuid:AAAAAAAA-1111-4111-8111-111111111111"})",
       R"({"scope":"tenant","tenant_id":"aaaaaaaa-1111-4111-8111-111111111111"})"},
      {R"({"tenant_id":")" T_ R"(","scope":"user","user_id":")" U_ R"("})",
       R"({"scope":"user","tenant_id":")" T_ R"(","user_id":")" U_ R"("})"},
      {R"({"scope":"tenant","tenant_id":")" T_ R"(","region":"eu"})", R"({"scope":"tenant","tenant_id":")" T_ R"("})"},
      {R"(["user",")" T_ R"(",")" U_ R"("])", R"({"scope":"user","tenant_id":")" T_ R"(","user_id":")" U_ R"("})"},
      {R"(["device",")" T_ R"(",")" U_ R"(",")" D_ R"("])",
       R"({"scope":"device","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_ R"("})"},
  };
  for (const auto& r : rows) EXPECT_EQ(round_trip(r.in), r.out) << r.in;
}

TEST(EventTarget, RefusesWhatIsNotATarget) {
  struct Row {
    std::string in;
    std::string error_start;
  };
  const Row rows[] = {
      {R"({"scope":"instance","tenant_id":")" T_ R"(","user_id":")" U_ R"(","device_id":")" D_ R"("})",
       "error: missing field `instance_id`"},
      {R"({"scope":"Device","tenant_id":")" T_ R"("})", "error: unknown variant `Device`, expected one of `instance`, `device`, `user`, `tenant`"},
      {R"({"tenant_id":")" T_ R"("})", "error: missing field `scope`"},
      {R"([])", "error: missing field `scope`"},
      {R"({"scope":"tenant","scope":"tenant","tenant_id":")" T_ R"("})", "error: duplicate field `scope`"},
      {R"("tenant")", "error: invalid type: string \"tenant\", expected internally tagged enum EventTarget"},
      {R"({"scope":"tenant","tenant_id":"xyz"})", "error: UUID parsing failed: "},
      {R"({"scope":"device","tenant_id":")" T_ R"(","user_id":")" U_ R"("})", "error: missing field `device_id`"},
      {R"({"scope":"device","tenant_id":")" T_ R"("})", "error: missing field `user_id`"},
      {R"({"scope":"device"})", "error: missing field `tenant_id`"},
      {R"(["tenant",")" T_ R"(",")" U_ R"("])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["device",")" T_ R"("])", "error: invalid length 1, expected struct variant EventTarget::Device with 3 elements"},
      {R"(["user"])", "error: invalid length 0, expected struct variant EventTarget::User with 2 elements"},
      {R"(["instance",")" T_ R"("])", "error: invalid length 1, expected struct ChannelAddress with 4 elements"},
      {R"({"scope":"tenant","tenant_id":7})", "error: invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"scope":7,"tenant_id":")" T_ R"("})", "error: invalid type: integer `7`, expected variant identifier"},
      {R"({"scope":"user","user_id":")" U_ R"(","user_id":")" U_ R"(","tenant_id":")" T_ R"("})",
       "error: duplicate field `user_id`"},
  };
  for (const auto& r : rows) {
    const std::string got = round_trip(r.in);
    EXPECT_TRUE(got.starts_with(r.error_start)) << r.in << "\n  got: " << got;
  }
}

// A target buffered by code may hold its UUIDs as 16 raw bytes.
TEST(EventTarget, TakesUuidBytesFromABufferedValue) {
  using qnl_wire::Content;
  const auto tenant = [](std::vector<std::uint8_t> id) {
    return Content(Content::Map{{"scope", Content(std::string("tenant"))}, {"tenant_id", Content::bytes(std::move(id))}});
  };
  std::vector<std::uint8_t> sixteen(16, 0x11);
  auto read = qnl_wire::from_content_ref<EventTarget>(tenant(sixteen));
  ASSERT_TRUE(read) << qnl_wire::to_string(read.error());
  EXPECT_EQ(qnl_wire::to_json(*read), R"({"scope":"tenant","tenant_id":"11111111-1111-1111-1111-111111111111"})");
  auto short_id = qnl_wire::from_content<EventTarget>(tenant(std::vector<std::uint8_t>(15, 0x11)));
  ASSERT_FALSE(short_id);
  EXPECT_TRUE(qnl_wire::to_string(short_id.error()).starts_with("UUID parsing failed: "))
      << qnl_wire::to_string(short_id.error());
}

}  // namespace
