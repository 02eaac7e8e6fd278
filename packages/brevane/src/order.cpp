// Orders, their authorizations and challenges, finalization, the certificate wait and download.

#include "brevane/order.hpp"

#include <cmath>
#include <limits>

#include "qnl_error/diagnostic.hpp"
#include "qnl_net/http_date.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"

namespace brevane {
namespace {

using qnl_error::diag_option;

class SystemOrderClock final : public OrderClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
  qnl_wire::UtcTimestamp wall_now() const override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::int64_t s = ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000;
    return {s, static_cast<std::uint32_t>(ns - s * 1'000'000'000)};
  }
  Task<void> sleep(std::chrono::nanoseconds pause) const override {
    co_await qnl_runtime::sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(pause));
  }
};

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// b - a in nanoseconds, or nothing when it does not fit.
std::optional<std::chrono::nanoseconds> wall_difference(qnl_wire::UtcTimestamp b, qnl_wire::UtcTimestamp a) {
  const std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
  const std::int64_t seconds = b.seconds - a.seconds;  // both within the civil range: no overflow
  if (seconds > max_seconds || seconds < -max_seconds) return std::nullopt;
  return std::chrono::nanoseconds(seconds * kNanosPerSecond + (static_cast<std::int64_t>(b.nanos) - a.nanos));
}

// True when `now + pause` lies after `deadline`; a sum that cannot be represented does too.
bool ends_after(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds pause,
                std::chrono::steady_clock::time_point deadline) {
  if (now >= deadline) return pause.count() > 0 || now > deadline;
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
  return pause > room;
}

bool visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const OrderClock> system_order_clock() {
  static const auto clock = std::make_shared<const SystemOrderClock>();
  return clock;
}

std::optional<qnl_wire::UtcTimestamp> parse_retry_after(const qnl_net::Headers& headers, qnl_wire::UtcTimestamp now) {
  auto value = headers.get("retry-after");
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t seconds = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (seconds > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
      seconds = seconds * 10 + d;
    }
    // Far beyond any date the clock can name: the same as an unreadable header.
    constexpr std::uint64_t kLimit = 1ULL << 52;
    if (seconds > kLimit) return std::nullopt;
    auto at = qnl_wire::UtcTimestamp{now.seconds + static_cast<std::int64_t>(seconds), now.nanos};
    auto civil = qnl_wire::to_civil(at);
    if (civil.year > 9999) return std::nullopt;
    return at;
  }
  return qnl_net::parse_http_date(text, now);
}

std::vector<Identifier> collect_dns_identifiers(const std::vector<std::string>& names) {
  std::vector<Identifier> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(Identifier::dns(n));
  return out;
}

// ---------------------------------------------------------------- new order

Task<AcmeResult<AcmeOrder>> AcmeAccount::new_order(NewOrderRequest request) const {
  const Directory& directory = record_->client().directory();
  if (request.replaces && !directory.renewal_info) {
    co_return std::unexpected(AcmeError(AcmeError::Unsupported{"ACME renewal information (ARI)"}));
  }
  const std::string new_order_url = directory.new_order;
  Payload body = Payload::of(request);
  std::optional<std::string> fresh_nonce;
  auto reply = co_await record_->post(std::move(body), std::move(fresh_nonce), new_order_url);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::optional<std::string> nonce = replay_nonce_of(reply->headers);
  auto url = location_of(reply->headers, new_order_url);
  auto state = co_await read_json_response<OrderState>(std::move(*reply));
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (request.replaces) {
    const bool same = state->replaces && state->replaces->authority_key_identifier ==
                                             request.replaces->authority_key_identifier &&
                      state->replaces->serial == request.replaces->serial;
    if (!same) {
      const std::string expected = diag_option(false, request.replaces->debug_string());
      const std::string found =
          diag_option(false, state->replaces ? std::optional<std::string>(state->replaces->debug_string()) : std::nullopt);
      co_return std::unexpected(
          AcmeError::wrapped(qnl_error::Error("replaces field mismatch: expected " + expected + ", found " + found)));
    }
  }
  if (!url) co_return std::unexpected(AcmeError::missing_data("no order URL found"));
  co_return AcmeOrder(std::move(*url), std::move(*state), std::move(nonce), record_);
}

// ---------------------------------------------------------------- order

AcmeOrder::AcmeOrder(std::string url, OrderState state, std::optional<std::string> nonce,
                     std::shared_ptr<const AccountRecord> account)
    : url_(std::move(url)), nonce_(std::move(nonce)), account_(std::move(account)), clock_(system_order_clock()) {
  replace_state(std::move(state));
}

void AcmeOrder::replace_state(OrderState state) {
  state_ = std::move(state);
  entries_.clear();
  for (const auto& u : state_.authorizations) entries_.push_back({u, std::nullopt});
}

// POST-as-GET of the order URL with the slot's nonce; the slot refilled from the reply.
Task<AcmeResult<OrderState>> AcmeOrder::fetch_state() {
  auto state = co_await account_->fetch<OrderState>(nonce_, url_);
  co_return state;
}

Task<AcmeResult<OrderState>> AcmeOrder::refresh() {
  std::optional<std::string> nonce = std::exchange(nonce_, std::nullopt);
  Payload none = Payload::none();
  auto reply = co_await account_->post(std::move(none), std::move(nonce), url_);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  nonce_ = replay_nonce_of(reply->headers);
  retry_after_ = parse_retry_after(reply->headers, clock_->wall_now());
  auto state = co_await read_json_response<OrderState>(std::move(*reply));
  if (!state) co_return std::unexpected(std::move(state.error()));
  replace_state(*state);
  co_return std::move(*state);
}

AuthorizationCursor AcmeOrder::authorizations() { return AuthorizationCursor(*this); }

Task<AcmeResult<void>> AcmeOrder::finalize(Bytes csr_der) {
  FinalizePayload payload{std::move(csr_der)};
  Payload body = Payload::of(payload);
  std::optional<std::string> nonce = std::exchange(nonce_, std::nullopt);
  auto reply = co_await account_->post(std::move(body), std::move(nonce), state_.finalize);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  nonce_ = replay_nonce_of(reply->headers);
  auto state = co_await read_json_response<OrderState>(std::move(*reply));
  if (!state) co_return std::unexpected(std::move(state.error()));
  replace_state(std::move(*state));
  co_return AcmeResult<void>{};
}

Task<AcmeResult<std::optional<std::string>>> AcmeOrder::certificate() {
  if (state_.status == OrderStatus::Processing) {
    auto state = co_await fetch_state();
    if (!state) co_return std::unexpected(std::move(state.error()));
    replace_state(std::move(*state));
  }
  if (state_.error) co_return std::unexpected(AcmeError::api(*state_.error));
  if (state_.status == OrderStatus::Processing) co_return std::optional<std::string>();
  if (state_.status != OrderStatus::Valid) co_return std::unexpected(AcmeError::missing_data("invalid order state"));
  if (!state_.certificate) co_return std::unexpected(AcmeError::missing_data("no certificate URL found"));

  std::optional<std::string> nonce = std::exchange(nonce_, std::nullopt);
  Payload none = Payload::none();
  auto reply = co_await account_->post(std::move(none), std::move(nonce), *state_.certificate);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  nonce_ = replay_nonce_of(reply->headers);
  auto body = co_await check_response(std::move(*reply));
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (!qnl_wire::valid_utf8(*body)) {
    co_return std::unexpected(AcmeError::missing_data("unable to decode certificate as UTF-8"));
  }
  co_return std::optional<std::string>(std::move(*body));
}

Task<AcmeResult<std::string>> AcmeOrder::wait_for_certificate(OrderWaitPolicy policy) {
  const auto clock = clock_;
  const auto deadline = [&] {
    const auto now = clock->monotonic_now();
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    return policy.timeout >= room ? std::chrono::steady_clock::time_point::max()
                                  : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(policy.timeout);
  }();
  std::chrono::nanoseconds delay = policy.delay;
  retry_after_.reset();
  while (true) {
    std::optional<qnl_wire::UtcTimestamp> retry = std::exchange(retry_after_, std::nullopt);
    const qnl_wire::UtcTimestamp wall = clock->wall_now();
    if (retry && *retry >= wall) {
      // The server's own time: it does not grow the back-off.
      auto pause = wall_difference(*retry, wall);
      if (!pause || ends_after(clock->monotonic_now(), *pause, deadline)) {
        co_return std::unexpected(AcmeError(AcmeError::Timeout{*retry}));
      }
      co_await clock->sleep(*pause);
    } else {
      co_await clock->sleep(delay);
      const double seconds = static_cast<double>(static_cast<float>(delay.count() / kNanosPerSecond) +
                                                 static_cast<float>(delay.count() % kNanosPerSecond) / 1e9f);
      const float next = static_cast<float>(seconds) * policy.backoff;
      const double next_ns = std::round(static_cast<double>(next) * 1e9);
      if (!std::isfinite(next_ns) || next_ns >= 9.2e18 || next_ns < 0) {
        co_return std::unexpected(AcmeError(AcmeError::Timeout{std::nullopt}));
      }
      delay = std::chrono::nanoseconds(static_cast<std::int64_t>(next_ns));
      if (ends_after(clock->monotonic_now(), delay, deadline)) {
        co_return std::unexpected(AcmeError(AcmeError::Timeout{std::nullopt}));
      }
    }
    auto state = co_await refresh();
    if (!state) co_return std::unexpected(std::move(state.error()));
    if (state_.error) co_return std::unexpected(AcmeError::api(*state_.error));
    if (state_.status == OrderStatus::Valid || state_.status == OrderStatus::Invalid) break;
  }
  auto chain = co_await certificate();
  if (!chain) co_return std::unexpected(std::move(chain.error()));
  if (!*chain) co_return std::unexpected(AcmeError::missing_data("no certificates received from ACME CA"));
  co_return std::move(**chain);
}

// ---------------------------------------------------------------- authorizations and challenges

Task<AcmeResult<std::optional<AuthorizationRef>>> AuthorizationCursor::next() {
  if (position_ >= order_->entries_.size()) co_return std::optional<AuthorizationRef>();
  const std::size_t index = position_++;
  if (!order_->entries_[index].state) {
    const std::string url = order_->entries_[index].url;
    auto state = co_await order_->account_->fetch<AuthorizationState>(order_->nonce_, url);
    if (!state) co_return std::unexpected(std::move(state.error()));
    order_->entries_[index].state = std::move(*state);
  }
  co_return std::optional<AuthorizationRef>(AuthorizationRef(order_->entries_[index], *order_));
}

std::optional<ChallengeRef> AuthorizationRef::challenge(const ChallengeType& type) const {
  for (const auto& c : entry_->state->challenges) {
    if (c.type == type) return ChallengeRef(c, *order_);
  }
  return std::nullopt;
}

Task<AcmeResult<void>> ChallengeRef::submit_evidence(Bytes evidence) {
  if (!challenge_->type.is(KnownChallengeType::QvDeviceAttestRats01)) {
    co_return std::unexpected(AcmeError::missing_data("challenge type should be qv-device-attest-rats-01"));
  }
  EvidencePayload payload{std::move(evidence)};
  Payload body = Payload::of(payload);
  std::optional<std::string> nonce = std::exchange(order_->nonce_, std::nullopt);
  auto reply = co_await order_->account_->post(std::move(body), std::move(nonce), challenge_->url);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  order_->nonce_ = replay_nonce_of(reply->headers);
  auto answered = co_await read_json_response<Challenge>(std::move(*reply));
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  if (answered->error) co_return std::unexpected(AcmeError::api(std::move(*answered->error)));
  co_return AcmeResult<void>{};
}

}  // namespace brevane
