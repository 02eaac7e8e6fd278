// File facts with Windows times, reads at an offset, and the trust verdicts of both machines.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "qnl_platform/machine.hpp"
#include "qnl_platform/recorded_machine.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;
using qnl_platform_testing::TempDir;

constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

std::uint64_t now_as_file_time() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(s.count()) * 10'000'000ull;
}

void check_file_facilities(Files& f, const std::string& file, const std::string& folder, const std::string& missing,
                           const std::string& missing_folder) {
  FileDetails d;
  ASSERT_EQ(f.file_details(file, &d), 0u);
  EXPECT_EQ(d.size, 10u);
  EXPECT_EQ(d.attributes & FileDetails::kDirectory, 0u);
  EXPECT_NEAR(static_cast<double>(d.last_write_time), static_cast<double>(now_as_file_time()), 600e7);
  ASSERT_EQ(f.file_details(folder, &d), 0u);
  EXPECT_NE(d.attributes & FileDetails::kDirectory, 0u);
  EXPECT_EQ(f.file_details(missing, &d), win32::kFileNotFound);
  EXPECT_EQ(f.file_details(missing_folder, &d), win32::kPathNotFound);

  std::unique_ptr<FileReader> r;
  ASSERT_EQ(f.open_file(file, &r), 0u);
  std::uint8_t buf[4];
  std::size_t got = 0;
  ASSERT_EQ(r->read_at(6, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "6789");
  ASSERT_EQ(r->read_at(8, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 2u);
  ASSERT_EQ(r->read_at(1ull << 62, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(r->read(buf, 2, &got), 0u);  // reads at an offset leave the stream at its start
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "01");
}

TEST(FileDetails, LinuxHostFilesAndTimes) {
  TempDir tmp("tarnu-details");
  std::ofstream(tmp.file("f.bin")) << "0123456789";
  check_file_facilities(linux_host()->files(), tmp.file("f.bin"), tmp.path().string(), tmp.file("nope"),
                        tmp.file("no/such"));

  // 1969-12-31 23:59:59 UTC: one second before the Unix epoch, in 100 ns units since 1601.
  timespec times[2] = {{5, 0}, {-1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.file("f.bin").c_str(), times, 0), 0);
  FileDetails d;
  ASSERT_EQ(linux_host()->files().file_details(tmp.file("f.bin"), &d), 0u);
  EXPECT_EQ(d.last_write_time, kUnixEpochAsFileTime - 10'000'000ull);
  EXPECT_EQ(d.last_access_time, kUnixEpochAsFileTime + 50'000'000ull);

  // Links are followed; a pipe or a device is no file to read, and opening a pipe does not wait.
  std::filesystem::create_directory_symlink(tmp.path(), tmp.file("link"));
  ASSERT_EQ(linux_host()->files().file_details(tmp.file("link"), &d), 0u);
  EXPECT_NE(d.attributes & FileDetails::kDirectory, 0u);
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(linux_host()->files().file_details(tmp.file("pipe"), &d), 0u);
  EXPECT_EQ(d.attributes, FileDetails::kDevice);
  EXPECT_FALSE(d.is_link);
  ASSERT_EQ(linux_host()->files().file_details(tmp.file("link"), &d), 0u);
  EXPECT_TRUE(d.is_link);
  std::unique_ptr<FileReader> r;
  EXPECT_EQ(linux_host()->files().open_file(tmp.file("pipe"), &r), win32::kAccessDenied);
  EXPECT_EQ(linux_host()->files().open_file("/dev/zero", &r), win32::kAccessDenied);
}

TEST(FileDetails, CanonicalPathsAndAbsoluteness) {
  TempDir tmp("tarnu-canonical");
  std::ofstream(tmp.file("a.toml")) << "x";
  std::filesystem::create_symlink(tmp.file("a.toml"), tmp.file("b.json"));
  Files& host = linux_host()->files();
  std::string out;
  ASSERT_EQ(host.canonical_path(tmp.file("b.json"), &out), 0u);
  EXPECT_EQ(out, std::filesystem::canonical(tmp.file("a.toml")).string());
  EXPECT_EQ(host.canonical_path(tmp.file("none"), &out), win32::kFileNotFound);
  EXPECT_TRUE(host.is_absolute("/etc/x"));
  EXPECT_FALSE(host.is_absolute("etc/x"));
  EXPECT_FALSE(host.is_absolute("C:\\x"));

  MachineDir dir;
  dir.write("fs/C/Users/U/App.toml", "x");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  Files& f = (*m)->files();
  ASSERT_EQ(f.canonical_path("c:/users/u/./APP.TOML", &out), 0u);
  EXPECT_EQ(out, "\\\\?\\C:\\Users\\U\\App.toml");
  EXPECT_EQ(f.canonical_path("C:\\Users\\U\\none.toml", &out), win32::kFileNotFound);
  EXPECT_TRUE(f.is_absolute("C:\\x"));
  EXPECT_FALSE(f.is_absolute("C:x"));
  EXPECT_FALSE(f.is_absolute("\\x"));
  EXPECT_FALSE(f.is_absolute("/etc/x"));
}

TEST(FileDetails, RecordedMachineFilesStayInsideAndLinksAreRefused) {
  MachineDir dir;
  dir.write("fs/C/Tools/app.bin", "0123456789");
  dir.write("outside.txt", "secret");
  std::filesystem::create_symlink(dir.path() / "outside.txt", dir.path() / "fs/C/Tools/link.txt");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  Files& f = (*m)->files();
  check_file_facilities(f, "C:\\tools\\APP.bin", "C:\\Tools", "C:\\Tools\\nope", "C:\\No\\such");
  FileDetails d;
  EXPECT_EQ(f.file_details("C:\\Tools\\link.txt", &d), win32::kFileNotFound);
  EXPECT_EQ(f.file_details("C:\\Tools\\..\\..\\..\\outside.txt", &d), win32::kFileNotFound);
}

TEST(WinTrust, LinuxHasNoTrustProvider) {
  EXPECT_EQ(static_cast<std::uint32_t>(linux_host()->wintrust().verify_file(u"/usr/bin/ls")), 0x800B0001u);
}

TEST(WinTrust, RecordedTrustTable) {
  MachineDir dir;
  dir.write("fs/C/Apps/signed.exe", "MZ");
  dir.write("fs/C/Apps/plain.exe", "MZ");
  dir.toml("[wintrust]\n'C:\\Apps\\signed.exe' = 0\n'C:\\Apps\\tampered.exe' = 0x80096010\n");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  WinTrust& t = (*m)->wintrust();
  auto code = [&](std::u16string_view p) { return static_cast<std::uint32_t>(t.verify_file(p)); };
  EXPECT_EQ(code(u"c:/apps/SIGNED.exe"), 0u);
  EXPECT_EQ(code(u"C:\\Apps\\tampered.exe"), 0x80096010u);
  EXPECT_EQ(code(u"C:\\Apps\\plain.exe"), 0x800B0100u);  // there, but not in the table: unsigned
  EXPECT_EQ(code(u"C:\\Apps\\gone.exe"), 0x80070002u);
  EXPECT_EQ(code(u"C:\\Apps"), 0x80070002u);

  dir.toml("[wintrust]\n'C:\\x.exe' = \"valid\"\n");
  auto refused = dir.load();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("machine.toml:2:"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("`wintrust.C:\\x.exe` must be an integer"), std::string::npos) << refused.error();
}

}  // namespace
