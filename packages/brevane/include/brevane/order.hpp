#pragma once
// ACME orders: placing one, following its status, walking its authorizations, answering the
// device-attestation challenge, finalizing, and waiting for and downloading the certificate.
//
//   NewOrderRequest req{std::nullopt, brevane::collect_dns_identifiers({"host.example"}), std::nullopt};
//   auto order = co_await account.new_order(std::move(req));
//   auto cursor = order->authorizations();
//   auto authz = co_await cursor.next();                    // fetched once per order state
//   auto challenge = (*authz)->challenge(ChallengeType::known(KnownChallengeType::QvDeviceAttestRats01));
//   co_await challenge->submit_evidence(evidence);           // {"evidence": base64url}
//   co_await order->refresh();                               // ... until "ready"
//   co_await order->finalize(csr_der);                       // {"csr": base64url}
//   auto pem = co_await order->wait_for_certificate(brevane::OrderWaitPolicy::certificate_wait());
//
// Every request is signed by the order's account and uses the order's one nonce slot: taken by
// the request, refilled from the reply's Replay-Nonce before the body is looked at. The wait's
// clocks and sleep come from an `OrderClock`, which tests replace.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevane/account.hpp"
#include "brevane/types.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane {

// The monotonic clock, the wall clock and the sleep of a wait.
class OrderClock {
 public:
  virtual ~OrderClock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  virtual qnl_wire::UtcTimestamp wall_now() const = 0;
  virtual Task<void> sleep(std::chrono::nanoseconds pause) const = 0;
};
// The system's clocks and the runtime's timer.
std::shared_ptr<const OrderClock> system_order_clock();

// How a wait is paced: pauses of `delay`, multiplied by `backoff` after each, until `timeout`.
struct OrderWaitPolicy {
  std::chrono::nanoseconds delay{std::chrono::milliseconds(250)};
  float backoff = 2.0f;
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};

  // The certificate wait of enrollment: 250 ms, x2.0, 30 s.
  static OrderWaitPolicy certificate_wait() { return {}; }
};

// The Retry-After of a reply as a wall-clock time: decimal seconds after `now` (an optional
// leading "+"), or an HTTP date; nothing when absent, unreadable or not representable.
std::optional<qnl_wire::UtcTimestamp> parse_retry_after(const qnl_net::Headers& headers, qnl_wire::UtcTimestamp now);

// One identifier of type "dns" per name, in order.
std::vector<Identifier> collect_dns_identifiers(const std::vector<std::string>& names);

// An authorization URL with the state fetched for it, once, by a cursor.
struct AuthorizationEntry {
  std::string url;
  std::optional<AuthorizationState> state;
};

class AuthorizationCursor;

class AcmeOrder {
 public:
  AcmeOrder(std::string url, OrderState state, std::optional<std::string> nonce,
            std::shared_ptr<const AccountRecord> account);

  const std::string& url() const { return url_; }
  const OrderState& state() const { return state_; }
  const std::vector<AuthorizationEntry>& entries() const { return entries_; }
  const AccountRecord& account() const { return *account_; }
  // The nonce for the next request: taken by the request that uses it and replaced by each
  // reply's Replay-Nonce (empty when a reply carries none).
  std::optional<std::string>& nonce_slot() { return nonce_; }
  const std::optional<std::string>& nonce() const { return nonce_; }
  // When the server asked to be polled again (the Retry-After of the last refresh), if it did.
  const std::optional<qnl_wire::UtcTimestamp>& retry_after() const { return retry_after_; }

  // The clocks the wait and Retry-After use (the system's unless replaced).
  void set_clock(std::shared_ptr<const OrderClock> clock) { clock_ = std::move(clock); }

  // POST-as-GET of the order; the Retry-After is kept. The new state replaces the old one (and
  // every fetched authorization) only when it reads.
  Task<AcmeResult<OrderState>> refresh();

  // A cursor before the first authorization of the current state; sends nothing.
  AuthorizationCursor authorizations();

  // Sends {"csr": base64url(der)} to the finalize URL; the reply's state replaces the order's.
  Task<AcmeResult<void>> finalize(Bytes csr_der);

  // Polls until the order is valid or invalid, then downloads the chain. Fails with "timed out
  // waiting for an order update" when the next pause would end past the deadline.
  Task<AcmeResult<std::string>> wait_for_certificate(OrderWaitPolicy policy);

  // The PEM chain of a valid order; nothing while it is still processing after one refresh.
  Task<AcmeResult<std::optional<std::string>>> certificate();

 private:
  friend class AuthorizationCursor;
  friend class ChallengeRef;
  void replace_state(OrderState state);
  Task<AcmeResult<OrderState>> fetch_state();

  std::string url_;
  OrderState state_;
  std::vector<AuthorizationEntry> entries_;
  std::optional<std::string> nonce_;
  std::shared_ptr<const AccountRecord> account_;
  std::optional<qnl_wire::UtcTimestamp> retry_after_;
  std::shared_ptr<const OrderClock> clock_;
};

// One challenge of a fetched authorization, with the order it belongs to.
class ChallengeRef {
 public:
  ChallengeRef(const Challenge& challenge, AcmeOrder& order) : challenge_(&challenge), order_(&order) {}
  const Challenge& challenge() const { return *challenge_; }

  // Answers a "qv-device-attest-rats-01" challenge with {"evidence": base64url(evidence)}; a
  // challenge of another type fails with "missing data: challenge type should be
  // qv-device-attest-rats-01" and sends nothing; a returned challenge with an error fails with it.
  Task<AcmeResult<void>> submit_evidence(Bytes evidence);

 private:
  const Challenge* challenge_;
  AcmeOrder* order_;
};

// A fetched authorization of an order.
class AuthorizationRef {
 public:
  AuthorizationRef(const AuthorizationEntry& entry, AcmeOrder& order) : entry_(&entry), order_(&order) {}
  const AuthorizationState& state() const { return *entry_->state; }
  const std::string& url() const { return entry_->url; }
  // The first challenge of `type` in the server's order; sends nothing.
  std::optional<ChallengeRef> challenge(const ChallengeType& type) const;

 private:
  const AuthorizationEntry* entry_;
  AcmeOrder* order_;
};

// Walks an order's authorizations, fetching each at most once per order state. Borrows the
// order: nothing else may run on it while the cursor is in use.
class AuthorizationCursor {
 public:
  explicit AuthorizationCursor(AcmeOrder& order) : order_(&order) {}
  // The next authorization, or nothing at the end. The cursor moves past an entry whose fetch
  // fails; the entry stays unfetched.
  Task<AcmeResult<std::optional<AuthorizationRef>>> next();

 private:
  AcmeOrder* order_;
  std::size_t position_ = 0;
};

}  // namespace brevane
