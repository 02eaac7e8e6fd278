#pragma once
// An existing ACME order as the client holds it for the length of one operation: its URL, the
// state last read, the nonce for its next request and the account it belongs to.

#include <memory>
#include <optional>
#include <string>

#include "brevane/account.hpp"
#include "brevane/types.hpp"
#include "qnl_wire/codecs.hpp"

namespace brevane {

class AcmeOrder {
 public:
  AcmeOrder(std::string url, OrderState state, std::optional<std::string> nonce,
            std::shared_ptr<const AccountRecord> account)
      : url_(std::move(url)), state_(std::move(state)), nonce_(std::move(nonce)), account_(std::move(account)) {}

  const std::string& url() const { return url_; }
  const OrderState& state() const { return state_; }
  const AccountRecord& account() const { return *account_; }
  // The nonce for the next request: taken by the request that uses it and replaced by each
  // reply's Replay-Nonce (empty when a reply carries none).
  std::optional<std::string>& nonce_slot() { return nonce_; }
  const std::optional<std::string>& nonce() const { return nonce_; }
  // When the server asked to be polled again (its Retry-After), if it did.
  const std::optional<qnl_wire::UtcTimestamp>& retry_after() const { return retry_after_; }

 private:
  std::string url_;
  OrderState state_;
  std::optional<std::string> nonce_;
  std::shared_ptr<const AccountRecord> account_;
  std::optional<qnl_wire::UtcTimestamp> retry_after_;
};

}  // namespace brevane
