#include "qnl_hostinfo/file_metadata.hpp"

namespace qnl_hostinfo {

namespace {
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
using qnl_platform::FileDetails;
}  // namespace

std::optional<std::uint64_t> unix_millis_of_file_time(std::uint64_t file_time) {
  if (file_time < kUnixEpochAsFileTime) return std::nullopt;
  return (file_time - kUnixEpochAsFileTime) / 10'000;
}

std::expected<pe::FileMetadata, HostCollectorError> file_metadata_from(const FileDetails& d,
                                                                      std::optional<pe::CodeSignature> signature) {
  pe::FileMetadata m;
  m.size = d.size;
  if ((d.attributes & FileDetails::kReparsePoint) && (d.reparse_tag & FileDetails::kNameSurrogate)) {
    m.file_type = pe::FileType::Symlink;
  } else if (d.attributes & FileDetails::kDirectory) {
    m.file_type = pe::FileType::Directory;
  } else if (d.attributes & FileDetails::kDevice) {
    m.file_type = pe::FileType::Other;
  } else {
    m.file_type = pe::FileType::File;
  }
  if (d.creation_time) m.created = unix_millis_of_file_time(*d.creation_time);
  auto modified = unix_millis_of_file_time(d.last_write_time);
  if (!modified) return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "Invalid modified timestamp"));
  auto accessed = unix_millis_of_file_time(d.last_access_time);
  if (!accessed) return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "Invalid accessed timestamp"));
  m.modified = *modified;
  m.accessed = *accessed;
  m.signature = std::move(signature);
  return m;
}

}  // namespace qnl_hostinfo
