// One contract for both machines (the Linux host and a recorded machine): what the facilities
// answer that they both have; then a machine without sections, whose facilities are unavailable.

#include <gtest/gtest.h>

#include <fstream>

#include "qnl_platform/machine.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_platform;
using qnl_platform_testing::MachineDir;
using qnl_platform_testing::TempDir;

constexpr std::string_view kCommand = "printf hi; printf err >&2; exit 3";

struct Subject {
  std::shared_ptr<Machine> machine;
  std::string file;            // exists, holds "contents"
  std::string folder;          // holds `file`
  std::string missing_file;    // in an existing folder
  std::string missing_folder;  // a file below a folder that does not exist
};

struct Backend {
  const char* name;
  Subject (*make)(TempDir& tmp);
};

Subject linux_subject(TempDir& tmp) {
  std::ofstream(tmp.file("f.txt")) << "contents";
  return {linux_host(), tmp.file("f.txt"), tmp.path().string(), tmp.file("nope.txt"), tmp.file("no/f.txt")};
}

Subject recorded_subject(TempDir& tmp) {
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((tmp.path() / rel).parent_path());
    std::ofstream(tmp.path() / rel, std::ios::binary) << text;
  };
  write("machine.toml",
        "[system]\ncomputer_name = \"WIN11-PRO\"\ntotal_memory = 17179869184\navailable_memory = 8589934592\n"
        "tick_count = 5000\n"
        "[environment]\nSystemRoot = 'C:\\Windows'\n"
        "[services]\nWinDefend = \"running\"\n"
        "[[programs]]\ncommand = '" + std::string(kCommand) + "'\nexit_code = 3\nstdout = 'hi'\nstderr = 'err'\n");
  write("registry/a.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n");
  write("fs/C/Users/Public/f.txt", "contents");
  auto m = load_recorded_machine(tmp.path());
  if (!m) throw std::runtime_error(m.error());
  return {*m, "C:\\Users\\Public\\f.txt", "c:\\users\\public", "C:\\Users\\Public\\nope.txt", "C:\\No\\f.txt"};
}

class MachineContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override { s = GetParam().make(tmp); }
  TempDir tmp{"tarnu-contract"};
  Subject s;
};

TEST_P(MachineContract, RegistryAnswersNotFoundForWhatItLacks) {
  Registry& r = s.machine->registry();
  win32::Handle k = 0;
  EXPECT_EQ(r.open_key(win32::kHkeyLocalMachine, u"SOFTWARE\\Tarnu\\Nothing", 0, win32::kKeyRead, &k),
            win32::kFileNotFound);
  std::uint32_t v = 0, size = 4;
  EXPECT_EQ(r.get_value(win32::kHkeyLocalMachine, u"SOFTWARE\\Tarnu\\Nothing", u"V", win32::kRrfRtRegDword, nullptr,
                        &v, &size),
            win32::kFileNotFound);
  ASSERT_EQ(r.open_key(win32::kHkeyCurrentUser, u"", 0, win32::kKeyRead, &k), 0u);
  std::uint32_t type = 0;
  EXPECT_EQ(r.query_value(k, u"NoSuchValue", &type, nullptr, &size), win32::kFileNotFound);
  EXPECT_EQ(r.close_key(k), 0u);
  EXPECT_EQ(r.close_key(0x7777), win32::kInvalidHandle);
}

TEST_P(MachineContract, ServicesOpenTheManagerAndRefuseAnUnknownService) {
  ServiceManager& sm = s.machine->services();
  win32::Handle m = 0, svc = 0;
  ASSERT_EQ(sm.open_sc_manager(nullptr, nullptr, win32::kScManagerConnect, &m), 0u);
  EXPECT_EQ(sm.open_service(m, u"TarnuNoSuchService", win32::kServiceQueryStatus, &svc), win32::kServiceDoesNotExist);
  EXPECT_EQ(sm.close_service_handle(m), 0u);
}

TEST_P(MachineContract, SystemFacts) {
  SystemFacts& sys = s.machine->system();
  std::u16string name;
  ASSERT_EQ(sys.computer_name(&name), 0u);
  EXPECT_FALSE(name.empty());
  MemoryStatus mem;
  ASSERT_EQ(sys.memory_status(&mem), 0u);
  EXPECT_GT(mem.total_phys, 0u);
  EXPECT_LE(mem.avail_phys, mem.total_phys);
  EXPECT_LE(mem.memory_load, 100u);
  EXPECT_GT(sys.tick_count64(), 0u);
  auto env = sys.environment_block();
  ASSERT_FALSE(env.empty());
  for (const auto& e : env) EXPECT_NE(e.find(u'='), std::u16string::npos);
}

TEST_P(MachineContract, FilesReadByPath) {
  Files& f = s.machine->files();
  std::string out;
  ASSERT_EQ(f.read_file(s.file, 1 << 20, &out), 0u);
  EXPECT_EQ(out, "contents");
  ASSERT_EQ(f.read_file(s.file, 3, &out), 0u);
  EXPECT_EQ(out, "con");
  EXPECT_EQ(f.read_file(s.missing_file, 10, &out), win32::kFileNotFound);
  EXPECT_EQ(f.read_file(s.missing_folder, 10, &out), win32::kPathNotFound);
  FileFacts facts;
  ASSERT_EQ(f.file_facts(s.file, &facts), 0u);
  EXPECT_EQ(facts.size, 8u);
  EXPECT_FALSE(facts.directory);
  std::unique_ptr<FileReader> reader;
  ASSERT_EQ(f.open_file(s.file, &reader), 0u);
  std::uint8_t buf[5];
  std::size_t got = 0;
  std::string streamed;
  do {
    ASSERT_EQ(reader->read(buf, sizeof buf, &got), 0u);
    streamed.append(reinterpret_cast<char*>(buf), got);
  } while (got > 0);
  EXPECT_EQ(streamed, "contents");
  EXPECT_EQ(f.open_file(s.missing_file, &reader), win32::kFileNotFound);
  EXPECT_EQ(f.open_file(s.folder, &reader), win32::kAccessDenied);  // a folder is no file to read
  std::vector<std::string> names;
  ASSERT_EQ(f.list_folder(s.folder, &names), 0u);
  EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

TEST_P(MachineContract, ProgramsRunWithTheirOutputCaptured) {
  ProgramOutput out;
  ASSERT_EQ(s.machine->programs().run(kCommand, &out), 0u);
  EXPECT_EQ(out.exit_code, 3u);
  EXPECT_EQ(out.stdout_bytes, "hi");
  EXPECT_EQ(out.stderr_bytes, "err");
}

INSTANTIATE_TEST_SUITE_P(Machines, MachineContract,
                         ::testing::Values(Backend{"linux", &linux_subject}, Backend{"recorded", &recorded_subject}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordedMachine, FilesStayInsideTheRecordedDrive) {
  MachineDir dir;
  dir.write("fs/C/Windows/win.ini", "x");
  dir.write("outside.txt", "secret");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  std::string out;
  Files& f = (*m)->files();
  EXPECT_EQ(f.read_file("C:\\Windows\\..\\..\\..\\outside.txt", 100, &out), win32::kFileNotFound);
  EXPECT_EQ(f.read_file("C:\\WINDOWS\\WIN.INI", 100, &out), 0u);
  EXPECT_EQ(f.read_file("Windows\\win.ini", 100, &out), win32::kPathNotFound);  // not absolute
  EXPECT_EQ(f.read_file("D:\\x", 100, &out), win32::kPathNotFound);
  std::filesystem::create_symlink(dir.path() / "outside.txt", dir.path() / "fs/C/Windows/link.txt");
  EXPECT_EQ(f.read_file("C:\\Windows\\link.txt", 100, &out), win32::kFileNotFound);
  ProgramOutput po;
  EXPECT_EQ((*m)->programs().run("whoami", &po), win32::kNotSupported);  // no [[programs]]
}

TEST(RecordedMachine, AMachineWithoutSectionsHasOnlyUnavailableFacilities) {
  MachineDir dir;  // machine.toml empty, no registry/, no fs/
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  Machine& mc = **m;
  win32::Handle h = 0;
  std::u16string text;
  std::string bytes;
  ProgramOutput po;
  EXPECT_EQ(mc.registry().open_key(win32::kHkeyLocalMachine, u"SOFTWARE", 0, win32::kKeyRead, &h), 50u);
  EXPECT_EQ(mc.services().open_sc_manager(nullptr, nullptr, win32::kScManagerConnect, &h), 50u);
  EXPECT_EQ(mc.system().computer_name(&text), 50u);
  EXPECT_EQ(mc.system().known_folder_path(KnownFolder::System, &text), win32::kE_NOTIMPL);
  EXPECT_EQ(mc.files().read_file("C:\\x", 1, &bytes), 50u);
  EXPECT_EQ(mc.programs().run("x", &po), 50u);
  std::unique_ptr<WmiConnection> wmi;
  EXPECT_EQ(mc.wmi().connect(u"ROOT\\CIMV2", &wmi), win32::kE_NOTIMPL);
}

TEST(LinuxHost, KnownFoldersComeFromTheEnvironment) {
  std::u16string out;
  SystemFacts& sys = linux_host()->system();
  if (const char* home = std::getenv("HOME"); home && *home) {
    ASSERT_EQ(sys.known_folder_path(KnownFolder::Profile, &out), 0);
    EXPECT_EQ(out, utf8_to_utf16(home));
  }
  EXPECT_EQ(sys.known_folder_path(KnownFolder::System, &out), static_cast<win32::HResult>(0x80070002u));
  std::u16string dir;
  EXPECT_EQ(sys.windows_directory(&dir), win32::kNotSupported);
}

}  // namespace
