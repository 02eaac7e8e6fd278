#pragma once
// The integrity facts of files: existence, metadata, the Authenticode signature, digests and the
// executable format; the contents of one file trimmed to a limit with the digest of the whole; and
// both answers from one read. Files are read through the machine (the Linux host's files, or a
// recorded machine's fs/ folder), streamed in 64 KiB pieces so that memory stays bounded whatever
// the file's size:
//
//   auto info = co_await collect_file_info(machine, "/usr/bin/ls", {Sha256}, false, false, digests);
//   auto c = co_await collect_file_contents(machine, "/etc/hosts", 4096, ContentOffset::Tail, digests);
//
// A missing file is an answer (`exists` false), never a failure.

#include <expected>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// One path, used as given. Not found: `exists` false and nothing else. Other metadata failures:
// Io. With `verify_signature` the Authenticode record (whatever its status) goes into the
// metadata; a failed check leaves it out. No digests and no format for anything but a regular
// file. Digests in the order asked (duplicates kept); a provider failure is Platform "Failed to
// compute <Algorithm> hash: <provider text>". A format that cannot be told leaves
// `binary_metadata` absent. `include_ima_xattr` has no effect here.
qnl_runtime::Task<std::expected<pe::FileIntegrity, HostCollectorError>> collect_file_info(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
    std::vector<foundation::DigestAlgorithm> hash_algorithms, bool include_ima_xattr, bool verify_signature,
    std::shared_ptr<const StreamDigests> digests);

// The SHA-256 of 32 zero bytes that stands in `content_hash` when nothing was read.
pe::DigestEntry zero_content_hash();

// The contents of one file: the first (Head) or last (Tail) `limit_bytes` bytes, `truncated`
// when the file is longer, `file_size` and the SHA-256 of the whole file. Not found: `exists`
// false. Permission denied: WARN "Permission denied reading file for content collection"
// (qnl_hostinfo::file_contents) and `error` permission_denied. Any other failure is returned
// (the caller answers its own failure record); a digest failure reads "SHA-256 digest failed: ...".
qnl_runtime::Task<std::expected<pe::FileContents, HostCollectorError>> collect_file_contents(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path, std::uint64_t limit_bytes,
    pe::ContentOffset offset, std::shared_ptr<const StreamDigests> digests);

// Both records of one file from one read: SHA-256 is computed besides `hash_algorithms` (which
// alone fill the integrity record's digests) for the content hash. Not found: both records with
// `exists` false. Permission denied: WARN "Permission denied reading file for combined
// collection" (qnl_hostinfo::file_info), the integrity record bare with `exists` true and the
// contents record with `error` permission_denied. Any other failure (read, metadata, digest:
// "SHA-256 digest failed: ...") is returned and the file gives no records.
qnl_runtime::Task<std::expected<std::pair<pe::FileIntegrity, pe::FileContents>, HostCollectorError>>
collect_file_info_and_contents(std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
                               std::vector<foundation::DigestAlgorithm> hash_algorithms, bool verify_signature,
                               std::uint64_t limit_bytes, pe::ContentOffset offset,
                               std::shared_ptr<const StreamDigests> digests);

}  // namespace qnl_hostinfo
