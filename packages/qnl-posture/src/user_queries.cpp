#include "qnl_posture/user_queries.hpp"

#include <functional>

#include "qnl_hostinfo/windows_users.hpp"
#include "qnl_posture/machine_collectors.hpp"

namespace qnl_posture {

namespace {
using qnl_hostinfo::HostCollectorError;
using qnl_hostinfo::UserAccounts;
using MachinePtr = std::shared_ptr<qnl_platform::Machine>;

// The accounts of one Users query, read on the blocking thread.
std::expected<UserAccounts, HostCollectorError> read_users(qnl_platform::Machine& m, const UsersQuery& q) {
  using U = UsersQuery;
  if (const auto* l = std::get_if<U::Local>(&q))
    return qnl_hostinfo::query_local_users(m.wmi(), {l->include_disabled, l->include_system, l->max_results});
  if (const auto* d = std::get_if<U::Domain>(&q))
    return qnl_hostinfo::query_domain_users(
        m.wmi(), {d->username_filter, d->domain_filter, d->sid_filter, d->include_disabled, d->max_results});
  if (std::holds_alternative<U::LoggedIn>(q)) return qnl_hostinfo::query_logged_in_users(m.wmi());
  if (const auto* b = std::get_if<U::ByName>(&q))  // include_groups is not looked at
    return qnl_hostinfo::query_user_by_name(m.wmi(), b->username);
  return qnl_hostinfo::query_current_user_groups(m.wmi(), m.system());
}

qnl_runtime::Task<std::expected<HostData, HostCollectorError>> users_answer(MachinePtr machine, HostQueryKind query) {
  std::function<std::expected<UserAccounts, HostCollectorError>()> reader = [machine, query] {
    return read_users(*machine, std::get<UsersQuery>(query));
  };
  auto task = run_blocking_reader<UserAccounts>("Blocking task panicked: ", std::move(reader));
  auto users = co_await std::move(task);
  if (!users) co_return std::unexpected(std::move(users.error()));
  co_return HostData(HostData::Users{std::move(*users)});
}

}  // namespace

void wire_user_queries(HostInfoAdapter& source, MachinePtr machine) {
  for (HostQueryKind q : {HostQueryKind(UsersQuery::Local{}), HostQueryKind(UsersQuery::Domain{}),
                          HostQueryKind(UsersQuery::LoggedIn{}), HostQueryKind(UsersQuery::ByName{}),
                          HostQueryKind(UsersQuery::CurrentUserGroups{})})
    source.route(route_of(q), [machine](HostQueryKind asked) { return users_answer(machine, std::move(asked)); });
}

}  // namespace qnl_posture
