// The asynchronous handle: its pool of one connection on its own thread.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "qnl_runtime/runtime.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "test_support.hpp"

namespace qv_ai_storage {
namespace {

using qnl_runtime::Task;
using testing::sample_row;
using testing::TempDir;

class CredentialDbTest : public ::testing::Test {
 protected:
  template <class T>
  T await(Task<T> t) {
    return rt_.block_on(std::move(t));
  }
  qnl_runtime::Runtime rt_{2};
  TempDir dir_;
};

TEST_F(CredentialDbTest, OpensAndRunsTheStatements) {
  auto db = await(open_credential_db(dir_.path() / "p" / "local-proxy.db"));
  ASSERT_TRUE(db.has_value()) << to_string(db.error());
  auto row = sample_row(1);
  auto inserted = await(db->insert_credential(row));
  ASSERT_TRUE(inserted.has_value()) << to_string(inserted.error());
  EXPECT_EQ(*inserted, row);
  EXPECT_EQ(await(db->get_credential(row.id)).value(), row);
  ASSERT_TRUE(await(db->set_default_credential(row.cloud_proxy_url, row.id)).has_value());
  EXPECT_TRUE(await(db->list_credentials_for_proxy(row.cloud_proxy_url)).value().front().is_default);
  EXPECT_EQ(await(db->list_credentials()).value().size(), 1u);
  EXPECT_TRUE(await(db->delete_credential(row.id)).value());

  // A second handle on the same file sees the first one's writes.
  auto other = await(open_credential_db(dir_.path() / "p" / "local-proxy.db"));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(await(db->insert_credential(sample_row(2))).has_value());
  EXPECT_EQ(await(other->list_credentials()).value().size(), 1u);
}

TEST_F(CredentialDbTest, OpenFailureIsReturnedUnchanged) {
  { std::ofstream(dir_.path() / "junk.db") << std::string(4096, 'j'); }
  auto db = await(open_credential_db(dir_.path() / "junk.db"));
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(to_string(db.error()), "error returned from database: (code: 26) file is not a database");
}

TEST_F(CredentialDbTest, StatementWaitingTooLongForTheConnectionTimesOutUnrun) {
  PoolSettings settings;
  settings.acquire_timeout = std::chrono::milliseconds(100);
  auto db = await(open_credential_db(dir_.path() / "local-proxy.db", settings));
  ASSERT_TRUE(db.has_value());
  // The first statement holds the connection well past the acquire timeout.
  auto started = std::make_shared<std::promise<void>>();
  auto running = started->get_future();
  auto slow = qnl_runtime::oneshot<bool>();
  rt_.spawn([](CredentialDb db, std::shared_ptr<std::promise<void>> started,
               qnl_runtime::OneshotSender<bool> done) -> Task<void> {
    auto work = db.with_connection([started](sqlite::Database&) -> StorageResult<void> {
      started->set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return {};
    });
    auto r = co_await std::move(work);
    done.send(r.has_value());
  }(*db, started, std::move(slow.first)));
  running.wait();
  auto row = sample_row(1);
  auto late = await(db->insert_credential(row));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(to_string(late.error()), "pool timed out while waiting for an open connection");
  EXPECT_TRUE(slow.second.blocking_recv().value_or(false));
  // It was not run.
  EXPECT_FALSE(await(db->get_credential(row.id)).value().has_value());
}

TEST_F(CredentialDbTest, IdleConnectionIsClosedAndReopenedOnDemand) {
  PoolSettings settings;
  settings.idle_timeout = std::chrono::milliseconds(50);
  settings.max_lifetime = std::chrono::milliseconds(120);
  auto db = await(open_credential_db(dir_.path() / "local-proxy.db", settings));
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(await(db->insert_credential(sample_row(1))).has_value());
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(70));
    EXPECT_EQ(await(db->list_credentials()).value().size(), 1u);
  }
}

}  // namespace
}  // namespace qv_ai_storage
