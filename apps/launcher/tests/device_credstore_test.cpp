// The device credential store on real store files: creation, lookups, the certificate attach
// with its checks, resumption, metadata merges, deletion and the sealing of stored values.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <algorithm>

#include "credentials_support.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using namespace credentials_test;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5");
const qnl_wire::Uuid kOtherDevice = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");

std::string lower_hex_without_colons(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '\n') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// "Dec 31 23:59:59 2049 GMT" as RFC 3339.
std::string openssl_date_as_rfc3339(const std::string& text) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char mon[4] = {};
  int day = 0, h = 0, m = 0, s = 0, y = 0;
  std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", mon, &day, &h, &m, &s, &y);
  unsigned month = 0;
  for (unsigned i = 0; i < 12; ++i)
    if (std::string_view(mon) == kMonths[i]) month = i + 1;
  return qnl_wire::format_rfc3339(qnl_wire::from_civil(y, month, day, h, m, s, 0));
}

std::string value_after(const std::string& text, std::string_view key) {
  auto at = text.find(key);
  if (at == std::string::npos) return {};
  auto end = text.find('\n', at);
  return text.substr(at + key.size(), end - at - key.size());
}

class DeviceCredstoreTest : public CredentialsTest {};

TEST_F(DeviceCredstoreTest, AttachesAnOpensslChainAndActivatesThePendingAcmeCredential) {
  auto store = open_store();
  ASSERT_TRUE(store);
  const std::string cert_key = new_key("acme-cert-x");
  const std::string account_key = new_key("acme-account-x");
  cs::TextMap metadata{{"acme_directory_url", "https://acme.example/dir"}};
  auto pending = await(lc::create_pending_device_credential(*store, kDevice, cert_key, account_key, metadata));
  ASSERT_TRUE(pending) << pending.error().report();
  EXPECT_EQ(pending->state, cs::CredentialState::Pending);
  EXPECT_EQ(pending->enrollment_protocol, std::optional<std::string>("acme"));
  ASSERT_EQ(pending->key_refs.size(), 2u);
  EXPECT_EQ(pending->key_refs[0].key_id, cert_key);
  EXPECT_EQ(pending->key_refs[0].usage, cs::KeyUsage::unit(cs::KeyUsage::Authentication));
  EXPECT_EQ(pending->key_refs[1].key_id, account_key);
  EXPECT_EQ(pending->key_refs[1].usage, cs::KeyUsage::unit(cs::KeyUsage::AcmeAccount));

  // A key block first, then the leaf, then the CA.
  const auto leaf = issue_leaf(cert_key, "-days 10");
  const std::string chain = read_text(dir_.path() / "other.key") + read_text(leaf) + read_text(dir_.path() / "ca.pem");
  auto active = await(lc::attach_certificate_and_activate(*store, pending->id, cert_key, chain, "acme_certificate_pem"));
  ASSERT_TRUE(active) << active.error().report();
  EXPECT_EQ(active->state, cs::CredentialState::Active);
  EXPECT_TRUE(active->activated_at);
  EXPECT_EQ(active->enrollment_metadata.at("acme_certificate_pem"), chain);
  EXPECT_EQ(active->enrollment_metadata.at("acme_directory_url"), "https://acme.example/dir");
  ASSERT_EQ(active->cert_refs.size(), 1u);
  const auto& ref = active->cert_refs[0];
  const auto* thumb = std::get_if<0>(&ref.cert_id);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->algorithm, "sha256");
  const std::string fingerprint = capture("openssl x509 -noout -fingerprint -sha256 -in " + leaf.string());
  EXPECT_EQ(thumb->digest, lower_hex_without_colons(value_after(fingerprint, "=")));
  EXPECT_EQ(qnl_wire::hex_encode(ref.digest.digest), thumb->digest);
  EXPECT_EQ(ref.key_id, cert_key);
  const std::string dates = capture("openssl x509 -noout -dates -in " + leaf.string());
  EXPECT_EQ(qnl_wire::format_rfc3339(ref.issued_at), openssl_date_as_rfc3339(value_after(dates, "notBefore=")));
  EXPECT_EQ(qnl_wire::format_rfc3339(ref.expires_at), openssl_date_as_rfc3339(value_after(dates, "notAfter=")));

  // What was stored reads back the same.
  auto read = await(lc::get_device_credential(*store, pending->id));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, *active);
}

TEST_F(DeviceCredstoreTest, RefusesAChainThatIsNotForTheCredentialsKeyOrHasNoCertificate) {
  auto store = open_store();
  const std::string cert_key = new_key();
  const std::string stranger = new_key("stranger");
  auto pending = await(lc::create_pending_scep_device_credential(*store, kDevice, cert_key, {}));
  ASSERT_TRUE(pending) << pending.error().report();
  const std::string foreign_leaf = read_text(issue_leaf(stranger));
  auto before = await(lc::get_device_credential(*store, pending->id));
  ASSERT_TRUE(before);

  struct Case {
    std::string pem;
    std::string error;
  } cases[] = {
      {foreign_leaf, "certificate does not match the credential's key"},
      {read_text(dir_.path() / "other.key"), "no certificates found in PEM chain"},
      {"", "no certificates found in PEM chain"},
      {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", "parse certificate PEM"},
      {"-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n", "parse X.509 certificate from DER"},
  };
  for (const auto& c : cases) {
    auto refused = await(lc::attach_certificate_and_activate(*store, pending->id, cert_key, c.pem, "scep_certificate_pem"));
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
    auto unchanged = await(lc::get_device_credential(*store, pending->id));
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, *before) << c.error;
  }
}

TEST_F(DeviceCredstoreTest, ResumesAnActivationThatStoppedAfterTheAttach) {
  auto store = open_store();
  const std::string cert_key = new_key();
  auto pending = await(lc::create_pending_scep_device_credential(*store, kDevice, cert_key, {{"scep_ca_url", "u"}}));
  ASSERT_TRUE(pending);
  const std::string pem = read_text(issue_leaf(cert_key));

  // Nothing to resume on a pending credential without a certificate: none and no write.
  auto nothing = await(lc::resume_device_credential_activation(*store, pending->id, pem, "scep_certificate_pem"));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  // The run stops between the attach and the activation.
  cs::CertificateReference ref;
  ref.cert_id = cs::CertificateId{std::in_place_index<2>, std::string("opaque")};
  ref.key_id = cert_key;
  ASSERT_TRUE(await(store->attach_certificate(pending->id, ref)));

  auto resumed = await(lc::resume_device_credential_activation(*store, pending->id, pem, "scep_certificate_pem"));
  ASSERT_TRUE(resumed) << resumed.error().report();
  ASSERT_TRUE(*resumed);
  EXPECT_EQ((*resumed)->state, cs::CredentialState::Active);
  EXPECT_EQ((*resumed)->enrollment_metadata.at("scep_certificate_pem"), pem);
  auto stored = await(lc::get_device_credential(*store, pending->id));
  EXPECT_EQ(**resumed, *stored);

  // Active now: nothing to resume; a repeated attach skips the attachment and fails to activate.
  auto again = await(lc::resume_device_credential_activation(*store, pending->id, "other", "scep_certificate_pem"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto attach = await(lc::attach_certificate_and_activate(*store, pending->id, cert_key, pem, "scep_certificate_pem"));
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().alternate(), "activate device credential: credential " + cs::to_string(pending->id) +
                                            " is in state 'active', can only activate from 'pending'");
}

TEST_F(DeviceCredstoreTest, ResumeKeepsAPemEntryThatIsAlreadyThere) {
  auto store = open_store();
  const std::string cert_key = new_key();
  auto pending = await(lc::create_pending_scep_device_credential(*store, kDevice, cert_key, {{"scep_certificate_pem", "kept"}}));
  ASSERT_TRUE(pending);
  cs::CertificateReference ref;
  ref.cert_id = cs::CertificateId{std::in_place_index<2>, std::string("opaque")};
  ref.key_id = cert_key;
  ASSERT_TRUE(await(store->attach_certificate(pending->id, ref)));
  auto resumed = await(lc::resume_device_credential_activation(*store, pending->id, "", "scep_certificate_pem"));
  ASSERT_TRUE(resumed && *resumed);
  EXPECT_EQ((*resumed)->enrollment_metadata.at("scep_certificate_pem"), "kept");
  EXPECT_EQ((*resumed)->state, cs::CredentialState::Active);
}

TEST_F(DeviceCredstoreTest, FindsTheFirstCredentialOfTheProtocolAndStateAndSkipsLostRecords) {
  auto store = open_store();
  auto none = await(lc::find_active_device_credential(*store, kDevice, "acme"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto activate = [&](cs::Credential c) {
    cs::CertificateReference ref;
    ref.cert_id = cs::CertificateId{std::in_place_index<2>, std::string("x")};
    ref.key_id = c.key_refs[0].key_id;
    EXPECT_TRUE(await(store->attach_certificate(c.id, ref)));
    EXPECT_TRUE(await(store->activate(c.id)));
  };
  auto lost = await(lc::create_pending_scep_device_credential(*store, kDevice, new_key(), {}));
  auto scep = await(lc::create_pending_scep_device_credential(*store, kDevice, new_key(), {}));
  auto acme = await(lc::create_pending_device_credential(*store, kDevice, new_key(), new_key(), {}));
  auto acme_pending = await(lc::create_pending_device_credential(*store, kDevice, new_key(), new_key(), {}));
  auto elsewhere = await(lc::create_pending_scep_device_credential(*store, kOtherDevice, new_key(), {}));
  ASSERT_TRUE(lost && scep && acme && acme_pending && elsewhere);
  activate(*lost);
  activate(*scep);
  activate(*acme);
  // The first record goes missing behind its index entry.
  ASSERT_TRUE(await(store->storage()->remove("cred." + cs::to_string(lost->id))));

  auto found_acme = await(lc::find_active_device_credential(*store, kDevice, "acme"));
  auto found_scep = await(lc::find_active_device_credential(*store, kDevice, "scep"));
  auto pending_acme = await(lc::find_pending_device_credential(*store, kDevice, "acme"));
  auto pending_scep = await(lc::find_pending_device_credential(*store, kDevice, "scep"));
  ASSERT_TRUE(found_acme && *found_acme && found_scep && *found_scep && pending_acme && *pending_acme && pending_scep);
  EXPECT_EQ((*found_acme)->id, acme->id);
  EXPECT_EQ((*found_scep)->id, scep->id);
  EXPECT_EQ((*pending_acme)->id, acme_pending->id);
  EXPECT_FALSE(*pending_scep);
  auto all = await(lc::list_device_credentials(*store, kDevice));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, scep->id);
}

TEST_F(DeviceCredstoreTest, CreationWithAnUnknownKeyWritesNothing) {
  auto store = open_store();
  auto refused = await(lc::create_pending_device_credential(*store, kDevice, new_key(), "aws-lc://key?v=1&id=00ff", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "create pending device credential");
  auto all = await(lc::list_device_credentials(*store, kDevice));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(DeviceCredstoreTest, MetadataMergesRaiseTheVersionAndTheSyncTokenIsNotStoredInTheClear) {
  auto store = open_store();
  auto made = await(lc::create_pending_device_credential(*store, kDevice, new_key(), new_key(), {{"a", "0"}, {"b", "2"}}));
  ASSERT_TRUE(made);
  auto merged = await(lc::update_enrollment_metadata(*store, made->id, {{"a", "1"}}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->enrollment_metadata, (cs::TextMap{{"a", "1"}, {"b", "2"}}));
  auto same = await(lc::update_enrollment_metadata(*store, made->id, {}));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->version, merged->version + 1);

  const std::string token = "sync-token-5e3c7a9b1d";
  ASSERT_TRUE(await(lc::update_enrollment_metadata(*store, made->id, {{"acme_sync_token", token}})));
  auto read = await(lc::get_device_credential(*store, made->id));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->enrollment_metadata.at("acme_sync_token"), token);
  store.reset();
  int status = 0;
  const std::string count = capture("cat " + store_file().string() + "* 2>/dev/null | grep -c " + token, &status);
  EXPECT_EQ(count, "0\n");
  struct stat st {};
  ASSERT_EQ(::stat(store_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened again with another user's master key, nothing can be read.
  auto other = await(lc::open_device_credstore_at(store_file(), keys_, digests_, dir_.path() / "other-master.key"));
  ASSERT_TRUE(other);
  auto unreadable = await(lc::get_device_credential(**other, made->id));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "get device credential");
}

TEST_F(DeviceCredstoreTest, DeletionWithKeysRemovesTheRecordAndItsProviderKeys) {
  auto store = open_store();
  const std::string cert_key = new_key();
  auto made = await(lc::create_pending_scep_device_credential(*store, kDevice, cert_key, {}));
  ASSERT_TRUE(made);
  ASSERT_TRUE(await(lc::delete_device_credential_and_keys(*store, *made, "stale: CA cert changed")));
  EXPECT_FALSE(await(keys_->get_key(cert_key)));
  auto gone = await(lc::get_device_credential(*store, made->id));
  ASSERT_FALSE(gone);
  auto again = await(lc::delete_device_credential(*store, made->id, "again"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "delete device credential");
}

TEST_F(DeviceCredstoreTest, AnEnrollmentWaitsForTheLockAnotherProcessHolds) {
  auto store = open_store();
  std::filesystem::path lock_file = store->file();
  lock_file += ".lock";
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_EX);
    (void)!::write(locked[1], "L", 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(locked[0], &c, 1), 1);
  auto taken = std::async(std::launch::async, [&] { return await(lc::lock_device_enrollment(*store)); });
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  (void)!::write(release[1], "R", 1);
  auto lock = taken.get();
  ASSERT_TRUE(lock) << lock.error().report();
  ::waitpid(child, nullptr, 0);
  // Within the process the lock is shared: the methods an enrollment driver calls take it again.
  auto again = await(lc::lock_device_enrollment(*store));
  EXPECT_TRUE(again);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
}

TEST(CertificateTimeTest, ConvertsBothTimeFormsAndNamesTheirFailures) {
  struct Case {
    std::uint8_t tag;
    std::string text;
    std::string expected;  // RFC 3339, or the failure's outer text
  } cases[] = {
      {0x17, "491231235959Z", "2049-12-31T23:59:59Z"},
      {0x17, "500101000000Z", "1950-01-01T00:00:00Z"},
      {0x17, "000229120000Z", "2000-02-29T12:00:00Z"},
      {0x18, "20500101000000Z", "2050-01-01T00:00:00Z"},
      {0x18, "19991231235959ZZ", "1999-12-31T23:59:59Z"},
      {0x17, "010229000000Z", "parse UTCTime"},
      {0x17, "4912312359Z", "parse UTCTime"},
      {0x17, "491231235959+0100", "parse UTCTime"},
      {0x18, "205001010000000Z", "parse GeneralizedTime"},
      {0x18, "2050010100000aZ", "parse GeneralizedTime"},
      {0x17, "\xff\xfe", "UTCTime not UTF-8"},
  };
  for (const auto& c : cases) {
    foundation::Bytes element{c.tag, static_cast<std::uint8_t>(c.text.size())};
    element.insert(element.end(), c.text.begin(), c.text.end());
    auto t = lc::asn1_time_to_datetime(element);
    const std::string got = t ? qnl_wire::format_rfc3339(*t) : t.error().message();
    EXPECT_EQ(got, c.expected) << c.text;
  }
  auto other = lc::asn1_time_to_datetime(foundation::Bytes{0x04, 0x00});
  EXPECT_FALSE(other);
}

}  // namespace
