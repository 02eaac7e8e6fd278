#include "qnl_hostinfo/file_info.hpp"

#include <algorithm>

#include "blocking.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/authenticode.hpp"
#include "qnl_hostinfo/binary_image.hpp"
#include "qnl_hostinfo/file_metadata.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace win32 = qnl_platform::win32;
namespace log = proxy_utils::log;
using foundation::DigestAlgorithm;
using qnl_platform::FileDetails;

namespace {

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}
HostCollectorError task_failed() { return io_error(std::string("background task failed")); }

bool not_found(win32::Status rc) { return rc == win32::kFileNotFound || rc == win32::kPathNotFound; }

bool regular_file(const FileDetails& d) {
  bool link = (d.attributes & FileDetails::kReparsePoint) && (d.reparse_tag & FileDetails::kNameSurrogate);
  return !link && !(d.attributes & (FileDetails::kDirectory | FileDetails::kDevice));
}

// Keeps the first or the last `limit` bytes of what passes, in bounded memory.
class ContentKeeper {
 public:
  ContentKeeper(std::uint64_t limit, pe::ContentOffset offset) : limit_(limit), tail_(offset == pe::ContentOffset::Tail) {}
  void operator()(foundation::ByteView piece) {
    if (limit_ == 0) return;
    if (!tail_) {
      auto room = limit_ - std::min<std::uint64_t>(limit_, kept_.size());
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
      kept_.insert(kept_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      return;
    }
    kept_.insert(kept_.end(), piece.begin(), piece.end());
    // Drop the surplus once it is as large as what is kept, so each byte moves a bounded number of times.
    if (kept_.size() > limit_ && kept_.size() - limit_ >= std::max<std::uint64_t>(limit_, kFileChunkBytes))
      kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(limit_));
  }
  std::vector<std::uint8_t> take() && {
    if (kept_.size() > limit_) kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(limit_));
    return std::move(kept_);
  }

 private:
  std::uint64_t limit_;
  bool tail_;
  std::vector<std::uint8_t> kept_;
};

pe::FileContents contents_record(const std::filesystem::path& path, pe::ContentOffset offset, qnl_wire::UtcTimestamp at) {
  pe::FileContents c;
  c.path = path;
  c.offset = offset;
  c.content_hash = zero_content_hash();
  c.collected_at = at;
  return c;
}

// The digests and the kept contents of one read of a whole file.
struct ReadResult {
  win32::Status open_status = win32::kSuccess;  // the open failed with this code
  std::optional<StreamedFile> streamed;
  std::optional<StreamFailure> failure;
  std::vector<std::uint8_t> kept;
  FileDetails details;
  win32::Status details_status = win32::kSuccess;
};

ReadResult read_whole(qnl_platform::Files& files, const std::filesystem::path& path,
                      const std::vector<DigestAlgorithm>& algorithms, const StreamDigests& digests,
                      std::optional<std::pair<std::uint64_t, pe::ContentOffset>> keep, bool with_details) {
  ReadResult r;
  std::unique_ptr<qnl_platform::FileReader> reader;
  r.open_status = files.open_file(path.string(), &reader);
  if (r.open_status != win32::kSuccess) return r;
  if (with_details) r.details_status = files.file_details(path.string(), &r.details);
  std::optional<ContentKeeper> keeper;
  if (keep) keeper.emplace(keep->first, keep->second);
  auto observer = [&](foundation::ByteView piece) {
    if (keeper) (*keeper)(piece);
  };
  auto s = stream_file(*reader, algorithms, digests, observer);
  if (s) {
    r.streamed = std::move(*s);
  } else {
    r.failure = std::move(s.error());
  }
  if (keeper) r.kept = std::move(*keeper).take();
  return r;
}

template <class F>
qnl_runtime::Task<std::optional<std::invoke_result_t<F>>> blocking(F fn) {
  std::string why;
  auto task = detail::run_blocking(std::move(fn), &why);
  co_return co_await std::move(task);
}

}  // namespace

pe::DigestEntry zero_content_hash() { return pe::DigestEntry{DigestAlgorithm::Sha256, qnl_wire::Bytes(32, 0)}; }

qnl_runtime::Task<std::expected<pe::FileIntegrity, HostCollectorError>> collect_file_info(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
    std::vector<DigestAlgorithm> hash_algorithms, bool /*include_ima_xattr*/, bool verify_signature,
    std::shared_ptr<const StreamDigests> digests) {
  pe::FileIntegrity out;
  out.path = path;
  auto details_job = [machine, path] {
    FileDetails d;
    auto rc = machine->files().file_details(path.string(), &d);
    return std::pair{rc, d};
  };
  auto details_task = blocking(std::move(details_job));
  auto details = co_await std::move(details_task);
  if (!details) co_return std::unexpected(task_failed());
  auto [rc, d] = *details;
  if (not_found(rc)) co_return out;
  if (rc != win32::kSuccess) co_return std::unexpected(io_error(rc));

  std::optional<pe::CodeSignature> signature;
  if (verify_signature) {
    auto check = verify_authenticode(machine, path);
    auto sig = co_await std::move(check);
    if (sig) signature = std::move(*sig);
  }
  auto metadata = file_metadata_from(d, std::move(signature));
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));
  out.exists = true;
  out.metadata = std::move(*metadata);
  if (!regular_file(d)) co_return out;

  if (!hash_algorithms.empty()) {
    auto read_job = [machine, path, hash_algorithms, digests] {
      return read_whole(machine->files(), path, hash_algorithms, *digests, std::nullopt, false);
    };
    auto read_task = blocking(std::move(read_job));
    auto read = co_await std::move(read_task);
    if (!read) co_return std::unexpected(task_failed());
    if (read->open_status != win32::kSuccess) co_return std::unexpected(io_error(read->open_status));
    if (read->failure && read->failure->kind == StreamFailure::Kind::Read)
      co_return std::unexpected(io_error(read->failure->status));
    if (read->failure)
      co_return std::unexpected(platform("Failed to compute " + std::string(foundation::debug_name(read->failure->algorithm)) +
                                         " hash: " + read->failure->provider_text));
    for (auto& v : read->streamed->digests) out.digests.push_back(pe::DigestEntry{v.algorithm, std::move(v.bytes)});
  }
  auto detect = detect_binary_format(machine, path);
  auto format = co_await std::move(detect);
  if (format) out.binary_metadata = std::move(*format);
  co_return out;
}

qnl_runtime::Task<std::expected<pe::FileContents, HostCollectorError>> collect_file_contents(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path, std::uint64_t limit_bytes,
    pe::ContentOffset offset, std::shared_ptr<const StreamDigests> digests) {
  auto record = contents_record(path, offset, qnl_wire::utc_now());
  auto job = [machine, path, limit_bytes, offset, digests] {
    std::vector<DigestAlgorithm> sha256{DigestAlgorithm::Sha256};
    return read_whole(machine->files(), path, sha256, *digests, std::pair{limit_bytes, offset}, false);
  };
  auto task = blocking(std::move(job));
  auto read = co_await std::move(task);
  if (!read) co_return std::unexpected(task_failed());
  if (not_found(read->open_status)) co_return record;
  if (read->open_status == win32::kAccessDenied) {
    TLOG_WARN("qnl_hostinfo::file_contents", "Permission denied reading file for content collection",
              log::error(win32::system_error_text(read->open_status)), log::field("path", path.string()));
    record.exists = true;
    record.error = pe::FileContentsError::PermissionDenied;
    co_return record;
  }
  if (read->open_status != win32::kSuccess) co_return std::unexpected(io_error(read->open_status));
  if (read->failure && read->failure->kind == StreamFailure::Kind::Read)
    co_return std::unexpected(io_error(read->failure->status));
  if (read->failure) co_return std::unexpected(platform("SHA-256 digest failed: " + read->failure->provider_text));
  record.exists = true;
  record.file_size = read->streamed->size;
  record.truncated = record.file_size > limit_bytes;
  record.bytes = std::move(read->kept);
  auto& d = read->streamed->digests.front();
  record.content_hash = pe::DigestEntry{d.algorithm, std::move(d.bytes)};
  co_return record;
}

qnl_runtime::Task<std::expected<std::pair<pe::FileIntegrity, pe::FileContents>, HostCollectorError>>
collect_file_info_and_contents(std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
                               std::vector<DigestAlgorithm> hash_algorithms, bool verify_signature,
                               std::uint64_t limit_bytes, pe::ContentOffset offset,
                               std::shared_ptr<const StreamDigests> digests) {
  auto contents = contents_record(path, offset, qnl_wire::utc_now());
  pe::FileIntegrity info;
  info.path = path;
  std::vector<DigestAlgorithm> algorithms = hash_algorithms;
  if (std::find(algorithms.begin(), algorithms.end(), DigestAlgorithm::Sha256) == algorithms.end())
    algorithms.push_back(DigestAlgorithm::Sha256);
  auto job = [machine, path, algorithms, limit_bytes, offset, digests] {
    return read_whole(machine->files(), path, algorithms, *digests, std::pair{limit_bytes, offset}, true);
  };
  auto task = blocking(std::move(job));
  auto read = co_await std::move(task);
  if (!read) co_return std::unexpected(task_failed());
  if (not_found(read->open_status)) co_return std::pair{std::move(info), std::move(contents)};
  if (read->open_status == win32::kAccessDenied) {
    TLOG_WARN("qnl_hostinfo::file_info", "Permission denied reading file for combined collection",
              log::error(win32::system_error_text(read->open_status)), log::field("path", path.string()));
    info.exists = true;
    contents.exists = true;
    contents.error = pe::FileContentsError::PermissionDenied;
    co_return std::pair{std::move(info), std::move(contents)};
  }
  if (read->open_status != win32::kSuccess) co_return std::unexpected(io_error(read->open_status));
  if (read->failure && read->failure->kind == StreamFailure::Kind::Read)
    co_return std::unexpected(io_error(read->failure->status));
  if (read->details_status != win32::kSuccess) co_return std::unexpected(io_error(read->details_status));

  std::optional<pe::CodeSignature> signature;
  if (verify_signature) {
    auto check = verify_authenticode(machine, path);
    auto sig = co_await std::move(check);
    if (sig) signature = std::move(*sig);
  }
  auto metadata = file_metadata_from(read->details, std::move(signature));
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));
  if (read->failure) co_return std::unexpected(platform("SHA-256 digest failed: " + read->failure->provider_text));

  bool hashed = false;
  for (auto& v : read->streamed->digests) {
    if (v.algorithm == DigestAlgorithm::Sha256 && !hashed) {
      contents.content_hash = pe::DigestEntry{v.algorithm, v.bytes};
      hashed = true;
    }
    if (std::find(hash_algorithms.begin(), hash_algorithms.end(), v.algorithm) != hash_algorithms.end())
      info.digests.push_back(pe::DigestEntry{v.algorithm, std::move(v.bytes)});
  }
  auto detect = detect_binary_format(machine, path);
  auto format = co_await std::move(detect);
  if (format) info.binary_metadata = std::move(*format);
  info.exists = true;
  info.metadata = std::move(*metadata);
  contents.exists = true;
  contents.file_size = read->streamed->size;
  contents.truncated = contents.file_size > limit_bytes;
  contents.bytes = std::move(read->kept);
  co_return std::pair{std::move(info), std::move(contents)};
}

}  // namespace qnl_hostinfo
