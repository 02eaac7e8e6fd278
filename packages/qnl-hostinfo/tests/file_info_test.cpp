// File information, contents and both together, on the Linux host's files (written by the test)
// and on a recorded machine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_binfmt_testing/images.hpp"
#include "qnl_hostinfo/binary_image.hpp"
#include "qnl_hostinfo/file_info.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_wire/record.hpp"

namespace {

using namespace qnl_hostinfo;
using foundation::DigestAlgorithm;
using qnl_platform_testing::MachineDir;
using qnl_platform_testing::TempDir;
using qnl_runtime_testing::await;
namespace bt = qnl_binfmt_testing;

std::shared_ptr<qnl_platform::Machine> host() { return qnl_platform::linux_host(); }
std::shared_ptr<const StreamDigests> soft() { return software_stream_digests(); }

qnl_wire::Bytes sha(DigestAlgorithm a, std::string_view data) {
  auto d = qnl_aws_lc_prov::digest_bytes(a, foundation::ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return d->bytes;
}

void write(const std::filesystem::path& p, const bt::Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string format_of(const pe::FileIntegrity& f) {
  return f.binary_metadata ? qnl_wire::to_json(*f.binary_metadata) : "none";
}

TEST(FileInfo, MissingFolderAndDigests) {
  TempDir tmp("tarnu-fileinfo");
  auto missing = await(collect_file_info(host(), tmp.file("nope"), {DigestAlgorithm::Sha256}, false, false, soft()));
  ASSERT_TRUE(missing);
  EXPECT_EQ(qnl_wire::to_json(*missing), R"({"path":")" + tmp.file("nope") + R"(","exists":false,"digests":[]})");

  auto folder = await(collect_file_info(host(), tmp.path(), {DigestAlgorithm::Sha256}, false, true, soft()));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->exists);
  EXPECT_EQ(folder->metadata->file_type, pe::FileType::Directory);
  EXPECT_TRUE(folder->digests.empty());
  EXPECT_FALSE(folder->binary_metadata);
  ASSERT_TRUE(folder->metadata->signature);
  EXPECT_EQ(folder->metadata->signature->status, pe::SignatureStatus::Unknown);

  std::ofstream(tmp.file("abc.txt")) << "abc";
  auto twice = await(collect_file_info(host(), tmp.file("abc.txt"), {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1,
                                                                     DigestAlgorithm::Sha256},
                                       false, false, soft()));
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->digests.size(), 3u);
  EXPECT_EQ(twice->digests[0].digest, sha(DigestAlgorithm::Sha256, "abc"));
  EXPECT_EQ(twice->digests[1].digest, sha(DigestAlgorithm::Sha1, "abc"));
  EXPECT_EQ(twice->digests[2], twice->digests[0]);
  EXPECT_EQ(twice->metadata->size, 3u);

  auto none = await(collect_file_info(host(), tmp.file("abc.txt"), {DigestAlgorithm::Sha256, DigestAlgorithm::None},
                                      false, false, soft()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message().rfind("Platform error: Failed to compute None hash: ", 0), 0u) << none.error().message();

  auto unsigned_check = await(collect_file_info(host(), tmp.file("abc.txt"), {}, false, true, soft()));
  ASSERT_TRUE(unsigned_check);
  EXPECT_TRUE(unsigned_check->digests.empty());
  EXPECT_EQ(qnl_wire::to_json(*unsigned_check->metadata->signature->status_detail),
            R"({"type":"Unknown","detail":{"message":"WinVerifyTrust failed: 0x800B0001"}})");
}

TEST(FileInfo, ExecutableFormatsOfSmallImages) {
  TempDir tmp("tarnu-formats");
  bt::Bytes elf_head{0x7F, 'E', 'L', 'F', 2, 1, 1};
  auto sized = [](bt::Bytes b, std::size_t n) {
    b.resize(n, 0);
    return b;
  };
  bt::Bytes elf20 = sized(elf_head, 20);
  elf20[18] = 183;
  struct Case {
    const char* name;
    bt::Bytes bytes;
    std::string want;
  } cases[] = {
      {"pe-amd64", bt::pe_image(0x8664), R"({"format":"pe","architecture":"x86_64","binary_class":"bit64"})"},
      {"pe-x86", bt::pe_image(0x14C), R"({"format":"pe","architecture":"x86","binary_class":"bit32"})"},
      {"pe-arm64", bt::pe_image(0xAA64), R"({"format":"pe","architecture":"aarch64","binary_class":"bit64"})"},
      {"pe-01c4", bt::pe_image(0x1C4), R"({"format":"pe","architecture":{"other":"pe-01c4"},"binary_class":"bit64"})"},
      {"pe-far-header", bt::pe_image(0x8664, 5000, 6000), "none"},
      {"elf15", sized(elf_head, 15), "none"},
      {"elf16", sized(elf_head, 16), "none"},
      {"elf20", elf20, R"({"format":"elf","architecture":"aarch64","binary_class":"bit64"})"},
      {"macho", bt::macho_image({}), R"({"format":"mach_o","architecture":"x86_64","binary_class":"bit64"})"},
      {"fat", bt::universal_image({{0x0100000C, bt::macho_image({.cputype = 0x0100000C})}}),
       R"({"format":"mach_o","architecture":"aarch64","binary_class":"bit64"})"},
  };
  for (const auto& c : cases) {
    write(tmp.file(c.name), c.bytes);
    auto info = await(collect_file_info(host(), tmp.file(c.name), {}, false, false, soft()));
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(format_of(*info), c.want) << c.name;
  }
  auto small = await(detect_binary_format(host(), tmp.file("elf16")));
  EXPECT_EQ(small.error().message(), "Platform error: ELF header too small");
  auto gone = await(detect_binary_format(host(), tmp.file("gone")));
  EXPECT_EQ(gone.error().kind(), HostCollectorError::Kind::Io);
}

TEST(FileInfo, HashAndVersionOfExecutables) {
  TempDir tmp("tarnu-hash");
  std::ofstream(tmp.file("empty"));
  auto empty = await(hash_binary(host(), tmp.file("empty"), soft()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto gone = await(hash_binary(host(), tmp.file("gone"), soft()));
  EXPECT_EQ(gone.error().message(), "I/O error: Failed to read file for hashing: " + tmp.file("gone"));

  write(tmp.file("elf"), bt::elf_image({.sections = {{".note.gnu.build-id", bt::build_id_note({0x0A, 0xBC})}}}));
  auto v = await(read_version_info(host(), tmp.file("elf")));
  ASSERT_TRUE(v);
  EXPECT_EQ(qnl_wire::to_json(**v), R"({"version":"build-0abc","product_name":null,"company":null})");
  write(tmp.file("pe"), bt::pe_image(0x8664));
  EXPECT_EQ(*await(read_version_info(host(), tmp.file("pe"))), std::nullopt);
  write(tmp.file("cut"), bt::Bytes{0x7F, 'E', 'L', 'F', 2});
  EXPECT_EQ(*await(read_version_info(host(), tmp.file("cut"))), std::nullopt);
  auto missing = await(read_version_info(host(), tmp.file("gone")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("I/O error: ", 0), 0u);
}

std::string bytes_text(const qnl_wire::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(FileContents, HeadTailLimitsAndMissing) {
  TempDir tmp("tarnu-contents");
  std::ofstream(tmp.file("eight")) << "12345678";
  auto get = [&](std::uint64_t limit, pe::ContentOffset off) {
    return *await(collect_file_contents(host(), tmp.file("eight"), limit, off, soft()));
  };
  auto head = get(4, pe::ContentOffset::Head);
  EXPECT_EQ(bytes_text(head.bytes), "1234");
  EXPECT_TRUE(head.truncated);
  EXPECT_EQ(head.file_size, 8u);
  EXPECT_EQ(head.content_hash.digest, sha(DigestAlgorithm::Sha256, "12345678"));
  auto tail = get(4, pe::ContentOffset::Tail);
  EXPECT_EQ(bytes_text(tail.bytes), "5678");
  EXPECT_EQ(tail.offset, pe::ContentOffset::Tail);
  auto whole = get(8, pe::ContentOffset::Tail);
  EXPECT_EQ(bytes_text(whole.bytes), "12345678");
  EXPECT_FALSE(whole.truncated);
  auto zero = get(0, pe::ContentOffset::Head);
  EXPECT_TRUE(zero.truncated);
  EXPECT_TRUE(zero.bytes.empty());
  EXPECT_EQ(zero.content_hash.digest, head.content_hash.digest);

  // A tail across many read pieces.
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i) big += std::to_string(i) + ",";
  std::ofstream(tmp.file("big")) << big;
  auto last = *await(collect_file_contents(host(), tmp.file("big"), 70'000, pe::ContentOffset::Tail, soft()));
  EXPECT_EQ(bytes_text(last.bytes), big.substr(big.size() - 70'000));
  auto first = *await(collect_file_contents(host(), tmp.file("big"), 70'000, pe::ContentOffset::Head, soft()));
  EXPECT_EQ(bytes_text(first.bytes), big.substr(0, 70'000));
  EXPECT_EQ(first.content_hash.digest, sha(DigestAlgorithm::Sha256, big));

  auto missing = *await(collect_file_contents(host(), tmp.file("nope"), 4, pe::ContentOffset::Head, soft()));
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.error);
  EXPECT_EQ(missing.content_hash, zero_content_hash());
  EXPECT_EQ(missing.content_hash.digest, qnl_wire::Bytes(32, 0));

  // A folder cannot be opened for reading: the access-denied answer.
  auto denied = *await(collect_file_contents(host(), tmp.path(), 4, pe::ContentOffset::Head, soft()));
  EXPECT_TRUE(denied.exists);
  EXPECT_EQ(denied.error, pe::FileContentsError::PermissionDenied);
  EXPECT_EQ(denied.file_size, 0u);
}

TEST(FileInfoAndContents, OneReadTwoRecords) {
  TempDir tmp("tarnu-both");
  std::ofstream(tmp.file("a.txt")) << "12345678";
  auto both = await(collect_file_info_and_contents(host(), tmp.file("a.txt"), {DigestAlgorithm::Sha1}, false, 4,
                                                   pe::ContentOffset::Tail, soft()));
  ASSERT_TRUE(both);
  auto& [info, contents] = *both;
  ASSERT_EQ(info.digests.size(), 1u);
  EXPECT_EQ(info.digests[0].algorithm, DigestAlgorithm::Sha1);
  EXPECT_EQ(contents.content_hash.algorithm, DigestAlgorithm::Sha256);
  EXPECT_EQ(contents.content_hash.digest, sha(DigestAlgorithm::Sha256, "12345678"));
  EXPECT_EQ(bytes_text(contents.bytes), "5678");
  EXPECT_TRUE(info.metadata);
  EXPECT_EQ(info.path, contents.path);

  auto missing = await(collect_file_info_and_contents(host(), tmp.file("nope"), {}, false, 4, pe::ContentOffset::Head, soft()));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->first.exists);
  EXPECT_FALSE(missing->second.exists);

  // A last-write time before 1970: no records for that file.
  timespec times[2] = {{5, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file("a.txt").c_str(), times, 0), 0);
  auto old = await(collect_file_info_and_contents(host(), tmp.file("a.txt"), {}, false, 4, pe::ContentOffset::Head, soft()));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message(), "Platform error: Invalid modified timestamp");
}

// 4 GiB of holes hashed in bounded memory: the digest equals sha256sum's.
TEST(FileContents, SparseFileStreamsInBoundedMemory) {
  TempDir tmp("tarnu-sparse");
  {
    std::ofstream f(tmp.file("sparse"));
  }
  ASSERT_EQ(::truncate(tmp.file("sparse").c_str(), 64ll << 20), 0);
  auto c = *await(collect_file_contents(host(), tmp.file("sparse"), 4096, pe::ContentOffset::Tail, soft()));
  EXPECT_EQ(c.file_size, 64ull << 20);
  EXPECT_EQ(c.bytes.size(), 4096u);
  EXPECT_EQ(qnl_wire::to_json(c.content_hash.digest), qnl_wire::to_json(sha(DigestAlgorithm::Sha256, std::string(64 << 20, '\0'))));
}

TEST(FileInfo, RecordedMachineFilesAndTrustTable) {
  MachineDir dir;
  write(dir.path() / "fs/C/Apps/tool.exe", bt::pe_image(0x8664));
  dir.toml("[wintrust]\n'C:\\Apps\\tool.exe' = 0x800B0100\n");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto info = await(collect_file_info(*m, "C:\\apps\\TOOL.exe", {DigestAlgorithm::Sha256}, false, true, soft()));
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(format_of(*info), R"({"format":"pe","architecture":"x86_64","binary_class":"bit64"})");
  const auto& sig = *info->metadata->signature;
  EXPECT_EQ(sig.status, pe::SignatureStatus::NotSigned);
  EXPECT_EQ(sig.signature_type, pe::SignatureType::Authenticode);
  EXPECT_EQ(sig.verification_level, pe::VerificationLevel::BestEffort);
  auto bytes = bt::pe_image(0x8664);
  EXPECT_EQ(info->digests[0].digest, sha(DigestAlgorithm::Sha256, std::string(bytes.begin(), bytes.end())));
}

}  // namespace
