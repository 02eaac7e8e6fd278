#pragma once
// A recorded machine written by a test into a fresh temporary folder, then loaded:
//
//   qnl_platform_testing::MachineDir dir;
//   dir.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"V\"=dword:00000005\n");  // registry/a.reg, header added
//   dir.toml("[services]\nWinDefend = \"running\"\n");                   // machine.toml
//   auto machine = dir.load();                                              // expected<shared_ptr<Machine>>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "qnl_platform/recorded_machine.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace qnl_platform_testing {

class MachineDir {
 public:
  MachineDir() : dir_("tarnu-machine") { toml(""); }

  const std::filesystem::path& path() const { return dir_.path(); }
  // Writes `text` at `relative` (folders made as needed).
  void write(std::string_view relative, std::string_view text) const {
    std::filesystem::path p = dir_.path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void toml(std::string_view text) const { write("machine.toml", text); }
  // A registry export with its header line added.
  void reg(std::string_view body, std::string_view name = "a.reg") const {
    write(std::string("registry/") + std::string(name),
          "Windows Registry Editor Version 5.00\n\n" + std::string(body));
  }
  std::expected<std::shared_ptr<qnl_platform::Machine>, std::string> load() const {
    return qnl_platform::load_recorded_machine(dir_.path());
  }

 private:
  TempDir dir_;
};

}  // namespace qnl_platform_testing
