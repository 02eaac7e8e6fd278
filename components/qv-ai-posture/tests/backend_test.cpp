#include "qv_ai_posture/backend.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_posture/scripted_source.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace {

using namespace qv_ai_posture;
using qnl_posture::HostData;
using qnl_posture::ProcessQuery;
namespace pe = qnl_posture_evidence;

pe::ProcessInfo info(std::uint32_t pid, std::optional<std::uint32_t> parent, std::string exe) {
  pe::ProcessInfo p;
  p.pid = pid;
  p.parent_pid = parent;
  p.executable_path = std::move(exe);
  p.args = std::vector<std::string>{"/opt/node.exe", "a b", "c"};
  p.binary_hash = "ab12";
  p.version_info = pe::VersionInfo{"1.2", std::nullopt, std::nullopt};
  return p;
}

PostureBackend backend_over(std::shared_ptr<qnl_posture::ScriptedSource> source) {
  return PostureBackend(std::make_shared<qnl_posture::PostureProvider>(
      std::vector<std::shared_ptr<qnl_posture::HostInfoSource>>{std::move(source)}));
}

TEST(PostureBackend, ProcessListsFromTheProvider) {
  auto source = std::make_shared<qnl_posture::ScriptedSource>();
  source->answer(ProcessQuery::All{}, HostData::ProcessList{{info(42, 1, "/usr/bin/node"), info(42, 1, "/x"),
                                                             info(43, std::nullopt, "/usr/bin/sh")}});
  source->answer(ProcessQuery::ByName{"node"}, HostData::ProcessList{{info(42, 1, "/usr/bin/node"), info(42, 1, "/x")}});
  auto backend = backend_over(source);

  auto all = qnl_runtime_testing::await(backend.list_processes());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);  // the listing keeps repeated pids
  EXPECT_EQ((*all)[0], (ProcessRecord{std::nullopt, "node.exe", "/usr/bin/node", "/opt/node.exe a b c", "1.2",
                                      std::nullopt, "ab12", std::nullopt, 42}));
  auto summaries = qnl_runtime_testing::await(backend.list_process_summaries());
  ASSERT_TRUE(summaries);
  EXPECT_EQ((*summaries)[2], (ProcessSummary{"node.exe", "/usr/bin/sh", std::nullopt, 43}));

  // Two patterns both finding pid 42: one record, the first one met.
  auto by_name = qnl_runtime_testing::await(backend.find_processes_by_name({"node", "nod"}));
  ASSERT_TRUE(by_name);
  ASSERT_EQ(by_name->size(), 1u);
  EXPECT_EQ((*by_name)[0].executable_path, "/usr/bin/node");
  EXPECT_TRUE(qnl_runtime_testing::await(backend.find_processes_by_name({}))->empty());
  EXPECT_EQ(source->runs(ProcessQuery::ByName{"x"}), 2);
}

TEST(PostureBackend, FailuresOfTheProvider) {
  proxy_utils::LogCapture::install("qv_ai_posture=debug");
  proxy_utils::LogCapture::clear();
  auto source = std::make_shared<qnl_posture::ScriptedSource>();
  source->refuse(ProcessQuery::All{}, "Processes(All { limit: None })");
  source->refuse(ProcessQuery::ByName{"x"}, "Processes(ByName)");
  auto backend = backend_over(source);

  auto all = qnl_runtime_testing::await(backend.list_processes());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), DetectionError::Kind::DetectionFailed);
  EXPECT_TRUE(all.error().summary().starts_with("[detection_failed] detection failed: ")) << all.error().summary();
  EXPECT_FALSE(qnl_runtime_testing::await(backend.list_process_summaries()));

  auto by_name = qnl_runtime_testing::await(backend.find_processes_by_name({"a", "b"}));
  ASSERT_TRUE(by_name);  // each failed query is only a warning
  EXPECT_TRUE(by_name->empty());
  EXPECT_EQ(proxy_utils::LogCapture::lines("process query failed (non-fatal)").size(), 2u);

  EXPECT_FALSE(qnl_runtime_testing::await(backend.is_available()));  // ByPid is not answered
  auto host = PostureBackend::create();
  ASSERT_TRUE(host);
  EXPECT_TRUE(qnl_runtime_testing::await((*host)->is_available()));
}

}  // namespace
