// PUT /auth/session?credential_id=<uuid>: makes sure the service holds a live session for the
// credential (the cached one, or a new one from the cloud).

#include "authenticator/http/router.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_wire/record.hpp"

namespace authenticator {

struct AuthSessionResponse {
  std::string result;
  std::optional<std::string> error;
};

}  // namespace authenticator

template <>
inline constexpr auto qnl_wire::schema<authenticator::AuthSessionResponse> =
    qnl_wire::record<authenticator::AuthSessionResponse>(
        "AuthSessionResponse", qnl_wire::field<&authenticator::AuthSessionResponse::result>("result"),
        qnl_wire::field<&authenticator::AuthSessionResponse::error>("error").omit_if_absent());

namespace authenticator {

namespace {

constexpr std::string_view kTarget = "authenticator::handlers::auth_session";
constexpr qnl_net::QueryField kAuthSessionQuery[] = {{"credential_id", qnl_net::QueryKind::Text, true}};

qnl_net::Response answer(std::uint16_t status, AuthSessionResponse body) {
  return qnl_net::Response::json(status, qnl_wire::to_json(body));
}

}  // namespace

qnl_net::Task<qnl_net::Response> auth_session(ServiceState state, qnl_net::Request request) {
  auto query = qnl_net::read_query(request.query, kAuthSessionQuery);
  if (!query) co_return std::move(query.error());
  const std::string text = query->text("credential_id").value_or("");
  auto id = qnl_wire::parse_uuid(text);
  if (!id) co_return answer(400, {"error", "invalid credential_id: " + id.error()});

  auto acquired = co_await state.session_manager->get_or_create_session(*id);
  if (!acquired) {
    TLOG_ERROR(kTarget, "authentication failed: " + acquired.error().message());
    co_return answer(401, {"error", acquired.error().alternate()});
  }
  TLOG_INFO(kTarget, "authentication successful (session ready)");
  co_return answer(200, {"success", std::nullopt});
}

}  // namespace authenticator
