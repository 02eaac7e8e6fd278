#include "file_queries.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/config_file.hpp"
#include "qnl_hostinfo/file_glob.hpp"
#include "qnl_hostinfo/file_info.hpp"
#include "qnl_posture/expand_path.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_posture::detail {

namespace log = proxy_utils::log;
namespace hi = qnl_hostinfo;
namespace win32 = qnl_platform::win32;

namespace {

constexpr std::string_view kTarget = "qnl_posture::source";

pe::FileIntegrity missing_record(std::filesystem::path path) {
  pe::FileIntegrity r;
  r.path = std::move(path);
  return r;
}

// The matches of a pattern that are not folders (a path whose facts cannot be read counts as no
// folder), walked on the blocking pool.
qnl_runtime::Task<std::vector<std::string>> files_matching(std::shared_ptr<qnl_platform::Machine> machine,
                                                           hi::FileGlob glob) {
  auto job = [machine, glob] {
    std::vector<std::string> out;
    for (auto& path : glob.matches(machine->files())) {
      qnl_platform::FileDetails d;
      bool folder = machine->files().file_details(path, &d) == win32::kSuccess &&
                    (d.attributes & qnl_platform::FileDetails::kDirectory);
      if (!folder) out.push_back(std::move(path));
    }
    return out;
  };
  auto task = qnl_runtime::spawn_blocking(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace

qnl_runtime::Task<std::expected<HostData, HostQueryError>> file_info_query(
    std::shared_ptr<qnl_platform::Machine> machine, SecurityQuery::FileInfo q,
    std::shared_ptr<const hi::StreamDigests> digests) {
  auto one = [](std::shared_ptr<qnl_platform::Machine> m, std::filesystem::path path, SecurityQuery::FileInfo q,
                std::shared_ptr<const hi::StreamDigests> d) -> qnl_runtime::Task<std::optional<pe::FileIntegrity>> {
    auto task = hi::collect_file_info(m, path, q.hash_algorithms, q.include_ima_xattr, q.verify_signature, d);
    auto r = co_await std::move(task);
    if (r) co_return std::move(*r);
    TLOG_WARN(kTarget, "Failed to collect file info for " + path.string() + ": " + r.error().message());
    co_return std::nullopt;
  };
  HostData::FileInfo out;
  if (const auto* p = std::get_if<FileTarget::Path>(&q.target)) {
    auto task = one(machine, p->path, q, digests);
    auto r = co_await std::move(task);
    out.files.push_back(r ? std::move(*r) : missing_record(p->path));
    co_return HostData(std::move(out));
  }
  const std::string pattern = std::get<FileTarget::Glob>(q.target).pattern;
  TLOG_DEBUG(kTarget, "Expanding glob pattern: " + pattern);
  auto glob = hi::FileGlob::parse(pattern);
  if (!glob)
    co_return std::unexpected(
        HostQueryError::with_text(HostQueryError::Kind::Internal, "Invalid glob pattern '" + pattern + "': " + glob.error()));
  auto walk = files_matching(machine, std::move(*glob));
  auto paths = co_await std::move(walk);
  std::uint64_t count = 0;
  for (const auto& path : paths) {
    TLOG_TRACE(kTarget, "Processing glob match: " + path);
    auto task = one(machine, path, q, digests);
    auto r = co_await std::move(task);
    if (r) ++count;
    out.files.push_back(r ? std::move(*r) : missing_record(path));
  }
  if (count == 0) TLOG_TRACE(kTarget, "Glob pattern '" + pattern + "' matched no files");
  TLOG_INFO(kTarget, "Collected file-info for " + std::to_string(count) + " files from glob pattern");
  co_return HostData(std::move(out));
}

qnl_runtime::Task<HostData> file_contents_query(std::shared_ptr<qnl_platform::Machine> machine,
                                                SecurityQuery::FileContents q,
                                                std::shared_ptr<const hi::StreamDigests> digests) {
  std::filesystem::path path = expand_path(q.path.string());
  auto task = hi::collect_file_contents(machine, path, q.limit_bytes, q.offset, digests);
  auto r = co_await std::move(task);
  if (r) co_return HostData(HostData::FileContents{std::move(*r)});
  TLOG_WARN(kTarget, "FileContents collection failed", log::error(r.error().message()), log::field("path", path.string()));
  pe::FileContents failed;
  failed.path = path;
  failed.offset = q.offset;
  failed.content_hash = hi::zero_content_hash();
  failed.collected_at = qnl_wire::utc_now();
  co_return HostData(HostData::FileContents{std::move(failed)});
}

qnl_runtime::Task<HostData> file_info_and_contents_query(std::shared_ptr<qnl_platform::Machine> machine,
                                                         SecurityQuery::FileInfoAndContents q,
                                                         std::shared_ptr<const hi::StreamDigests> digests) {
  std::vector<std::string> paths;
  if (const auto* p = std::get_if<FileTarget::Path>(&q.target)) {
    paths.push_back(expand_path(p->path.string()));
  } else {
    std::string pattern = expand_path(std::get<FileTarget::Glob>(q.target).pattern);
    auto glob = hi::FileGlob::parse(pattern);
    if (glob) {
      auto walk = files_matching(machine, std::move(*glob));
      paths = co_await std::move(walk);
    } else {
      TLOG_WARN(kTarget, "Invalid glob pattern", log::error(glob.error()), log::field("pattern", pattern));
    }
  }
  HostData::FileInfoAndContents out;
  for (const auto& path : paths) {
    auto task = hi::collect_file_info_and_contents(machine, path, q.hash_algorithms, q.verify_signature, q.limit_bytes,
                                                   q.offset, digests);
    auto r = co_await std::move(task);
    if (!r) {
      TLOG_WARN(kTarget, "FileInfoAndContents collection failed", log::error(r.error().message()),
                log::field("path", path));
      continue;
    }
    out.lists.first.push_back(std::move(r->first));
    out.lists.second.push_back(std::move(r->second));
  }
  co_return HostData(std::move(out));
}

qnl_runtime::Task<HostData> conf_query(std::shared_ptr<qnl_platform::Machine> machine, SecurityQuery::ConfQuery q) {
  std::string path = q.path.string();
  auto task = hi::query_config_file(machine, path, q.key, q.fmt);
  auto r = co_await std::move(task);
  if (!r) {
    TLOG_WARN(kTarget, q.op == ConfOp::Get ? "Config query failed" : "Config exists query failed",
              log::error(r.error().alternate()), log::field("path", path), log::field("key", q.key));
    co_return HostData(HostData::ConfQuery{std::nullopt});
  }
  pe::ConfQueryResult result;
  result.path = q.path;
  result.key = q.key;
  result.format = hi::resolve_conf_format(q.fmt, path);
  result.exists = r->has_value();
  if (q.op == ConfOp::Get) result.value = std::move(*r);
  result.collected_at = qnl_wire::utc_now();
  co_return HostData(HostData::ConfQuery{std::move(result)});
}

}  // namespace qnl_posture::detail
