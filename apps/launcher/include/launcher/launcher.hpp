#pragma once
// The agent launcher's front door: what an agent is handed before it starts.
//
//   // 1. Where things are (enroll commands; the launch gets its record from the command line).
//   auto config = launcher::LauncherConfig::from_env();      // loads .env.launcher / .env first
//
//   // 2. The agent's profile, prepared for this launch's identity.
//   const auto& profile = launcher::program_profile_for(program);
//   auto prepared = profile.prepare(config->authenticator_base_url, credential_id, instance_id,
//                                   config->project);
//   if (!prepared) return fail(prepared.error().context("failed to prepare '" + program + "' "));
//
//   // 3. Its command line: the profile's arguments, the cloud's stdio MCP servers and the user's
//   //    inline MCP configuration folded into one "--mcp-config", then the user's arguments.
//   auto argv = launcher::agent_arguments({.program = program,
//                                          .profile_args = prepared->args,
//                                          .user_args = user_args,
//                                          .enrolled_this_launch = enrolled,
//                                          .managed_servers = servers});
//
//   // 4. Start the agent with prepared->env (after removing prepared->env_remove), in
//   //    prepared->working_dir when set, and keep `prepared` until the agent has ended: it owns
//   //    crush's temporary folder with "crush.json".
//
// Variables loaded from the environment file live in the process's environment overlay
// (qnl_platform/env_overlay.hpp): a child process that should see them gets
// `qnl_platform::env_overlay_entries()` added to the environment it inherits.

#include "launcher/agent_args.hpp"
#include "launcher/config.hpp"
#include "launcher/crush_config.hpp"
#include "launcher/programs.hpp"
#include "launcher/temp_dir.hpp"
