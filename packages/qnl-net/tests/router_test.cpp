// The route table semantics on a demo table shaped like the local service's: nesting, fallbacks,
// layers versus route layers, 404/405/HEAD, path parameters and table faults.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "qnl_net/extract.hpp"
#include "qnl_net/router.hpp"

namespace {

using qnl_net::Method;
using qnl_net::MethodSet;
using qnl_net::Next;
using qnl_net::Request;
using qnl_net::Response;
using qnl_net::Router;
using qnl_runtime::Task;

struct Trace {
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard l(m);
    seen.push_back(std::move(s));
  }
};

qnl_net::Handler named(std::string name) {
  return [name](Request req) -> Task<Response> {
    std::string body = name;
    for (const auto& [k, v] : req.path_params) body += " " + k + "=" + v;
    co_return Response::text(200, body);
  };
}

qnl_net::Layer tracing(std::shared_ptr<Trace> trace, std::string name) {
  return [trace, name](Request req, Next next) -> Task<Response> {
    trace->add(name);
    co_return co_await next(std::move(req));
  };
}

// The local service's table with stub handlers.
Router demo_router(std::shared_ptr<Trace> trace) {
  Router anthropic;
  anthropic.post("/v1/messages", named("anthropic_messages")).layer(tracing(trace, "request_context"));
  Router openai;
  openai.post("/v1/chat/completions", named("openai_chat")).layer(tracing(trace, "request_context"));
  Router mcp;
  mcp.get("/mcp-servers/cfg", named("mcp_configs"))
      .fallback(MethodSet::post(), named("mcp_forward"))
      .layer(tracing(trace, "request_context"));
  Router cred;
  cred.post("/api/policy/evaluate", named("policy"))
      .get("/api/agent/flags/{flag_key}", named("flag"))
      .post("/api/agent/capture", named("capture"))
      .get("/api/projects/check", named("project"));
  Router logs;
  logs.get("/runtime-logs/events", named("runtime_logs"));
  cred.merge(std::move(logs)).route_layer(tracing(trace, "credential"));

  Router posture;
  posture.get("/posture/latest", named("posture_latest"))
      .post("/posture/refresh", named("posture_refresh"))
      .get("/posture/events", named("posture_events"));
  Router channel;
  channel.get("/channel/events", named("channel_events")).post("/channel/messages", named("channel_messages"));

  Router app;
  app.get("/health", named("health"))
      .put("/auth/session", named("auth_session"))
      .merge(std::move(posture))
      .merge(std::move(channel))
      .post("/agent-scan/trigger", named("scan_trigger"))
      .merge(std::move(cred))
      .nest("/anthropic", std::move(anthropic))
      .nest("/openai", std::move(openai))
      .nest("/mcp", std::move(mcp));
  return app;
}

Request make(Method m, std::string path) {
  Request r;
  r.method = m;
  r.method_token = std::string(qnl_net::method_name(m));
  r.target = path;
  r.path = std::move(path);
  return r;
}

class RouterTest : public ::testing::Test {
 protected:
  Response call(Method m, const std::string& path) {
    trace->seen.clear();
    return rt.block_on(router.dispatch(make(m, path)));
  }
  std::vector<std::string> layers() {
    std::lock_guard l(trace->m);
    return trace->seen;
  }

  qnl_runtime::Runtime rt{2};
  std::shared_ptr<Trace> trace = std::make_shared<Trace>();
  Router router = demo_router(trace);
};

TEST_F(RouterTest, TableIsValid) { EXPECT_FALSE(router.table_error()); }

TEST_F(RouterTest, RoutesReachTheirHandlersBehindTheirMiddleware) {
  struct Case {
    Method method;
    std::string path;
    unsigned status;
    std::string body;
    std::vector<std::string> layers;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> ctx{"request_context"};
  const std::vector<std::string> cred{"credential"};
  const std::vector<Case> cases{
      {Method::Get, "/health", 200, "health", none},
      {Method::Put, "/auth/session", 200, "auth_session", none},
      {Method::Get, "/auth/session", 405, "", none},
      {Method::Post, "/agent-scan/trigger", 200, "scan_trigger", none},
      {Method::Get, "/posture/latest", 200, "posture_latest", none},
      {Method::Post, "/posture/refresh", 200, "posture_refresh", none},
      {Method::Get, "/channel/events", 200, "channel_events", none},
      {Method::Post, "/channel/messages", 200, "channel_messages", none},
      {Method::Post, "/anthropic/v1/messages", 200, "anthropic_messages", ctx},
      {Method::Get, "/anthropic/v1/messages", 405, "", ctx},
      {Method::Post, "/openai/v1/chat/completions", 200, "openai_chat", ctx},
      {Method::Get, "/openai/v1/chat/completions", 405, "", ctx},
      {Method::Post, "/mcp", 200, "mcp_forward", ctx},
      {Method::Post, "/mcp/server-a", 200, "mcp_forward", ctx},
      {Method::Post, "/mcp/anything/deeper", 200, "mcp_forward", ctx},
      {Method::Get, "/mcp", 405, "", ctx},
      {Method::Get, "/mcp/mcp-servers/cfg", 200, "mcp_configs", ctx},
      {Method::Post, "/mcp/mcp-servers/cfg", 405, "", ctx},
      {Method::Get, "/anthropic/other", 404, "", none},
      {Method::Get, "/openai", 404, "", none},
      {Method::Post, "/mcp/", 404, "", none},
      {Method::Post, "/mcpx", 404, "", none},
      {Method::Get, "/api/agent/flags/some-flag", 200, "flag flag_key=some-flag", cred},
      {Method::Get, "/api/agent/flags/", 404, "", none},
      {Method::Get, "/api/agent/flags/a/b", 404, "", none},
      {Method::Get, "/api/agent/capture", 405, "", cred},
      {Method::Get, "/runtime-logs/events", 200, "runtime_logs", cred},
      {Method::Get, "/api/unknown", 404, "", none},
      {Method::Get, "/health/", 404, "", none},
      {Method::Get, "/HEALTH", 404, "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(qnl_net::method_name(c.method)) + " " + c.path);
    auto res = call(c.method, c.path);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(layers(), c.layers);
    if (c.status == 404 || c.status == 405) {
      EXPECT_FALSE(res.headers.contains("content-type"));
    }
  }
}

TEST_F(RouterTest, MethodNotAllowedListsServedMethods) {
  auto res = call(Method::Delete, "/health");
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.headers.get("allow"), "GET,HEAD");
  res = call(Method::Get, "/mcp/x");
  EXPECT_EQ(res.headers.get("allow"), "POST");
  res = call(Method::Post, "/auth/session");
  EXPECT_EQ(res.headers.get("allow"), "PUT");
}

TEST_F(RouterTest, HeadIsServedByTheGetHandler) {
  auto res = call(Method::Head, "/health");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "health");  // the server drops the body on the wire
  EXPECT_EQ(call(Method::Head, "/auth/session").status, 405);
}

TEST_F(RouterTest, LayersNestInOrderAndSeeMiddlewareValues) {
  auto trace2 = std::make_shared<Trace>();
  Router r;
  r.get("/x",
        [](Request req) -> Task<Response> {
          auto id = qnl_net::require_extension<int>(req, "CredentialId");
          if (!id) co_return std::move(id.error());
          co_return Response::text(200, std::to_string(*id));
        })
      .route_layer(tracing(trace2, "inner"))
      .route_layer([](Request req, Next next) -> Task<Response> {
        req.set_extension(42);
        co_return co_await next(std::move(req));
      })
      .layer(tracing(trace2, "outer"));
  auto res = rt.block_on(r.dispatch(make(Method::Get, "/x")));
  EXPECT_EQ(res.body, "42");
  EXPECT_EQ(trace2->seen, (std::vector<std::string>{"outer", "inner"}));

  Router bare;
  bare.get("/x", [](Request req) -> Task<Response> {
    auto id = qnl_net::require_extension<int>(req, "CredentialId");
    if (!id) co_return std::move(id.error());
    co_return Response::empty(200);
  });
  res = rt.block_on(bare.dispatch(make(Method::Get, "/x")));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Missing request extension: extension of type `CredentialId` was not found");
}

TEST_F(RouterTest, StateIsCopiedForEveryRequest) {
  // Plain members are the request's own; shared components are the same object for all.
  struct State {
    std::shared_ptr<std::atomic<int>> shared;
    int local = 0;
  };
  auto counter = std::make_shared<std::atomic<int>>(0);
  Router r;
  r.get("/s", qnl_net::with_state(State{counter}, [](State s, Request) -> Task<Response> {
    ++*s.shared;
    ++s.local;
    co_return Response::text(200, std::to_string(s.local));
  }));
  EXPECT_EQ(rt.block_on(r.dispatch(make(Method::Get, "/s"))).body, "1");
  EXPECT_EQ(rt.block_on(r.dispatch(make(Method::Get, "/s"))).body, "1");
  EXPECT_EQ(counter->load(), 2);
}

TEST(RouterTable, FaultsOfTheTableAreRefused) {
  auto h = named("h");
  Router dup;
  dup.get("/a", h).get("/a", h);
  EXPECT_EQ(dup.table_error(), "overlapping method route for path `/a`");

  Router joined;
  joined.get("/a", h).post("/a", h);
  EXPECT_FALSE(joined.table_error());

  Router empty_layer;
  empty_layer.route_layer([](Request r, Next n) { return n(std::move(r)); });
  EXPECT_TRUE(empty_layer.table_error());

  Router root;
  Router sub;
  sub.get("/x", h);
  root.nest("/", std::move(sub));
  EXPECT_TRUE(root.table_error());

  Router merged;
  Router other;
  other.get("/a", h);
  merged.get("/a", h).merge(std::move(other));
  EXPECT_TRUE(merged.table_error());
}

TEST(RouterPathParams, DecodedAndCheckedAsUtf8) {
  qnl_runtime::Runtime rt(1);
  Router r;
  r.get("/f/{flag_key}", [](Request req) -> Task<Response> {
    auto key = qnl_net::path_param(req, "flag_key");
    if (!key) co_return std::move(key.error());
    co_return Response::text(200, *key);
  });
  r.get("/none", [](Request req) -> Task<Response> {
    auto key = qnl_net::path_param(req, "flag_key");
    if (!key) co_return std::move(key.error());
    co_return Response::empty(200);
  });
  auto res = rt.block_on(r.dispatch(make(Method::Get, "/f/a%20b%C3%A9")));
  EXPECT_EQ(res.body, "a b\xC3\xA9");
  res = rt.block_on(r.dispatch(make(Method::Get, "/f/%FF")));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Invalid URL: Invalid UTF-8 in `flag_key`");
  EXPECT_EQ(res.headers.get("content-type"), "text/plain; charset=utf-8");
  res = rt.block_on(r.dispatch(make(Method::Get, "/none")));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "No paths parameters found for matched route");
}

}  // namespace
