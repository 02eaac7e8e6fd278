#pragma once
// The stand-in agent (tests/peers/stand_in_agent.py) installed as claude, aider, crush and other
// in a private folder put first on PATH for the test's duration, and its record.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/temp_dir.hpp"
#include "qnl_wire/json_reader.hpp"

class StandInAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::move(*launcher::create_temp_dir());
    const std::filesystem::path bin = dir_->path() / "bin";
    std::filesystem::create_directory(bin);
    const auto script = std::filesystem::path(TARNU_SOURCE_DIR) / "tests/peers/stand_in_agent.py";
    for (const char* name : {"claude", "aider", "crush", "other"}) std::filesystem::create_symlink(script, bin / name);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    record_ = dir_->path() / "record.json";
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  qnl_wire::JsonValue read_record() const {
    std::ifstream in(record_);
    std::stringstream ss;
    ss << in.rdbuf();
    return *qnl_wire::parse_json(ss.str());
  }
  // Waits until the stand-in has written its record (it writes it first).
  bool wait_for_record() const {
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(record_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::optional<launcher::TempDir> dir_;
  std::string old_path_;
  std::filesystem::path record_;
};
