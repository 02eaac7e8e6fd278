#include <gtest/gtest.h>

#include "qnl_hostinfo/file_metadata.hpp"

namespace {

using namespace qnl_hostinfo;
using qnl_platform::FileDetails;

constexpr std::uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 as a Windows file time
constexpr std::uint64_t kSecond = 10'000'000ull;

TEST(FileMetadata, TypesTimesAndFailures) {
  FileDetails base;
  base.size = 42;
  base.attributes = 0x80;
  base.creation_time = kEpoch + 5 * kSecond;
  base.last_access_time = kEpoch + 7 * kSecond;
  base.last_write_time = kEpoch + kSecond + 9'990'000;  // 1970-01-01 00:00:01.999

  auto m = file_metadata_from(base, std::nullopt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 42u);
  EXPECT_EQ(m->file_type, pe::FileType::File);
  EXPECT_EQ(m->created, 5000u);
  EXPECT_EQ(m->modified, 1999u);
  EXPECT_EQ(m->accessed, 7000u);
  EXPECT_TRUE(m->mount_options.empty());
  EXPECT_FALSE(m->attributes || m->filesystem_type || m->filesystem_uuid);

  struct Case {
    const char* what;
    std::uint32_t attributes, tag;
    pe::FileType want;
  } types[] = {
      {"folder", FileDetails::kDirectory, 0, pe::FileType::Directory},
      {"junction to a folder", FileDetails::kDirectory | FileDetails::kReparsePoint, 0xA0000003, pe::FileType::Symlink},
      {"file link", FileDetails::kReparsePoint, 0xA000000C, pe::FileType::Symlink},
      {"reparse point without the surrogate bit, folder", FileDetails::kDirectory | FileDetails::kReparsePoint,
       0x80000017, pe::FileType::Directory},
      {"reparse point without the surrogate bit, file", FileDetails::kReparsePoint, 0x80000017, pe::FileType::File},
      {"device", FileDetails::kDevice, 0, pe::FileType::Other},
  };
  for (const auto& c : types) {
    FileDetails d = base;
    d.attributes = c.attributes;
    d.reparse_tag = c.tag;
    EXPECT_EQ(file_metadata_from(d, std::nullopt)->file_type, c.want) << c.what;
  }

  FileDetails early = base;
  early.creation_time = kEpoch - kSecond;  // 1969-12-31 23:59:59
  EXPECT_EQ(file_metadata_from(early, std::nullopt)->created, std::nullopt);
  early.creation_time.reset();
  EXPECT_EQ(file_metadata_from(early, std::nullopt)->created, std::nullopt);

  FileDetails bad = base;
  bad.last_write_time = 0;  // 1601-01-01
  pe::CodeSignature sig;
  sig.verified_at = 1;
  EXPECT_EQ(file_metadata_from(bad, sig).error().message(), "Platform error: Invalid modified timestamp");
  bad.last_access_time = 0;
  EXPECT_EQ(file_metadata_from(bad, sig).error().message(), "Platform error: Invalid modified timestamp");
  bad.last_write_time = kEpoch;
  EXPECT_EQ(file_metadata_from(bad, sig).error().message(), "Platform error: Invalid accessed timestamp");
  EXPECT_EQ(file_metadata_from(base, sig)->signature, sig);
}

}  // namespace
