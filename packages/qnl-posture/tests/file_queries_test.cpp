// The file and configuration-file rows of the hostinfo source on the Linux host: what each query
// answers for missing, unreadable and failing files, and the events it logs.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/provider.hpp"

namespace {

using namespace qnl_posture;
using proxy_utils::LogCapture;
using qnl_platform_testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace pe = qnl_posture_evidence;
using foundation::DigestAlgorithm;

class FileRows : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_posture=trace,qnl_hostinfo=trace");
    LogCapture::clear();
    source = std::make_shared<HostInfoAdapter>(qnl_platform::linux_host());
  }
  std::expected<HostData, std::string> ask(HostQueryKind q) {
    PostureProvider provider({source});
    auto r = rt.block_on(provider.query(std::move(q)));
    if (!r) return std::unexpected(r.error().message());
    return r->data;
  }
  void put(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((tmp.path() / name).parent_path());
    std::ofstream(tmp.path() / name, std::ios::binary) << text;
  }
  void age(const std::string& name) {  // a last-write time before 1970
    timespec times[2] = {{5, 0}, {-100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file(name).c_str(), times, 0), 0);
  }
  static std::vector<std::string> warnings() { return LogCapture::lines("WARN"); }

  qnl_runtime::Runtime rt{2};
  TempDir tmp{"tarnu-filerows"};
  std::shared_ptr<HostInfoAdapter> source;
};

TEST_F(FileRows, FileInfoOfAPathNeverFails) {
  put("a.txt", "abc");
  auto q = [&](std::string path, std::vector<DigestAlgorithm> algs) -> HostQueryKind {
    return SecurityQuery::FileInfo{FileTarget::Path{std::move(path)}, std::move(algs), false, false};
  };
  auto missing = ask(q(tmp.file("nope"), {DigestAlgorithm::Sha256}));
  ASSERT_TRUE(missing) << missing.error();
  ASSERT_EQ(std::get<HostData::FileInfo>(*missing).files.size(), 1u);
  EXPECT_FALSE(std::get<HostData::FileInfo>(*missing).files[0].exists);
  EXPECT_TRUE(warnings().empty());

  auto failed = ask(q(tmp.file("a.txt"), {DigestAlgorithm::None}));
  ASSERT_TRUE(failed) << failed.error();
  const auto& rec = std::get<HostData::FileInfo>(*failed).files.at(0);
  EXPECT_FALSE(rec.exists);
  EXPECT_FALSE(rec.metadata);
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: Failed to collect file info for " +
                                             tmp.file("a.txt") + ": Platform error: Failed to compute None hash: ")));
  // `~` is not expanded for file information.
  auto tilde = ask(q("~/a.txt", {}));
  EXPECT_EQ(std::get<HostData::FileInfo>(*tilde).files.at(0).path, "~/a.txt");
}

TEST_F(FileRows, FileInfoOfAPattern) {
  put("d/one.txt", "1");
  put("d/two.txt", "2");
  put("d/three.txt", "3");
  std::filesystem::create_directories(tmp.path() / "d/folder.txt");
  age("d/two.txt");
  auto pattern = tmp.file("d/*.txt");
  auto r = ask(SecurityQuery::FileInfo{FileTarget::Glob{pattern}, {DigestAlgorithm::Sha256}, false, false});
  ASSERT_TRUE(r) << r.error();
  const auto& files = std::get<HostData::FileInfo>(*r).files;
  ASSERT_EQ(files.size(), 3u);  // the folder is skipped; the failing file keeps its place
  EXPECT_EQ(files[0].path, tmp.file("d/one.txt"));
  EXPECT_TRUE(files[0].exists);
  EXPECT_EQ(files[2].path, tmp.file("d/two.txt"));
  EXPECT_FALSE(files[2].exists);
  EXPECT_THAT(LogCapture::lines(), Contains("INFO qnl_posture::source: Collected file-info for 2 files from glob pattern"));
  EXPECT_THAT(LogCapture::lines(), Contains("TRACE qnl_posture::source: Processing glob match: " + tmp.file("d/one.txt")));

  LogCapture::clear();
  auto dirs = ask(SecurityQuery::FileInfo{FileTarget::Glob{tmp.file("d/folder*")}, {}, false, false});
  ASSERT_TRUE(dirs) << dirs.error();
  EXPECT_TRUE(std::get<HostData::FileInfo>(*dirs).files.empty());
  EXPECT_THAT(LogCapture::lines(),
              Contains("TRACE qnl_posture::source: Glob pattern '" + tmp.file("d/folder*") + "' matched no files"));
  EXPECT_THAT(LogCapture::lines(), Contains("INFO qnl_posture::source: Collected file-info for 0 files from glob pattern"));
}

TEST_F(FileRows, FileContentsAnswersEveryFile) {
  put("eight.bin", "12345678");
  auto q = [](std::string path, std::uint64_t limit) -> HostQueryKind {
    return SecurityQuery::FileContents{std::move(path), limit, ContentOffset::Tail};
  };
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", tmp.path().c_str(), 1);
  auto home = ask(q("~/eight.bin", 4));
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(home) << home.error();
  const auto& c = std::get<HostData::FileContents>(*home).contents;
  EXPECT_EQ(c.path, tmp.file("eight.bin"));
  EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.end()), "5678");
  EXPECT_TRUE(c.truncated);

  std::filesystem::create_symlink(tmp.file("loop"), tmp.file("loop"));
  auto failed = ask(q(tmp.file("loop"), 4));
  ASSERT_TRUE(failed) << failed.error();
  const auto& f = std::get<HostData::FileContents>(*failed).contents;
  EXPECT_FALSE(f.exists);
  EXPECT_FALSE(f.error);
  EXPECT_EQ(f.offset, ContentOffset::Tail);
  EXPECT_EQ(f.content_hash.digest, qnl_wire::Bytes(32, 0));
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: FileContents collection failed")));

  LogCapture::clear();
  auto denied = ask(q(tmp.path().string(), 4));  // a folder is not opened for reading
  EXPECT_EQ(std::get<HostData::FileContents>(*denied).contents.error, pe::FileContentsError::PermissionDenied);
  EXPECT_THAT(warnings(),
              Contains(HasSubstr("WARN qnl_hostinfo::file_contents: Permission denied reading file for content collection")));
}

TEST_F(FileRows, FileInfoAndContentsPairsRecords) {
  put("p/a.txt", "12345678");
  put("p/b.txt", "xy");
  put("p/old.txt", "old");
  age("p/old.txt");
  auto r = ask(SecurityQuery::FileInfoAndContents{FileTarget::Glob{tmp.file("p/*.txt")}, {DigestAlgorithm::Sha1}, false,
                                                   false, 4, ContentOffset::Head});
  ASSERT_TRUE(r) << r.error();
  const auto& [infos, contents] = std::get<HostData::FileInfoAndContents>(*r).lists;
  ASSERT_EQ(infos.size(), 2u);  // the file dated before 1970 gives no records
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(infos[1].path, contents[1].path);
  EXPECT_EQ(infos[0].digests.size(), 1u);
  EXPECT_EQ(infos[0].digests[0].algorithm, DigestAlgorithm::Sha1);
  EXPECT_EQ(contents[0].content_hash.algorithm, DigestAlgorithm::Sha256);
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: FileInfoAndContents collection failed")));

  LogCapture::clear();
  auto bad = ask(SecurityQuery::FileInfoAndContents{FileTarget::Glob{tmp.file("p/***")}, {}, false, false, 4,
                                                     ContentOffset::Head});
  ASSERT_TRUE(bad) << bad.error();  // the same pattern fails a file-information query
  EXPECT_TRUE(std::get<HostData::FileInfoAndContents>(*bad).lists.first.empty());
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: Invalid glob pattern")));
}

TEST_F(FileRows, ConfQueries) {
  put("app.cfg", "[db]\nhost = example ; primary\n");
  put("app.json", R"({"a": null})");
  put("App.TOML", "k = 1\n");
  auto q = [](std::string path, std::string key, ConfOp op) -> HostQueryKind {
    return SecurityQuery::ConfQuery{std::move(path), std::move(key), std::nullopt, op};
  };
  auto result = [&](HostQueryKind query) { return std::get<HostData::ConfQuery>(*ask(std::move(query))).result; };

  auto host = result(q(tmp.file("app.cfg"), "db.host", ConfOp::Get));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->format, ConfFormat::Ini);
  EXPECT_TRUE(host->exists);
  EXPECT_EQ(host->value, pe::ConfValue(std::in_place_index<0>, std::string("example")));
  auto exists = result(q(tmp.file("app.cfg"), "db.host", ConfOp::Exists));
  EXPECT_TRUE(exists->exists);
  EXPECT_FALSE(exists->value);
  auto null = result(q(tmp.file("app.json"), "a", ConfOp::Get));
  EXPECT_TRUE(null->exists);
  EXPECT_EQ(null->value, pe::ConfValue(std::in_place_index<6>, qnl_wire::Unit{}));
  auto missing_key = result(q(tmp.file("app.json"), "b", ConfOp::Get));
  EXPECT_FALSE(missing_key->exists);
  auto relative = result(q("config/app.TOML", "k", ConfOp::Get));
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->exists);
  EXPECT_EQ(relative->format, std::nullopt);
  EXPECT_TRUE(warnings().size() == 1 && warnings()[0].find("Refusing to read non-absolute path") != std::string::npos);

  LogCapture::clear();
  EXPECT_FALSE(result(q(tmp.file("App.TOML"), "k", ConfOp::Get)));
  EXPECT_FALSE(result(q(tmp.file("App.TOML"), "k", ConfOp::Exists)));
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: Config query failed")));
  EXPECT_THAT(warnings(), Contains(HasSubstr("WARN qnl_posture::source: Config exists query failed")));
}

}  // namespace
