#pragma once
// The per-user master key file that seals private keys and stored values (32 bytes, 0600).

#include <expected>
#include <filesystem>
#include <string_view>

#include "foundation/der.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_error/error.hpp"

namespace qnl_aws_lc_prov::detail {

// The key in `path`; "cannot open master key ..." or "master key ... is damaged (wrong length)".
qnl_error::Result<foundation::SecretBytes> read_master_key(const std::filesystem::path& path);
// The same, making the key (32 random bytes, folders 0700) when there is none.
qnl_error::Result<foundation::SecretBytes> load_or_create_master_key(const std::filesystem::path& path);

// AES-256-GCM under `key`: `magic`, a fresh 12-byte nonce, the ciphertext and the 16-byte tag; the
// magic and then `context` are authenticated. Fails with "random generator failed" or
// "encryption failed".
qnl_error::Result<foundation::Bytes> gcm_seal(const foundation::SecretBytes& key, std::string_view magic,
                                              std::string_view context, foundation::ByteView plain);
enum class GcmOpenFailure { NotSealed, Truncated, Rejected };
std::expected<foundation::SecretBytes, GcmOpenFailure> gcm_open(const foundation::SecretBytes& key,
                                                                std::string_view magic, std::string_view context,
                                                                foundation::ByteView sealed);
// Whether `stored` starts with `magic`.
bool has_magic(foundation::ByteView stored, std::string_view magic);

}  // namespace qnl_aws_lc_prov::detail
