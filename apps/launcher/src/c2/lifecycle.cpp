#include "launcher/c2_lifecycle.hpp"

#include <variant>

#include "launcher/c2_handlers.hpp"
#include "proxy_utils/log.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::c2::lifecycle";

namespace log = proxy_utils::log;
using qnl_runtime::Task;
using qnl_wire::JsonValue;

Task<HandlerResult> posture_query_handler(AuthClient client, JsonValue params) {
  auto answering = handle_posture_query(std::move(client), std::move(params));
  co_return co_await std::move(answering);
}

Task<HandlerResult> policy_changed_handler(std::shared_ptr<const HandlerContext> context, JsonValue params) {
  auto answering = handle_policy_changed(std::move(context), std::move(params));
  co_return co_await std::move(answering);
}

Task<HandlerResult> session_terminate_handler(std::shared_ptr<const HandlerContext> context, JsonValue params) {
  auto answering = handle_session_terminate(std::move(context), std::move(params));
  co_return co_await std::move(answering);
}

// The launch's side of the channel for `run_agent_launch`.
class ConnectedChannel final : public AgentChannel {
 public:
  explicit ConnectedChannel(ChannelHandle handle) : handle_(std::move(handle)) {}
  Task<void> shutdown() override {
    if (!handle_) co_return;
    ChannelHandle handle = std::move(*handle_);
    handle_.reset();
    auto shutting = shutdown_channel(std::move(handle));
    co_await std::move(shutting);
  }

 private:
  std::optional<ChannelHandle> handle_;
};

}  // namespace

Task<void> register_handlers(qv_ai_c2::AgentChannel& channel, const AuthClient& client,
                             std::shared_ptr<const HandlerContext> launch_context) {
  qv_ai_c2::ChannelHandler posture = [client](JsonValue params) { return posture_query_handler(client, std::move(params)); };
  co_await channel.register_handler("posture.query", std::move(posture));
  if (!launch_context) co_return;
  qv_ai_c2::ChannelHandler changed = [launch_context](JsonValue params) {
    return policy_changed_handler(launch_context, std::move(params));
  };
  co_await channel.register_handler("policy.changed", std::move(changed));
  qv_ai_c2::ChannelHandler terminate = [launch_context](JsonValue params) {
    return session_terminate_handler(launch_context, std::move(params));
  };
  co_await channel.register_handler("session.terminate", std::move(terminate));
}

Task<void> channel_event_loop_task(std::shared_ptr<qv_ai_c2::AgentChannel> channel) {
  auto running = channel->run_event_loop();
  auto outcome = co_await std::move(running);
  channel.reset();
  if (outcome) {
    TLOG_DEBUG(kLogTarget, "Channel event loop ended normally");
    co_return;
  }
  const qv_ai_c2::ChannelError& error = outcome.error();
  if (const auto* simple = error.get<qv_ai_c2::ChannelError::Simple>();
      simple && *simple == qv_ai_c2::ChannelError::Simple::Closed) {
    TLOG_DEBUG(kLogTarget, "Channel closed");
  } else if (const auto* forbidden = error.get<qv_ai_c2::ChannelError::Forbidden>()) {
    if (const auto* flag = std::get_if<qv_ai_c2::FeatureFlagDisabled>(&forbidden->reason)) {
      TLOG_INFO(kLogTarget, "C2 channel access denied: flag '" + flag->flag + "' is disabled");
    } else {
      TLOG_INFO(kLogTarget, "C2 channel access denied");
    }
  } else {
    TLOG_ERROR(kLogTarget, "Channel error: " + to_string(error));
  }
}

Task<qnl_error::Result<ChannelHandle>> connect_channel(AuthClient client, qv_ai_c2::AgentChannelConfig config,
                                                       std::optional<JsonValue> launch_posture,
                                                       std::shared_ptr<const HandlerContext> launch_context,
                                                       ChannelTimings timings) {
  using R = qnl_error::Result<ChannelHandle>;
  auto asking = client.is_flag_enabled(config.credential_id, std::string(kChannelFlag));
  if (!co_await std::move(asking)) {
    TLOG_WARN(kLogTarget, "agent_c2 feature flag disabled, skipping C2 channel connection");
    co_return R(std::unexpected(qnl_error::Error("agent_c2 feature flag disabled")));
  }
  TLOG_INFO(kLogTarget, "Authenticator runtime log forwarding enabled");
  const std::string version = config.version;
  const qnl_wire::Uuid credential_id = config.credential_id;
  const qnl_wire::Uuid instance_id = config.instance_id;
  TLOG_INFO(kLogTarget, "Connecting to cloud channel", log::field("credential_id", qnl_wire::format_uuid(credential_id)),
            log::field("instance_id", qnl_wire::format_uuid(instance_id)));
  auto created = qv_ai_c2::AgentChannel::create(std::move(config));
  if (!created) co_return R(std::unexpected(qnl_error::Error::from(std::move(created.error()))));
  std::shared_ptr<qv_ai_c2::AgentChannel> channel = std::move(*created);

  // Every method is registered before the event loop reads the first message.
  auto registering = register_handlers(*channel, client, std::move(launch_context));
  co_await std::move(registering);

  auto [shutdown_tx, shutdown_rx] = qnl_runtime::watch(false);
  const auto executor = co_await qnl_runtime::asio::this_coro::executor;
  auto looping = channel_event_loop_task(channel);
  qnl_runtime::TaskHandle event_loop = qnl_runtime::spawn_task(executor, std::move(looping));
  auto beating = heartbeat_task(heartbeat_sender(channel), shutdown_rx, version, timings.heartbeat);
  qnl_runtime::TaskHandle heartbeat = qnl_runtime::spawn_task(executor, std::move(beating));
  auto posturing = posture_forwarding_task(client, channel, shutdown_rx, std::move(launch_posture),
                                           timings.posture_resubscribe);
  qnl_runtime::TaskHandle posture = qnl_runtime::spawn_task(executor, std::move(posturing));
  auto forwarding = forward_runtime_logs(std::move(client), channel, shutdown_rx, credential_id, instance_id, timings.logs);
  qnl_runtime::TaskHandle logs = qnl_runtime::spawn_task(executor, std::move(forwarding));
  TLOG_INFO(kLogTarget, "Channel connected to cloud");
  co_return ChannelHandle{std::move(channel), std::move(shutdown_tx), std::move(event_loop), std::move(heartbeat),
                          std::move(posture), std::move(logs)};
}

Task<void> shutdown_channel(ChannelHandle handle) {
  TLOG_DEBUG(kLogTarget, "Shutting down channel");
  handle.shutdown_tx.send(true);
  handle.channel->shutdown();
  TLOG_DEBUG(kLogTarget, "Channel shutdown complete");
  co_return;
}

Task<qnl_error::Result<std::unique_ptr<AgentChannel>>> LauncherChannelConnector::connect(const AuthClient& client,
                                                                                        ChannelSettings settings,
                                                                                        JsonValue posture,
                                                                                        HandlerContext context) {
  using R = qnl_error::Result<std::unique_ptr<AgentChannel>>;
  qv_ai_c2::AgentChannelConfig config;
  config.base_url = std::move(settings.base_url);
  config.version = std::move(settings.version);
  config.request_timeout = settings.timeout;
  config.credential_id = context.credential_id;
  config.device_id = settings.address.device_id;
  config.instance_id = settings.address.instance_id;
  config.tenant_id = settings.address.tenant_id;
  if (adjust_) adjust_(config);
  std::optional<JsonValue> launch_posture;
  if (!posture.is_null()) launch_posture = std::move(posture);
  auto shared_context = std::make_shared<const HandlerContext>(std::move(context));
  auto connecting = connect_channel(client, std::move(config), std::move(launch_posture), std::move(shared_context),
                                    timings_);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return R(std::unexpected(std::move(connected.error())));
  std::unique_ptr<AgentChannel> channel = std::make_unique<ConnectedChannel>(std::move(*connected));
  co_return R(std::move(channel));
}

}  // namespace launcher
