#include "qv_ai_posture/process_table.hpp"

#include <gtest/gtest.h>

#include "qnl_posture_evidence/process_file_records.hpp"

namespace {

using namespace qv_ai_posture;
namespace pe = qnl_posture_evidence;

pe::ProcessInfo info(std::uint32_t pid, std::string exe, std::optional<std::vector<std::string>> args) {
  pe::ProcessInfo p;
  p.pid = pid;
  p.executable_path = std::move(exe);
  p.args = std::move(args);
  return p;
}

TEST(ProcessRecords, NamesAndCommandLines) {
  struct Row {
    pe::ProcessInfo p;
    std::string name;
    std::string command_line;
  } rows[] = {
      {info(1, "C:\\Program Files\\nodejs\\launcher.exe", std::vector<std::string>{"C:\\tools\\node.exe", "x.js"}),
       "node.exe", "C:\\tools\\node.exe x.js"},
      {info(2, "C:\\Windows\\System32\\cmd.exe", std::vector<std::string>{}), "cmd.exe", ""},
      {info(3, "C:\\Windows\\System32\\cmd.exe", std::nullopt), "cmd.exe", ""},
      {info(4, "/usr/bin/env", std::vector<std::string>{"a b", "c"}), "a b", "a b c"},
      {info(5, "/usr/bin/bash", std::vector<std::string>{"", "-c"}), "bash", " -c"},
      {info(6, "/opt/tools/", std::vector<std::string>{"/"}), "tools", "/"},
      {info(7, "", std::nullopt), "", ""},
  };
  for (const Row& row : rows) {
    ProcessRecord r = process_record(row.p);
    EXPECT_EQ(r.name, row.name) << row.p.pid;
    EXPECT_EQ(r.command_line, row.command_line) << row.p.pid;
    EXPECT_EQ(r.executable_path, row.p.executable_path.string());
    EXPECT_FALSE(r.user);
    EXPECT_EQ(process_summary(row.p).name, row.name);
  }
}

// 1 <- 10 (tarnu) <- 20 (acme) <- 30 (acme) <- 40 (acme); 50 and 51 are each other's parents.
ProcessTable tree() {
  return index_process_table({
      {"init", "/sbin/init", std::nullopt, 1},
      {"stale", "/x", 1, 10},
      {"TARNU.EXE", "/opt/tarnu", 1, 10},  // the later summary of a pid stays
      {"acme", "/a", 10, 20},
      {"acme", "/a", 20, 30},
      {"tarnu", "/a", 30, 40},
      {"loop-a", "/l", 51, 50},
      {"loop-b", "/l", 50, 51},
      {"orphan", "/o", 999, 60},
      {"self", "/s", 70, 70},
  });
}

TEST(ProcessTable, AncestorNamedTheProduct) {
  ProcessTable t = tree();
  EXPECT_EQ(t.at(10).name, "TARNU.EXE");
  EXPECT_TRUE(has_ancestor_named(t, 20, "tarnu"));   // the parent, as "TARNU.EXE"
  EXPECT_TRUE(has_ancestor_named(t, 30, "Tarnu"));   // the grandparent
  EXPECT_TRUE(has_ancestor_named(t, 40, "tarnu"));   // itself named tarnu, but so is an ancestor
  EXPECT_FALSE(has_ancestor_named(t, 10, "tarnu"));  // itself only
  EXPECT_FALSE(has_ancestor_named(t, 50, "loop-a"));  // a cycle back to itself ends the walk
  EXPECT_TRUE(has_ancestor_named(t, 50, "loop-b"));
  EXPECT_FALSE(has_ancestor_named(t, 60, "orphan"));
  EXPECT_FALSE(has_ancestor_named(t, 70, "self"));
  EXPECT_FALSE(has_ancestor_named({}, 20, "tarnu"));
  EXPECT_FALSE(has_ancestor_named(t, 20, "tarn"));

  EXPECT_TRUE(is_product_process_name("tarnu.EXE", "tarnu"));
  EXPECT_FALSE(is_product_process_name("tarnu.exe.exe", "tarnu"));
  EXPECT_FALSE(is_product_process_name("tarnux", "tarnu"));
  EXPECT_FALSE(is_product_process_name("t\xC3\xA4rnu", "T\xC3\x84RNU"));  // only ASCII letters fold

  // A chain longer than the walk's limit: the product at the top is out of reach.
  std::vector<ProcessSummary> chain{{"tarnu", "/t", std::nullopt, 1000}};
  for (std::uint32_t pid = 1001; pid <= 1200; ++pid) chain.push_back({"sh", "/s", pid - 1, pid});
  ProcessTable deep = index_process_table(std::move(chain));
  EXPECT_TRUE(has_ancestor_named(deep, 1127, "tarnu"));
  EXPECT_FALSE(has_ancestor_named(deep, 1128, "tarnu"));
}

TEST(ProcessTable, SessionRoots) {
  ProcessTable t = tree();
  std::unordered_set<std::uint32_t> acme{20, 30, 40};
  EXPECT_EQ(session_root(t, 40, acme), 20u);
  EXPECT_EQ(session_root(t, 30, acme), 20u);
  EXPECT_EQ(session_root(t, 20, acme), 20u);  // its parent is no member
  EXPECT_EQ(session_root(t, 10, acme), std::nullopt);
  EXPECT_EQ(session_root(t, 20, {}), std::nullopt);
  EXPECT_EQ(session_root({}, 20, acme), 20u);
  EXPECT_EQ(session_root(t, 50, {50, 51}), 50u);  // the cycle stops where it closes
  EXPECT_EQ(session_root(t, 70, {70}), 70u);
}

}  // namespace
