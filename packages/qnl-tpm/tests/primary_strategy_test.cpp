// The primary strategies and the object adapters against a stand-in worker that answers from a
// script and records the commands it received.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/primary.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;

struct Script {
  std::mutex m;
  std::deque<TpmReply> replies;
  std::vector<std::string> seen;
  std::vector<TpmWorkerCommand> commands;

  Dispatcher dispatcher() {
    return [this](TpmWorkerState&, TpmWorkerCommand c) -> TpmReply {
      std::lock_guard l(m);
      seen.emplace_back(name(c));
      commands.push_back(std::move(c));
      if (replies.empty()) return std::unexpected(qnl_error::Error("no scripted reply"));
      TpmReply r = std::move(replies.front());
      replies.pop_front();
      return r;
    };
  }
};

TpmPrimary primary(std::uint32_t handle, DigestAlgorithm alg = DigestAlgorithm::Sha384) {
  TpmPrimary p;
  p.handle = KeyHandle{handle};
  p.name_alg = alg;
  return p;
}

TpmPrimaryRequest request(TpmPrimaryStrategy::Kind kind, PersistentSlot slot) {
  TpmPrimaryRequest r;
  r.strategy = TpmPrimaryStrategy{kind, slot};
  r.params.name_alg = DigestAlgorithm::Sha384;
  return r;
}

const PersistentSlot kSrk = PersistentSlot::well_known_srk();
const PersistentSlot kPlatform = PersistentSlot::standard_ek(EkCertificateIndex::PlatformCertificate);
const PersistentSlot kEkRsa = PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048);

struct Fixture {
  Script script;
  TpmContextHandle handle;
  qnl_runtime::Runtime rt{2};
  Fixture() : handle(*start_worker_with(std::make_unique<TpmWorkerState>(nullptr, nullptr), script.dispatcher())) {}
  void reply(TpmReply r) { script.replies.push_back(std::move(r)); }
};

TEST(PrimaryStrategy, EnsurePersistentPaths) {
  {
    Fixture f;  // empty SRK slot: created and persisted there
    f.reply(resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: x")});
    f.reply(resp::PrimaryCreated{primary(7)});
    auto r = f.rt.block_on(obtain_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kSrk)));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->persistent, kSrk);
    EXPECT_EQ(r->primary.handle, KeyHandle{7});
    EXPECT_EQ(f.script.seen, (std::vector<std::string>{"CheckPersistent", "CreateAndPersistPrimary"}));
    const auto& sent = std::get<cmd::CreateAndPersistPrimary>(f.script.commands[1]);
    EXPECT_EQ(sent.slot, kSrk);
    EXPECT_EQ(sent.params.name_alg, DigestAlgorithm::Sha384);
  }
  {
    Fixture f;  // found: the name algorithm is reported as SHA-256
    f.reply(resp::PersistentExists{KeyHandle{9}, {}, {}});
    auto r = f.rt.block_on(obtain_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kSrk)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->primary.handle, KeyHandle{9});
    EXPECT_EQ(r->primary.name_alg, DigestAlgorithm::Sha256);
    EXPECT_EQ(r->persistent, kSrk);
  }
  {
    Fixture f;  // an incompatible key stays: a transient primary, not marked persistent
    f.reply(resp::SrkSlotConflict{KeyHandle{9}, "decrypt=false, sign=true"});
    f.reply(resp::PrimaryCreated{primary(11)});
    auto r = f.rt.block_on(obtain_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kSrk)));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->persistent.has_value());
    EXPECT_EQ(f.script.seen, (std::vector<std::string>{"CheckPersistent", "CreatePrimary"}));
  }
  {
    Fixture f;  // an empty endorsement-key slot never receives a storage primary
    f.reply(resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: x")});
    f.reply(resp::PrimaryCreated{primary(12)});
    auto r = f.rt.block_on(obtain_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kEkRsa)));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->persistent.has_value());
    EXPECT_EQ(f.script.seen, (std::vector<std::string>{"CheckPersistent", "CreatePrimary"}));
  }
  {
    Fixture f;
    auto r = f.rt.block_on(get_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kPlatform)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid persistent handle value: 0x81010000");
    EXPECT_TRUE(f.script.seen.empty());
  }
  {
    Fixture f;
    f.reply(resp::Flushed{});
    auto r = f.rt.block_on(get_primary(f.handle, request(TpmPrimaryStrategy::Kind::EnsurePersistent, kSrk)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Unexpected worker response for CheckPersistent: Flushed");
  }
}

TEST(PrimaryStrategy, UseAndPreferPersistent) {
  {
    Fixture f;
    f.reply(resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: gone")});
    auto r = f.rt.block_on(get_primary(f.handle, request(TpmPrimaryStrategy::Kind::UsePersistent, kSrk)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Persistent SRK not found: Persistent handle not found: gone");
  }
  {
    Fixture f;
    f.reply(resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: gone")});
    f.reply(resp::PrimaryCreated{primary(3)});
    auto r = f.rt.block_on(obtain_primary(f.handle, request(TpmPrimaryStrategy::Kind::PreferPersistent, kSrk)));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->persistent.has_value());
    EXPECT_EQ(r->primary.name_alg, DigestAlgorithm::Sha384);
  }
  {
    Fixture f;  // the platform-certificate slot has no primary: the preference falls back at once
    f.reply(resp::PrimaryCreated{primary(3)});
    auto r = f.rt.block_on(get_primary(f.handle, request(TpmPrimaryStrategy::Kind::PreferPersistent, kPlatform)));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(f.script.seen, (std::vector<std::string>{"CreatePrimary"}));
  }
  {
    Fixture f;
    auto r = f.rt.block_on(use_persistent_primary(f.handle, 5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Invalid persistent handle value: 0x00000005");
    f.reply(resp::Verified{});
    auto odd = f.rt.block_on(use_persistent_primary(f.handle, 0x81000001));
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().message(), "Unexpected response: Verified");
    f.reply(resp::Verified{});
    auto created = f.rt.block_on(create_primary(f.handle, TpmPrimaryParams{}));
    EXPECT_EQ(created.error().message(), "Unexpected worker response for CreatePrimary: Verified");
    auto bad_slot = f.rt.block_on(create_and_persist_primary(f.handle, TpmPrimaryRequest{}, 0x81010000));
    EXPECT_EQ(bad_slot.error().message(), "Invalid persistent handle value: 0x81010000");
  }
}

TEST(ObjectAdapters, LoadCreateAkAndFlushAk) {
  Fixture f;
  TpmObjectBlob blob{SecretBytes(Bytes{1, 2, 3}), {}};
  f.reply(resp::ObjectLoaded{KeyHandle{44}});
  auto loaded = f.rt.block_on(load_object(f.handle, blob, KeyHandle{5}));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, KeyHandle{44});
  EXPECT_EQ(blob.out_private, SecretBytes(Bytes{1, 2, 3}));  // the caller's blob is untouched
  EXPECT_EQ(std::get<cmd::LoadObject>(f.script.commands[0]).parent_handle, KeyHandle{5});
  f.reply(resp::Flushed{});
  EXPECT_EQ(f.rt.block_on(load_object(f.handle, blob, KeyHandle{5})).error().message(),
            "Unexpected worker response for LoadObject: Flushed");

  f.reply(resp::AkCreated{KeyHandle{60}, {}});
  auto ak = f.rt.block_on(create_ak(f.handle));
  ASSERT_TRUE(ak.has_value());
  const auto& sent = std::get<cmd::CreateAk>(f.script.commands[2]);
  EXPECT_EQ(sent.attributes, 0x00050072u);
  EXPECT_EQ(sent.rsa_key_bits, 2048);
  EXPECT_EQ(sent.scheme, 0);
  EXPECT_EQ(sent.key_kind, 8);
  EXPECT_EQ(sent.name_alg, DigestAlgorithm::Sha256);
  EXPECT_FALSE(ak->flushed);
  EXPECT_FALSE(ak->persistent_handle.has_value());

  f.reply(resp::ObjectLoaded{KeyHandle{1}});
  auto wrong = f.rt.block_on(ak->flush(f.handle));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message().rfind("Unexpected worker response for FlushObject (AK): ObjectLoaded", 0), 0u);
  EXPECT_FALSE(ak->flushed);
  f.reply(resp::Flushed{});
  ASSERT_TRUE(f.rt.block_on(ak->flush(f.handle)).has_value());
  EXPECT_TRUE(ak->flushed);
  EXPECT_EQ(std::get<cmd::FlushObject>(f.script.commands.back()).handle, KeyHandle{60});
}

}  // namespace
