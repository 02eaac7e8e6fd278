#include "process_rows.hpp"

#include "qnl_hostinfo/process_owner.hpp"
#include "qnl_hostinfo/process_security.hpp"
#include "qnl_hostinfo/security_env.hpp"
#include "qnl_posture/machine_collectors.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_posture::detail {

namespace hi = qnl_hostinfo;
using Outcome = std::optional<std::expected<HostData, hi::HostCollectorError>>;

qnl_runtime::Task<Outcome> process_query(hi::ProcessCollector& processes, qnl_platform::Machine& machine,
                                         HostQueryKind query) {
  const hi::ProcessCollectOptions off{};
  if (query.index() == 0) {
    switch (std::get<SelfInfoQuery>(query)) {
      case SelfInfoQuery::Process:
      case SelfInfoQuery::ProcessWithModules: {
        hi::ProcessCollectOptions o;
        o.include_modules = std::get<SelfInfoQuery>(query) == SelfInfoQuery::ProcessWithModules;
        auto task = processes.current_process_info(o);
        auto r = co_await std::move(task);
        if (!r) co_return std::unexpected(std::move(r.error()));
        co_return HostData(HostData::CurrentProcess{std::move(*r)});
      }
      case SelfInfoQuery::Ancestry: {
        auto task = processes.current_process_info(off);
        auto me = co_await std::move(task);
        if (!me) co_return std::unexpected(std::move(me.error()));
        auto walk = processes.process_ancestry(me->pid, off);
        auto chain = co_await std::move(walk);
        co_return HostData(HostData::Ancestry{std::move(chain)});
      }
      case SelfInfoQuery::Environment:
        co_return HostData(HostData::SelfEnvironment{hi::collect_process_environment(machine)});
      case SelfInfoQuery::UserContext: {
        auto task = hi::current_user_context(processes);
        auto r = co_await std::move(task);
        if (!r) co_return std::unexpected(std::move(r.error()));
        co_return HostData(HostData::UserContext{std::move(*r)});
      }
      default: co_return std::nullopt;
    }
  }
  if (query.index() == 5) {
    const auto* env = std::get_if<SecurityQuery::EnvironmentVariables>(&std::get<SecurityQuery>(query));
    if (!env) co_return std::nullopt;
    auto vars = hi::collect_security_env_vars(machine, env->scope);
    if (!vars) co_return std::unexpected(std::move(vars.error()));
    co_return HostData(HostData::EnvironmentVariables{std::move(*vars)});
  }
  if (query.index() != 2) co_return std::nullopt;
  const auto& q = std::get<ProcessQuery>(query);
  if (const auto* by_pid = std::get_if<ProcessQuery::ByPid>(&q)) {
    hi::ProcessCollectOptions o;
    o.include_modules = by_pid->include_modules;
    auto task = processes.process_by_pid(by_pid->pid, o);
    auto r = co_await std::move(task);
    co_return HostData(HostData::Process{std::move(r)});
  }
  if (const auto* all = std::get_if<ProcessQuery::All>(&q)) {
    auto task = processes.all_processes(all->limit, off);
    auto r = co_await std::move(task);
    co_return HostData(HostData::ProcessList{std::move(r)});
  }
  if (const auto* by_name = std::get_if<ProcessQuery::ByName>(&q)) {
    auto task = processes.processes_by_name(by_name->pattern, std::nullopt, off);
    auto r = co_await std::move(task);
    co_return HostData(HostData::ProcessList{std::move(r)});
  }
  if (const auto* by_names = std::get_if<ProcessQuery::ByNames>(&q)) {
    auto task = processes.processes_by_names(by_names->patterns, std::nullopt, off);
    auto r = co_await std::move(task);
    pe::RunningProcessesByPattern matches;
    for (auto& [pattern, list] : r) {
      matches.total_match_count += list.size();
      matches.results[pattern] = std::move(list);
    }
    matches.collected_at = qnl_wire::utc_now();
    co_return HostData(HostData::ProcessesByPattern{std::move(matches)});
  }
  if (const auto* sc = std::get_if<ProcessQuery::SecurityContext>(&q)) {
    qnl_platform::Machine* m = &machine;
    std::uint32_t pid = sc->pid;
    auto task = run_blocking_reader<pe::WindowsProcessSecurity>(
        "spawn_blocking join error: ",
        [m, pid]() -> std::expected<pe::WindowsProcessSecurity, hi::HostCollectorError> {
          return hi::read_process_security(m->processes(), pid);
        });
    auto r = co_await std::move(task);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return HostData(HostData::ProcessSecurity{pe::ProcessSecurity(std::move(*r))});
  }
  co_return std::nullopt;
}

}  // namespace qnl_posture::detail
