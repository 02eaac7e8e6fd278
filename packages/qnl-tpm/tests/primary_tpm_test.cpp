// Storage primaries, persistent slots, authorization sessions, object loading and ECDH against a
// software TPM, cross-checked with tpm2-tools and openssl.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/key_blobs.hpp"
#include "qnl_tpm/primary.hpp"
#include "qnl_tpm/spki.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/sessions.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
using qnl_tpm_testing::Swtpm;

using qnl_tpm_testing::sh;
Bytes read_file(const std::filesystem::path& p) { return qnl_tpm_testing::read_bytes(p); }
void write_file(const std::filesystem::path& p, const Bytes& b) { qnl_tpm_testing::write_bytes(p, b); }

TpmPrimaryRequest ensure_srk() {
  TpmPrimaryRequest r;
  r.strategy.kind = TpmPrimaryStrategy::Kind::EnsurePersistent;
  r.strategy.slot = PersistentSlot::well_known_srk();
  return r;
}

TpmPrimaryRequest with_strategy(TpmPrimaryStrategy::Kind kind) {
  TpmPrimaryRequest r = ensure_srk();
  r.strategy.kind = kind;
  return r;
}

std::vector<std::uint32_t> persistent_handles(qnl_runtime::Runtime& rt, const TpmContextHandle& h) {
  auto r = rt.block_on(call(h, cmd::ListPersistentHandles{}));
  EXPECT_TRUE(r.has_value()) << r.error().report();
  return r ? std::get<resp::PersistentHandles>(*r).value : std::vector<std::uint32_t>{};
}

bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The transient objects loaded in the TPM right now.
std::size_t transient_objects(TpmWorkerState& s) {
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  EXPECT_EQ(Esys_GetCapability(s.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                               TPM2_TRANSIENT_FIRST, 64, &more, &data),
            TSS2_RC_SUCCESS);
  const std::size_t n = data == nullptr ? 0 : data->data.handles.count;
  Esys_Free(data);
  return n;
}

std::string names(const TpmName& n) { return std::string(reinterpret_cast<const char*>(n.value.name), n.value.size); }

TEST(PrimaryStrategies, EnsurePersistentCreatesTheSrkOnceAndItsSpkiMatchesTpm2Tools) {
  auto tpm = Swtpm::start();
  const auto folder = tpm.folder();
  Bytes spki;
  {
    auto h = start_tpm_worker(tpm.tcti());
    ASSERT_TRUE(h.has_value()) << h.error().report();
    qnl_runtime::Runtime rt(2);
    EXPECT_FALSE(contains(persistent_handles(rt, *h), 0x81000001));

    auto first = rt.block_on(obtain_primary(*h, ensure_srk()));
    ASSERT_TRUE(first.has_value()) << first.error().report();
    EXPECT_EQ(first->persistent, PersistentSlot::well_known_srk());
    EXPECT_EQ(first->primary.public_area.value.type, TPM2_ALG_ECC);
    EXPECT_EQ(first->primary.public_area.value.objectAttributes, 0x00030472u);
    EXPECT_TRUE(contains(persistent_handles(rt, *h), 0x81000001));

    auto second = rt.block_on(obtain_primary(*h, ensure_srk()));
    ASSERT_TRUE(second.has_value()) << second.error().report();
    EXPECT_EQ(second->persistent, PersistentSlot::well_known_srk());
    EXPECT_EQ(names(second->primary.name), names(first->primary.name));
    EXPECT_EQ(persistent_handles(rt, *h).size(), persistent_handles(rt, *h).size());

    // A transient primary of the same parameters is the same key.
    auto transient = rt.block_on(get_primary(*h, with_strategy(TpmPrimaryStrategy::Kind::AlwaysCreate)));
    ASSERT_TRUE(transient.has_value());
    EXPECT_EQ(names(transient->name), names(first->primary.name));
    EXPECT_NE(transient->handle, first->primary.handle);
    ASSERT_TRUE(rt.block_on(flush_object(*h, transient->handle)).has_value());

    auto der = tpm_public_to_spki(second->primary.public_area.value);
    ASSERT_TRUE(der.has_value()) << der.error().report();
    spki = der->der;
  }
  const auto listed = sh(tpm.tcti(), "tpm2_getcap handles-persistent");
  EXPECT_NE(listed.out.find("0x81000001"), std::string::npos) << listed.out;
  EXPECT_EQ(sh(tpm.tcti(), "tpm2_getcap handles-transient").out, "");

  const auto pem = folder / "srk.pem";
  auto r = sh(tpm.tcti(), "tpm2_readpublic -c 0x81000001 -f pem -o " + pem.string() + " >/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  r = sh("", "openssl pkey -pubin -in " + pem.string() + " -outform DER -out " + (folder / "srk.der").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(folder / "srk.der"), spki);
}

TEST(PrimaryStrategies, ASigningKeyInTheSlotIsKeptAndATransientPrimaryIsUsed) {
  auto tpm = Swtpm::start();
  const auto ctx = (tpm.folder() / "signer.ctx").string();
  auto r = sh(tpm.tcti(), "tpm2_createprimary -C o -G ecc256:ecdsa-sha256:null -a "
                          "'fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|sign' -c " + ctx +
                              " >/dev/null && tpm2_evictcontrol -C o -c " + ctx +
                              " 0x81000001 >/dev/null && tpm2_flushcontext -t");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string before = sh(tpm.tcti(), "tpm2_readpublic -c 0x81000001").out;
  ASSERT_NE(before.find("sign"), std::string::npos) << before;
  {
    auto h = start_tpm_worker(tpm.tcti());
    ASSERT_TRUE(h.has_value());
    qnl_runtime::Runtime rt(2);
    auto got = rt.block_on(obtain_primary(*h, ensure_srk()));
    ASSERT_TRUE(got.has_value()) << got.error().report();
    EXPECT_FALSE(got->persistent.has_value());
    EXPECT_EQ(got->primary.public_area.value.objectAttributes, 0x00030472u);

    auto used = rt.block_on(get_primary(*h, with_strategy(TpmPrimaryStrategy::Kind::UsePersistent)));
    ASSERT_FALSE(used.has_value());
    EXPECT_EQ(used.error().message(),
              "SRK slot occupied by incompatible key (decrypt=false, sign=true); cannot use as storage primary");
    auto preferred = rt.block_on(obtain_primary(*h, with_strategy(TpmPrimaryStrategy::Kind::PreferPersistent)));
    ASSERT_TRUE(preferred.has_value()) << preferred.error().report();
    EXPECT_FALSE(preferred->persistent.has_value());
  }
  EXPECT_EQ(sh(tpm.tcti(), "tpm2_readpublic -c 0x81000001").out, before);
}

TEST(PersistentHandles, CheckEvictListAndRefusals) {
  auto tpm = Swtpm::start();
  const std::string tools_list = sh(tpm.tcti(), "tpm2_getcap handles-persistent").out;
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  TpmWorkerState& s = **state;

  auto listed = handlers::list_persistent_handles(s);
  ASSERT_TRUE(listed.has_value());
  const auto& handles = std::get<resp::PersistentHandles>(*listed).value;
  ASSERT_FALSE(handles.empty());
  for (auto hnd : handles) EXPECT_NE(tools_list.find(handle_hex(hnd)), std::string::npos) << tools_list;
  EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));

  // The RSA endorsement key is a restricted decryption key bound to this TPM.
  auto ek = handlers::check_persistent(s, 0x81010001);
  ASSERT_TRUE(ek.has_value()) << ek.error().report();
  EXPECT_TRUE(std::holds_alternative<resp::PersistentExists>(*ek));

  auto empty = handlers::check_persistent(s, 0x81000001);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(std::holds_alternative<resp::PersistentNotFound>(*empty));
  EXPECT_EQ(std::get<resp::PersistentNotFound>(*empty).value.message().rfind("Persistent handle not found: ", 0), 0u);

  auto invalid = handlers::check_persistent(s, 0x80000001);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message().rfind("Invalid persistent handle 0x80000001: ", 0), 0u) << invalid.error().message();

  auto evict_empty = handlers::evict_persistent(s, 0x81000001);
  EXPECT_FALSE(evict_empty.has_value());
  EXPECT_TRUE(s.auth_sessions.empty());

  // No storage key goes into an endorsement-key slot.
  auto into_ek_slot = handlers::create_and_persist_primary(s, TpmPrimaryParams{}, 0x81010003);
  ASSERT_FALSE(into_ek_slot.has_value());
  EXPECT_NE(into_ek_slot.error().message().find("reserved for endorsement keys"), std::string::npos);

  auto bad_alg = handlers::create_transient_primary(s, TpmPrimaryParams{TpmHierarchy::Owner, DigestAlgorithm::Sha224});
  ASSERT_FALSE(bad_alg.has_value());
  EXPECT_EQ(bad_alg.error().message(), "Unsupported digest algorithm: Sha224");

  // Persist, refuse a second persist into the occupied slot, evict.
  auto made = handlers::create_and_persist_primary(s, TpmPrimaryParams{}, 0x81000001);
  ASSERT_TRUE(made.has_value()) << made.error().report();
  EXPECT_EQ(transient_objects(s), 0u);
  auto again = handlers::create_and_persist_primary(s, TpmPrimaryParams{}, 0x81000001);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(tss_rc(again.error()).has_value());
  EXPECT_TRUE(s.auth_sessions.empty());
  EXPECT_EQ(transient_objects(s), 0u);
  auto evicted = handlers::evict_persistent(s, 0x81000001);
  ASSERT_TRUE(evicted.has_value()) << evicted.error().report();
  EXPECT_TRUE(std::holds_alternative<resp::PersistentNotFound>(*handlers::check_persistent(s, 0x81000001)));
  state->reset();
  EXPECT_EQ(sh(tpm.tcti(), "tpm2_getcap handles-transient").out, "");
}

TEST(PersistentHandles, PlatformPrimaryIsPersistedWithThePlatformAuthorization) {
  auto tpm = Swtpm::start();
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  TpmPrimaryParams params{TpmHierarchy::Platform, DigestAlgorithm::Sha256, TpmStorageKind::Ecc};
  auto made = handlers::create_and_persist_primary(**state, params, 0x81800001);
  ASSERT_TRUE(made.has_value()) << made.error().report();
  auto listed = handlers::list_persistent_handles(**state);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(contains(std::get<resp::PersistentHandles>(*listed).value, 0x81800001));
}

TEST(AuthSessions, RecoveryFromSessionMemoryExhaustion) {
  auto tpm = Swtpm::start();
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  TpmWorkerState& s = **state;

  // Fill the TPM's session memory with sessions the state does not track.
  std::vector<ESYS_TR> untracked;
  TSS2_RC rc = TSS2_RC_SUCCESS;
  for (int i = 0; i < 200; ++i) {
    ESYS_TR session = ESYS_TR_NONE;
    rc = handlers::start_plain_hmac_session(s.context, &session);
    if (rc != TSS2_RC_SUCCESS) break;
    untracked.push_back(session);
  }
  ASSERT_TRUE(is_session_memory_error(tss_error(rc))) << tss_error(rc).message();
  const std::size_t capacity = untracked.size();

  auto none = handlers::start_hmac_auth_session(s);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "TPM session memory exhausted and no sessions available to flush: " + tss_error(rc).message());
  for (ESYS_TR t : untracked) ASSERT_EQ(Esys_FlushContext(s.context, t), TSS2_RC_SUCCESS);

  // Fill it with tracked sessions: the next start flushes them all and succeeds.
  for (std::size_t i = 0; i < capacity; ++i) {
    auto started = handlers::start_encrypted_hmac_session(s);
    ASSERT_TRUE(started.has_value()) << started.error().report();
  }
  ASSERT_EQ(s.auth_sessions.size(), capacity);
  auto recovered = handlers::start_hmac_auth_session(s);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().report();
  EXPECT_EQ(s.auth_sessions, std::vector<ESYS_TR>{*recovered});

  handlers::flush_session(s, *recovered);
  EXPECT_TRUE(s.auth_sessions.empty());
  // A session that is not tracked is still flushed.
  ESYS_TR loose = ESYS_TR_NONE;
  ASSERT_EQ(handlers::start_plain_hmac_session(s.context, &loose), TSS2_RC_SUCCESS);
  handlers::flush_session(s, loose);
  EXPECT_NE(Esys_FlushContext(s.context, loose), TSS2_RC_SUCCESS);
}

TEST(AuthSessions, OneRecoveryAttemptAndEmptyAnswers) {
  auto tpm = Swtpm::start();
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  TpmWorkerState& s = **state;
  ASSERT_TRUE(handlers::start_hmac_auth_session(s).has_value());
  ASSERT_EQ(s.auth_sessions.size(), 1u);

  // Exhausted again after the recovery: that second failure is the answer; no third attempt.
  int attempts = 0;
  auto always_full = [&](ESYS_CONTEXT*, ESYS_TR*) -> TSS2_RC {
    ++attempts;
    return TPM2_RC_SESSION_MEMORY;
  };
  auto failed = handlers::start_tracked_session(s, true, always_full);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), tss_error(TPM2_RC_SESSION_MEMORY).message());
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(s.auth_sessions.empty());

  // The stack answering without a session.
  auto nothing = [](ESYS_CONTEXT*, ESYS_TR* out) -> TSS2_RC {
    *out = ESYS_TR_NONE;
    return TSS2_RC_SUCCESS;
  };
  EXPECT_EQ(handlers::start_tracked_session(s, false, nothing).error().message(), "Failed to start HMAC auth session");
  ASSERT_TRUE(handlers::start_hmac_auth_session(s).has_value());
  int calls = 0;
  auto full_then_nothing = [&](ESYS_CONTEXT*, ESYS_TR* out) -> TSS2_RC {
    *out = ESYS_TR_NONE;
    return ++calls == 1 ? TPM2_RC_SESSION_MEMORY : TSS2_RC_SUCCESS;
  };
  EXPECT_EQ(handlers::start_tracked_session(s, true, full_then_nothing).error().message(),
            "Failed to start encrypted HMAC session after recovery");
  // Failures other than session memory are returned at once.
  auto other = [](ESYS_CONTEXT*, ESYS_TR*) -> TSS2_RC { return TPM2_RC_RETRY; };
  EXPECT_EQ(handlers::start_tracked_session(s, true, other).error().message(), tss_error(TPM2_RC_RETRY).message());
}

TEST(ObjectsAndEcdh, KeyMadeByTpm2ToolsLoadsAndAgreesWithOpenssl) {
  auto tpm = Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  const auto dir = tpm.folder();
  auto r = sh(tpm.tcti(), "tpm2_create -C 0x81000001 -G ecc256:null -a "
                          "'fixedtpm|fixedparent|sensitivedataorigin|userwithauth|decrypt' -u " +
                              (dir / "key.pub").string() + " -r " + (dir / "key.priv").string() + " >/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  r = sh("", "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + (dir / "peer.pem").string() +
                 " && openssl pkey -in " + (dir / "peer.pem").string() + " -pubout -outform DER -out " +
                 (dir / "peer.der").string());
  ASSERT_EQ(r.status, 0) << r.out;

  auto blob = parse_tpm_key_blobs(read_file(dir / "key.priv"), read_file(dir / "key.pub"));
  ASSERT_TRUE(blob.has_value()) << blob.error().report();
  // Written back in the current form, the blobs read again to the same key.
  auto written = marshal_tpm_key_blobs(*blob);
  ASSERT_TRUE(written.has_value());
  auto reread = parse_tpm_key_blobs(written->first, written->second);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->out_private, blob->out_private);

  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  TpmWorkerState& s = **state;
  auto srk = handlers::check_persistent(s, 0x81000001);
  ASSERT_TRUE(srk.has_value());
  ASSERT_TRUE(std::holds_alternative<resp::PersistentExists>(*srk));
  const KeyHandle parent = std::get<resp::PersistentExists>(*srk).handle;

  TpmObjectBlob copy1 = *reread, copy2 = *reread;
  auto a = handlers::load_object(s, parent, copy1);
  ASSERT_TRUE(a.has_value()) << a.error().report();
  auto b = handlers::load_object(s, parent, copy2);
  ASSERT_TRUE(b.has_value()) << b.error().report();
  EXPECT_NE(std::get<resp::ObjectLoaded>(*a).value, std::get<resp::ObjectLoaded>(*b).value);
  EXPECT_TRUE(copy1.out_private.empty());  // the command's private part is wiped
  ASSERT_TRUE(handlers::flush_object(s, std::get<resp::ObjectLoaded>(*b).value).has_value());
  const KeyHandle key = std::get<resp::ObjectLoaded>(*a).value;

  // Under another parent the blob does not load, and no session stays behind.
  auto other = handlers::create_transient_primary(s, TpmPrimaryParams{TpmHierarchy::Owner, DigestAlgorithm::Sha256,
                                                                      TpmStorageKind::Rsa});
  ASSERT_TRUE(other.has_value()) << other.error().report();
  TpmObjectBlob copy3 = *reread;
  auto wrong = handlers::load_object(s, std::get<resp::PrimaryCreated>(*other).value.handle, copy3);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(tss_rc(wrong.error()).has_value());
  EXPECT_TRUE(s.auth_sessions.empty());

  // The key's SPKI, for openssl.
  auto key_spki = tpm_public_to_spki(reread->out_public.value);
  ASSERT_TRUE(key_spki.has_value());
  write_file(dir / "tpmkey.der", key_spki->der);
  r = sh("", "openssl pkey -pubin -inform DER -in " + (dir / "tpmkey.der").string() + " -out " +
                 (dir / "tpmkey.pem").string() + " && openssl pkeyutl -derive -inkey " + (dir / "peer.pem").string() +
                 " -peerkey " + (dir / "tpmkey.pem").string() + " -out " + (dir / "z.bin").string());
  ASSERT_EQ(r.status, 0) << r.out;

  auto peer = spki_to_tpm_public(read_file(dir / "peer.der"), TpmHashAlgorithm::Sha256);
  ASSERT_TRUE(peer.has_value()) << peer.error().report();
  TpmEccPoint point(peer->value.unique.ecc);
  auto z = handlers::ecdh_zgen(s, key, point);
  ASSERT_TRUE(z.has_value()) << z.error().report();
  const auto& x = std::get<resp::EcdhPoint>(*z).value.value.x;
  EXPECT_EQ(Bytes(x.buffer, x.buffer + x.size), read_file(dir / "z.bin"));

  // A point off the curve is the TPM's error.
  TpmEccPoint off = point;
  off.value.y.buffer[31] ^= 1;
  auto refused = handlers::ecdh_zgen(s, key, off);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(tss_rc(refused.error()).has_value());
  EXPECT_TRUE(s.auth_sessions.empty());

  // An external public key loads in the null hierarchy.
  auto external = handlers::load_external_public_from_spki(s, read_file(dir / "peer.der"), TpmHashAlgorithm::Sha256);
  ASSERT_TRUE(external.has_value()) << external.error().report();
  auto not_spki = handlers::load_external_public_from_spki(s, Bytes{1, 2, 3}, TpmHashAlgorithm::Sha256);
  EXPECT_FALSE(not_spki.has_value());
  state->reset();
  EXPECT_EQ(sh(tpm.tcti(), "tpm2_getcap handles-transient").out, "");
}

}  // namespace
