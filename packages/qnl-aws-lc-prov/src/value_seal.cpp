#include "qnl_aws_lc_prov/value_seal.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "master_key.hpp"

namespace qnl_aws_lc_prov {

namespace {

constexpr std::string_view kMagic = "QNLSEAL2";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool add_aad(EVP_CIPHER_CTX* ctx, std::string_view magic, std::string_view context, bool encrypt) {
  int len = 0;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  return update(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(magic.data()),
                static_cast<int>(magic.size())) == 1 &&
         (context.empty() || update(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(context.data()),
                                    static_cast<int>(context.size())) == 1);
}

}  // namespace

namespace detail {

bool has_magic(foundation::ByteView stored, std::string_view magic) {
  return stored.size() >= magic.size() && std::memcmp(stored.data(), magic.data(), magic.size()) == 0;
}

qnl_error::Result<foundation::Bytes> gcm_seal(const foundation::SecretBytes& key, std::string_view magic,
                                              std::string_view context, foundation::ByteView plain) {
  foundation::Bytes out(magic.begin(), magic.end());
  out.resize(magic.size() + kNonceSize);
  if (RAND_bytes(out.data() + magic.size(), kNonceSize) != 1) return qnl_error::fail("random generator failed");
  const std::size_t body = out.size();
  out.resize(body + plain.size() + kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data() + magic.size()) == 1 &&
            add_aad(ctx.get(), magic, context, true) &&
            EVP_EncryptUpdate(ctx.get(), out.data() + body, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), out.data() + body + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + body + plain.size()) == 1;
  if (!ok) return qnl_error::fail("encryption failed");
  return out;
}

std::expected<foundation::SecretBytes, GcmOpenFailure> gcm_open(const foundation::SecretBytes& key,
                                                                std::string_view magic, std::string_view context,
                                                                foundation::ByteView sealed) {
  if (!has_magic(sealed, magic)) return std::unexpected(GcmOpenFailure::NotSealed);
  if (sealed.size() < magic.size() + kNonceSize + kTagSize) return std::unexpected(GcmOpenFailure::Truncated);
  const std::uint8_t* nonce = sealed.data() + magic.size();
  const std::uint8_t* body = nonce + kNonceSize;
  const std::size_t body_len = sealed.size() - magic.size() - kNonceSize - kTagSize;
  foundation::Bytes tag(body + body_len, body + body_len + kTagSize);
  foundation::SecretBytes out(body_len + 16);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            add_aad(ctx.get(), magic, context, false) &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) == 1;
  if (!ok) return std::unexpected(GcmOpenFailure::Rejected);
  out.truncate(static_cast<std::size_t>(len + fin));
  return out;
}

}  // namespace detail

qnl_error::Result<std::shared_ptr<const ValueSealer>> ValueSealer::open(const std::filesystem::path& key_file) {
  auto key = detail::load_or_create_master_key(key_file);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::make_shared<const ValueSealer>(std::move(*key));
}

qnl_error::Result<foundation::Bytes> ValueSealer::seal(foundation::ByteView plain, std::string_view context) const {
  auto sealed = detail::gcm_seal(key_, kMagic, context, plain);
  if (!sealed) return qnl_error::fail("seal value: " + sealed.error().message());
  return sealed;
}

qnl_error::Result<foundation::SecretBytes> ValueSealer::open(foundation::ByteView sealed, std::string_view context) const {
  auto opened = detail::gcm_open(key_, kMagic, context, sealed);
  if (opened) return std::move(*opened);
  switch (opened.error()) {
    case detail::GcmOpenFailure::NotSealed:
      return qnl_error::fail("value is not sealed");
    case detail::GcmOpenFailure::Truncated:
      return qnl_error::fail("sealed value is truncated");
    case detail::GcmOpenFailure::Rejected:
      break;
  }
  return qnl_error::fail("sealed value cannot be opened with this user's master key");
}

}  // namespace qnl_aws_lc_prov
