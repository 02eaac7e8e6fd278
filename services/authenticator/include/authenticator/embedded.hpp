#pragma once
// The local service inside the launcher's own process. The launcher binds 127.0.0.1 on a port the
// system chooses, spawns the task and waits for readiness; the task checks the cloud proxy URL,
// builds the service state, reports readiness, then serves on the listener for the rest of the
// process's life (runtime-log channel, posture monitor and background monitors first).
//
//   auto listener = qnl_net::TcpListener::bind({qnl_net::Ipv4Addr{{127, 0, 0, 1}}, 0});
//   auto [ready, is_ready] = qnl_runtime::oneshot<authenticator::EmbeddedReadiness>();
//   rt.spawn(authenticator::embedded_authenticator_task(std::move(*listener), settings, std::move(ready)));
//   auto r = co_await is_ready.recv();   // success, the failure's full text, or nothing
//
// Readiness carries at most one value: success once the state stands (before the first posture
// collection, before serving), or the full text ("message: cause: ...") of a rejected URL or a
// failed state. A listener whose address cannot be read sends nothing (the launcher sees the
// channel closed). No state file is written.
//
// Events: INFO authenticator "Authenticator starting (embedded)..."; the service's own events;
// ERROR launcher "Embedded authenticator exited with error: <full text>" when the run ends in an
// error.

#include <expected>
#include <string>

#include "authenticator/service.hpp"
#include "qnl_net/tcp_listener.hpp"
#include "qnl_runtime/sync.hpp"

namespace authenticator {

using EmbeddedReadiness = std::expected<void, std::string>;
using EmbeddedReadySender = qnl_runtime::OneshotSender<EmbeddedReadiness>;

// The run: its error, or success should serving ever end.
qnl_runtime::Task<qnl_error::Result<void>> run_embedded_authenticator(qnl_net::TcpListener listener,
                                                                     ServiceSettings config,
                                                                     EmbeddedReadySender ready);
// The body of the task the launcher spawns: the run, its error logged.
qnl_runtime::Task<void> embedded_authenticator_task(qnl_net::TcpListener listener, ServiceSettings config,
                                                    EmbeddedReadySender ready);

}  // namespace authenticator
