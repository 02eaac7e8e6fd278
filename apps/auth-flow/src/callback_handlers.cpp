// The two callback routes: reading their queries, handing the value over once, and the pages.

#include <cstdio>

#include "auth_flow/callback_server.hpp"
#include "auth_flow/pages.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_net/url.hpp"

namespace auth_flow {

qnl_net::Response html_page(std::uint16_t status, std::string body) {
  qnl_net::Response r;
  r.status = status;
  r.headers.set("content-type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

std::expected<CliAuthCallbackQuery, qnl_net::Response> read_cli_auth_query(const std::optional<std::string>& query) {
  static constexpr qnl_net::QueryField kFields[] = {
      {"session_id", qnl_net::QueryKind::Text, true},
      {"identity_token", qnl_net::QueryKind::Text, true},
      {"final_redirect", qnl_net::QueryKind::Text, false},
      {"is_new_user", qnl_net::QueryKind::Text, false},
  };
  auto values = qnl_net::read_query(query, kFields);
  if (!values) return std::unexpected(std::move(values.error()));
  CliAuthCallbackQuery out;
  out.session_id = *values->text("session_id");
  out.identity_token = *values->text("identity_token");
  out.final_redirect = values->text("final_redirect");
  if (auto flag = values->text("is_new_user")) {
    if (*flag == "true") {
      out.is_new_user = true;
    } else if (*flag == "false") {
      out.is_new_user = false;
    } else {
      return std::unexpected(qnl_net::query_rejection("is_new_user: provided string was not `true` or `false`"));
    }
  }
  return out;
}

CallbackParams read_callback_params(const std::optional<std::string>& query) {
  CallbackParams out;
  for (auto& [name, value] : qnl_net::form_urlencoded_parse(query.value_or(""))) {
    out[std::move(name)] = std::move(value);
  }
  return out;
}

Task<qnl_net::Response> handle_cli_auth_callback(CliAuthCallbackState state, CliAuthCallbackQuery query) {
  std::optional<std::string> failure;
  // The session is checked before the slot is touched: a stray callback never waits for the lock
  // and never empties the slot.
  if (query.session_id != state.expected_session_id) {
    failure = "session mismatch: expected " + state.expected_session_id + ", received " + query.session_id;
  } else {
    auto slot = state.token_slot;
    auto guard = co_await slot->mutex.lock();
    std::optional<qnl_runtime::Sender<std::string>> sender = std::move(slot->sender);
    slot->sender.reset();
    if (!sender) {
      failure = "identity token already received";
    } else if (!sender->try_send(query.identity_token)) {
      failure = "failed to deliver identity token";
    }
    sender.reset();
    if (guard) guard->unlock();
  }
  if (failure) {
    const std::string line = "Failed to process callback: " + *failure + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    co_return html_page(400, failed_page(*failure));
  }
  co_return html_page(200, inject_redirect_script(kCliAuthSuccessHtml, query.final_redirect,
                                                  query.is_new_user.value_or(false)));
}

Task<qnl_net::Response> handle_enrollment_callback(EnrollmentCallbackState state, CallbackParams params) {
  auto slot = state.params_slot;
  auto guard = co_await slot->mutex.lock();
  std::optional<qnl_runtime::Sender<CallbackParams>> sender = std::move(slot->sender);
  slot->sender.reset();
  if (sender) {
    CallbackParams copy = params;
    sender->try_send(copy);  // a flow that stopped waiting is not an error of the page
    sender.reset();
  }
  // The lock is held until the page is built, so concurrent callbacks build theirs in turn.
  qnl_net::Response page;
  if (params.contains("code")) {
    std::optional<std::string> final_redirect;
    if (auto it = params.find("final_redirect"); it != params.end()) final_redirect = it->second;
    page = html_page(200, inject_redirect_script(kEnrollmentSuccessHtml, final_redirect, true));
  } else if (params.contains("error")) {
    page = html_page(200, std::string(kEnrollmentCancelledHtml));
  } else {
    page = html_page(400, std::string(kEnrollmentCancelledHtml));
  }
  if (guard) guard->unlock();
  co_return page;
}

}  // namespace auth_flow
