#include "qnl_aws_lc_prov/key_record.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "qnl_net/url.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_platform/private_files.hpp"
#include "qnl_wire/record.hpp"
#include "foundation/crypto_vocabulary_wire.hpp"
#include "foundation/key_record_state_wire.hpp"
#include "master_key.hpp"

namespace qnl_aws_lc_prov {
namespace {
struct KeyTombstone {
  qnl_wire::UtcTimestamp deleted_at;
};
}  // namespace
}  // namespace qnl_aws_lc_prov

template <>
inline constexpr auto qnl_wire::schema<qnl_aws_lc_prov::AwsKeyRecord> = qnl_wire::record<qnl_aws_lc_prov::AwsKeyRecord>(
    "AwsKeyRecord", qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::version>("version"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::created_at>("created_at"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::state>("state"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::key_type>("key_type"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::signing_algorithm>("signing_algorithm"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::key_usage_policy>("key_usage_policy"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::pub_spki_b64>("pub_spki_b64"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::priv_b64>("priv_b64"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::salt_b64>("salt_b64"),
    qnl_wire::field<&qnl_aws_lc_prov::AwsKeyRecord::metadata>("metadata").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_aws_lc_prov::KeyTombstone> = qnl_wire::record<qnl_aws_lc_prov::KeyTombstone>(
    "KeyTombstone", qnl_wire::field<&qnl_aws_lc_prov::KeyTombstone::deleted_at>("deleted_at"));

namespace qnl_aws_lc_prov {

using foundation::KeyProviderV1Error;
using qnl_wire::Bytes;

std::string aws_key_record_to_json(const AwsKeyRecord& record) { return qnl_wire::to_json(record); }

Bytes aws_key_record_to_vec(const AwsKeyRecord& record) {
  auto text = aws_key_record_to_json(record);
  return Bytes(text.begin(), text.end());
}

qnl_error::Result<AwsKeyRecord> parse_aws_key_record(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto r = qnl_wire::from_json<AwsKeyRecord>(text);
  if (!r) return qnl_error::fail(qnl_wire::to_string(r.error()));
  // A stored null reads as absent and is written back without the member.
  if (r->metadata && r->metadata->is_null()) r->metadata.reset();
  return std::move(*r);
}

Bytes key_tombstone_to_vec(qnl_wire::UtcTimestamp deleted_at) {
  auto text = qnl_wire::to_json(KeyTombstone{deleted_at});
  return Bytes(text.begin(), text.end());
}

std::string aws_lc_key_record_key(std::string_view id) { return std::string(kKeyRecordPrefix) += id; }
std::string aws_lc_certs_key(std::string_view id) { return std::string(kCertsPrefix) += id; }
std::string aws_lc_tombstone_key(std::string_view id) { return std::string(kTombstonePrefix) += id; }
std::string aws_lc_v2_key_record_key(std::string_view id) { return std::string(kV2KeyRecordPrefix) += id; }
std::string aws_lc_v2_tombstone_key(std::string_view id) { return std::string(kV2TombstonePrefix) += id; }

namespace {

bool is_hex_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// An unsigned 8-bit decimal with an optional leading '+' (which form decoding has already turned
// into a space when it was written bare).
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == ' ')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint8_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::expected<foundation::KeyId, KeyProviderV1Error> aws_lc_key_uri(std::string_view id) {
  if (!is_hex_id(id)) return std::unexpected(KeyProviderV1Error::unsupported_operation());
  auto query = qnl_net::form_urlencoded_serialize({{"v", "1"}, {"id", std::string(id)}});
  auto key_id = foundation::key_id_from_string("aws-lc://key?" + query);
  if (!key_id) return std::unexpected(KeyProviderV1Error::unsupported_operation());
  return std::move(*key_id);
}

std::expected<std::string, KeyProviderV1Error> parse_aws_lc_key_uri(std::string_view key_id) {
  auto fail = [] { return std::unexpected(KeyProviderV1Error::unsupported_operation()); };
  auto url = qnl_net::Url::parse(key_id);
  if (!url) return fail();
  if (url->scheme() != "aws-lc" || url->hostname() != "key") return fail();
  std::optional<std::uint8_t> version;
  bool version_seen = false;
  std::optional<std::string> id;
  for (auto& [name, value] : qnl_net::form_urlencoded_parse(url->query().value_or(""))) {
    if (name == "v") {
      version_seen = true;
      version = parse_u8(value);
    } else if (name == "id") {
      id = std::move(value);
    }
  }
  if (!version_seen || version != std::uint8_t{1}) return fail();
  if (!id || !is_hex_id(*id)) return fail();
  return std::move(*id);
}

// ---- sealing ----

namespace {

constexpr std::string_view kSealMagic = "QNLSEAL1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kMasterKeySize = 32;

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

namespace detail {

qnl_error::Result<foundation::SecretBytes> read_master_key(const std::filesystem::path& path) {
  auto opened = qnl_platform::open_private_file(path, O_RDONLY, false);
  if (!opened) return qnl_error::fail("cannot open master key " + path.string() + ": " + opened.error().message());
  int fd = *opened;
  foundation::SecretBytes key(kMasterKeySize + 1);
  std::size_t got = 0;
  while (got < key.size()) {
    auto n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != kMasterKeySize) return qnl_error::fail("master key " + path.string() + " is damaged (wrong length)");
  key.truncate(kMasterKeySize);
  return key;
}

// Reads the master key, making it first when there is none. A new key is written to a private
// temporary file and linked into place, so concurrent first uses agree on one key and a crash
// never leaves a half-written key behind.
qnl_error::Result<foundation::SecretBytes> load_or_create_master_key(const std::filesystem::path& path) {
  if (auto ec = qnl_platform::create_private_dirs(path.parent_path()); ec)
    return qnl_error::fail("cannot create key folder " + path.parent_path().string() + ": " + ec.message());
  if (::access(path.c_str(), F_OK) == 0) return read_master_key(path);
  foundation::SecretBytes key(kMasterKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return qnl_error::fail("random generator failed");
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return qnl_error::fail("cannot create master key: " + errno_text(errno));
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return qnl_error::fail("cannot write master key " + path.string());
  }
  int linked = ::link(tmp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return read_master_key(path);
    return qnl_error::fail("cannot create master key " + path.string() + ": " + errno_text(link_errno));
  }
  return key;
}

}  // namespace detail

namespace {

using detail::load_or_create_master_key;
using detail::read_master_key;

}  // namespace

std::optional<std::filesystem::path> default_master_key_path() {
  auto dir = qnl_platform::local_app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "qv-trust" / "keys" / "software-key-seal.key";
}

qnl_error::Result<Bytes> seal_private_key(std::span<const std::uint8_t> pkcs8, const std::filesystem::path& key_file) {
  auto key = load_or_create_master_key(key_file);
  if (!key) return std::unexpected(std::move(key.error()).context("seal private key"));
  auto sealed = detail::gcm_seal(*key, kSealMagic, {}, pkcs8);
  if (!sealed) return qnl_error::fail("seal private key: " + sealed.error().message());
  return sealed;
}

qnl_error::Result<foundation::SecretBytes> open_private_key(std::span<const std::uint8_t> stored,
                                                            const std::filesystem::path& key_file) {
  if (!detail::has_magic(stored, kSealMagic)) {
    const unsigned char* p = stored.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(stored.size()));
    if (!info || p != stored.data() + stored.size()) {
      PKCS8_PRIV_KEY_INFO_free(info);
      return qnl_error::fail("stored private key is neither sealed nor a PKCS#8 document");
    }
    PKCS8_PRIV_KEY_INFO_free(info);
    return foundation::SecretBytes(stored);
  }
  if (stored.size() < kSealMagic.size() + kNonceSize + kTagSize) return qnl_error::fail("sealed private key is truncated");
  auto key = read_master_key(key_file);
  if (!key) return std::unexpected(std::move(key.error()).context("open private key"));
  auto opened = detail::gcm_open(*key, kSealMagic, {}, stored);
  if (!opened) return qnl_error::fail("sealed private key cannot be opened with this user's master key");
  return std::move(*opened);
}

}  // namespace qnl_aws_lc_prov
