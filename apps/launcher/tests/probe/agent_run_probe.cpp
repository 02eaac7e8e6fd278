// Runs the start and supervision of a crush launch the way the launch does, for tests that signal
// the whole process group. Prints the crush folder's path on the first line of standard output,
// then returns the launch's exit code.
//
//   agent_run_probe <record file>
#include <cstdio>
#include <iostream>

#include "launcher/agent_run.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto credential = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  const auto instance = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  auto prepared_or = launcher::program_profile_for("crush").prepare(*qnl_net::Url::parse("http://127.0.0.1:3334/"),
                                                                 qv_ai_domain::CredentialId{credential}, instance, std::nullopt);
  if (!prepared_or) return 3;
  auto prepared = std::make_optional(std::move(*prepared_or));
  launcher::AgentCommandInput in;
  in.program = "crush";
  in.prepared = &*prepared;
  in.credential_id = credential;
  in.instance_id = instance;
  launcher::AgentCommand cmd = launcher::build_agent_command(in);
  cmd.env.push_back({"STAND_IN_RECORD", argv[1]});
  cmd.env.push_back({"STAND_IN_SLEEP", "1"});
  std::cout << prepared->working_dir->string() << std::endl;

  int code = 0;
  {
    qnl_runtime::Runtime rt{2};
    auto [tx, rx] = qnl_runtime::watch(false);
    auto r = rt.block_on(launcher::start_and_supervise(cmd, rx));
    code = r ? *r : 4;
  }
  prepared.reset();  // removes the crush folder, as the end of a launch does
  return code;
}
