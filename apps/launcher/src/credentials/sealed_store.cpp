#include "sealed_store.hpp"

#include <string>
#include <utility>

namespace launcher::credentials {

namespace {

using qnl_error::Error;
using qnl_error::Result;
using qnl_storage::KvTransaction;
using qnl_storage::VersionedValue;
using qnl_runtime::Task;
using Sealer = std::shared_ptr<const qnl_aws_lc_prov::ValueSealer>;

Result<VersionedValue> seal(const Sealer& sealer, const std::string& key, const VersionedValue& value) {
  auto sealed = sealer->seal(value.value, key);
  if (!sealed) return std::unexpected(std::move(sealed.error()).context("seal value of " + key));
  return VersionedValue{std::nullopt, std::move(*sealed)};
}

Result<VersionedValue> unseal(const Sealer& sealer, const std::string& key, Result<VersionedValue> read) {
  if (!read) return read;
  auto opened = sealer->open(read->value, key);
  if (!opened) return std::unexpected(std::move(opened.error()).context("open stored value of " + key));
  return VersionedValue{read->version, qnl_storage::Bytes(opened->view().begin(), opened->view().end())};
}

template <class Target>
Task<Result<void>> sealed_put(Target* target, Sealer sealer, std::string key, VersionedValue value) {
  auto sealed = seal(sealer, key, value);
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  auto writing = target->put(key, std::move(*sealed));
  co_return co_await std::move(writing);
}

template <class Target>
Task<Result<VersionedValue>> sealed_get(Target* target, Sealer sealer, std::string key) {
  auto reading = target->get(key);
  auto read = co_await std::move(reading);
  co_return unseal(sealer, key, std::move(read));
}

class SealedTransaction final : public KvTransaction {
 public:
  SealedTransaction(std::unique_ptr<KvTransaction> inner, Sealer sealer)
      : inner_(std::move(inner)), sealer_(std::move(sealer)) {}

  Task<Result<void>> put(std::string_view key, VersionedValue value) override {
    return sealed_put(inner_.get(), sealer_, std::string(key), std::move(value));
  }
  Task<Result<VersionedValue>> get(std::string_view key) override {
    return sealed_get(inner_.get(), sealer_, std::string(key));
  }
  Task<Result<void>> remove(std::string_view key) override { return inner_->remove(key); }
  Task<Result<bool>> exists(std::string_view key) override { return inner_->exists(key); }
  Task<Result<void>> commit() override { return inner_->commit(); }
  Task<Result<void>> rollback() override { return inner_->rollback(); }

 private:
  std::unique_ptr<KvTransaction> inner_;
  Sealer sealer_;
};

Task<Result<std::unique_ptr<KvTransaction>>> begin_sealed(std::shared_ptr<qnl_storage::KeyValueStore> inner,
                                                          Sealer sealer) {
  auto opening = inner->begin();
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::unique_ptr<KvTransaction> txn = std::make_unique<SealedTransaction>(std::move(*opened), std::move(sealer));
  co_return txn;
}

class SealedStore final : public qnl_storage::KeyValueStore {
 public:
  SealedStore(std::shared_ptr<qnl_storage::KeyValueStore> inner, Sealer sealer)
      : inner_(std::move(inner)), sealer_(std::move(sealer)) {}

  Task<Result<void>> put(std::string_view key, VersionedValue value) override {
    return sealed_put(inner_.get(), sealer_, std::string(key), std::move(value));
  }
  Task<Result<VersionedValue>> get(std::string_view key) override {
    return sealed_get(inner_.get(), sealer_, std::string(key));
  }
  Task<Result<void>> remove(std::string_view key) override { return inner_->remove(key); }
  Task<Result<bool>> exists(std::string_view key) override { return inner_->exists(key); }
  qnl_storage::KvStream list(qnl_storage::ListOptions) override {
    auto [tx, rx] = qnl_runtime::unbounded<Result<qnl_storage::KvEntry>>();
    Result<qnl_storage::KvEntry> refused = qnl_error::fail("listing is not offered by the sealed store");
    tx.try_send(refused);
    return qnl_storage::KvStream(std::move(rx));
  }
  Task<Result<std::unique_ptr<KvTransaction>>> begin() override { return begin_sealed(inner_, sealer_); }

 private:
  std::shared_ptr<qnl_storage::KeyValueStore> inner_;
  Sealer sealer_;
};

}  // namespace

std::shared_ptr<qnl_storage::KeyValueStore> sealed_store(std::shared_ptr<qnl_storage::KeyValueStore> inner,
                                                         Sealer sealer) {
  return std::make_shared<SealedStore>(std::move(inner), std::move(sealer));
}

}  // namespace launcher::credentials
