// The worker against a software TPM: opening contexts from TARNU_TPM_TCTI, random bytes, the TPM
// description, object handles, failures, several contexts behind the access broker, and cleanup.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <boost/asio/use_future.hpp>

#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/platform.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_internal.hpp"

namespace {

using namespace qnl_tpm;
using qnl_tpm_testing::ScopedEnv;
using qnl_tpm_testing::Swtpm;
using qnl_tpm_testing::tpm2_tool;

// The raw values of tpm2_getcap properties-fixed, by property name.
std::map<std::string, std::uint32_t> fixed_properties(const std::string& tcti) {
  std::map<std::string, std::uint32_t> out;
  std::istringstream in(tpm2_tool(tcti, "tpm2_getcap properties-fixed"));
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ' && line.back() == ':') current = line.substr(0, line.size() - 1);
    auto raw = line.find("raw: 0x");
    if (raw != std::string::npos && !current.empty()) out[current] = std::stoul(line.substr(raw + 7), nullptr, 16);
  }
  return out;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

TEST(TpmContext, OpensFromTheEnvironmentDrawsRandomBytesAndDescribesTheTpm) {
  auto tpm = Swtpm::start();
  const auto props = fixed_properties(tpm.tcti());  // independent reading, before our context
  ASSERT_TRUE(props.count("TPM2_PT_MANUFACTURER")) << "tpm2_getcap gave nothing";

  ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  ScopedEnv log("TSS2_LOG", "all+DEBUG");
  EXPECT_EQ(tcti_config(), tpm.tcti());
  auto handle = tpm_context_new();
  ASSERT_TRUE(handle.has_value()) << handle.error().report();
  EXPECT_STREQ(std::getenv("TSS2_LOG"), "all+NONE");
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 1u);

  qnl_runtime::Runtime rt(2);
  auto a = rt.block_on(random_bytes(*handle, 100));
  ASSERT_TRUE(a.has_value()) << a.error().report();
  EXPECT_EQ(a->size(), 100u);
  auto b = rt.block_on(random_bytes(*handle, 100));
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);

  auto info = rt.block_on(get_tpm_info(*handle));
  ASSERT_TRUE(info.has_value()) << info.error().report();
  ASSERT_TRUE(info->manufacturer.has_value());
  EXPECT_EQ(info->manufacturer->code, props.at("TPM2_PT_MANUFACTURER"));
  EXPECT_EQ(info->firmware_version.raw_1, props.at("TPM2_PT_FIRMWARE_VERSION_1"));
  EXPECT_EQ(info->firmware_version.raw_2, props.at("TPM2_PT_FIRMWARE_VERSION_2"));
  const std::uint32_t rev = props.at("TPM2_PT_REVISION");
  EXPECT_EQ(info->spec_revision, std::to_string(rev / 100) + "." + std::to_string(rev % 100));
  const std::string text = diagnostic(*info);
  EXPECT_EQ(text.rfind("TpmInfo { manufacturer: Some(WellKnown(IBM)), firmware_version: FirmwareVersion { version: \"", 0),
            0u)
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(version: "\d{4}-\d{2}-\d{2}", raw_1: Some\(\d+\), raw_2: Some\(\d+\) \})")))
      << text;
  EXPECT_NE(text.find("spec_revision: \"" + info->spec_revision + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Rsa\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Sha256\""), std::string::npos) << text;

  auto digests = rt.block_on(call(*handle, cmd::GetSupportedDigestAlgorithms{}));
  ASSERT_TRUE(digests.has_value());
  const auto& set = std::get<resp::SupportedDigestAlgorithms>(*digests).value;
  EXPECT_TRUE(set.count(DigestAlgorithm::Sha256));
  EXPECT_TRUE(set.count(DigestAlgorithm::Sha1));
  EXPECT_FALSE(set.count(DigestAlgorithm::Md5));
  auto curves = rt.block_on(call(*handle, cmd::GetSupportedEccCurves{}));
  ASSERT_TRUE(curves.has_value());
  EXPECT_TRUE(std::get<resp::SupportedEccCurves>(*curves).value.count(EccCurve{TPM2_ECC_NIST_P256}));

  handle = std::unexpected(qnl_error::Error("released"));
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);
}

TEST(TpmContext, ClosedPortFailsAtOnceWithoutAWorker) {
  ScopedEnv tcti("TARNU_TPM_TCTI", "swtpm:host=127.0.0.1,port=" + std::to_string(qnl_tpm_testing::closed_port()));
  auto handle = tpm_context_new();
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().message(), "tcti: TSS2_BASE_RC_IO_ERROR (0x000a000a): IO failure");
  EXPECT_EQ(tss_rc(handle.error()), 0x000a000au);
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);
}

TEST(TpmContext, RandomBytesHandlerEdgeCounts) {
  auto tpm = Swtpm::start();
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value()) << state.error().report();
  for (std::uint64_t count : {0u, 1u, 64u, 65u, 129u}) {
    auto r = handlers::random_bytes(**state, count);
    ASSERT_TRUE(r.has_value()) << r.error().report();
    EXPECT_EQ(std::get<resp::RandomBytes>(*r).value.size(), count);
  }
}

TEST(TpmContext, PersistentObjectIsReadAndLeftInPlaceByFlush) {
  auto tpm = Swtpm::start();
  const std::string expected_name = [&] {
    std::istringstream in(tpm2_tool(tpm.tcti(), "tpm2_readpublic -c 0x81010001"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("name: ", 0) == 0) return line.substr(6);
    }
    return std::string();
  }();
  ASSERT_FALSE(expected_name.empty());

  // Opening the persistent endorsement key is a command of its own; here a stand-in dispatcher
  // does it and hands every other command to the real one.
  auto state = open_tpm_state(tpm.tcti());
  ASSERT_TRUE(state.has_value());
  auto handle = start_worker_with(std::move(*state), [](TpmWorkerState& s, TpmWorkerCommand c) -> TpmReply {
    if (auto* check = std::get_if<cmd::CheckPersistent>(&c)) {
      ESYS_TR tr = ESYS_TR_NONE;
      TSS2_RC rc = Esys_TR_FromTPMPublic(s.context, check->slot.handle_value(), ESYS_TR_NONE, ESYS_TR_NONE,
                                         ESYS_TR_NONE, &tr);
      if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
      s.track_opened(tr);
      return resp::PersistentExists{KeyHandle{tr}, {}, {}};
    }
    return handle_tpm_command(s, std::move(c));
  });
  ASSERT_TRUE(handle.has_value());
  qnl_runtime::Runtime rt(2);
  auto opened = rt.block_on(call(*handle, cmd::CheckPersistent{PersistentSlot::standard_ek(EkCertificateIndex::EkRsa2048)}));
  ASSERT_TRUE(opened.has_value()) << opened.error().report();
  const KeyHandle ek = std::get<resp::PersistentExists>(*opened).handle;

  for (int round = 0; round < 2; ++round) {
    auto pub = rt.block_on(read_public_name(*handle, ek));
    ASSERT_TRUE(pub.has_value()) << pub.error().report();
    EXPECT_EQ(pub->public_area.value.type, TPM2_ALG_RSA);
    EXPECT_EQ(hex(pub->name.value.name, pub->name.value.size), expected_name);
    EXPECT_NE(render(TpmWorkerResponse{std::move(*pub)}).find("ReadPublicName { public: Public { type: Rsa, name_alg: Sha256"),
              std::string::npos);
    // Flushing a persistent object answers Flushed and leaves it where it is.
    auto flushed = rt.block_on(flush_object(*handle, ek));
    EXPECT_TRUE(flushed.has_value()) << flushed.error().report();
  }
}

TEST(TpmContext, FailedCommandsAnswerTheStackErrorAndTheWorkerGoesOn) {
  auto tpm = Swtpm::start();
  ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  auto handle = tpm_context_new();
  ASSERT_TRUE(handle.has_value());
  qnl_runtime::Runtime rt(2);
  auto flushed = rt.block_on(flush_object(*handle, KeyHandle{0x12345}));
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "esapi: TSS2_BASE_RC_BAD_VALUE (0x0007000b): A parameter has a bad value");
  auto read = rt.block_on(read_public_name(*handle, KeyHandle{0x12345}));
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(tss_rc(read.error()).has_value());
  auto unsupported = rt.block_on(call(*handle, cmd::ComputeHash{{1, 2, 3}, DigestAlgorithm::Md5}));
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(), "Unsupported digest algorithm: Md5");
  auto more = rt.block_on(random_bytes(*handle, 16));
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(more->size(), 16u);
}

TEST(TpmContext, ClosingTheContextFlushesWhatItCreated) {
  auto tpm = Swtpm::start();
  {
    auto state = open_tpm_state(tpm.tcti());
    ASSERT_TRUE(state.has_value());
    // A stand-in for a command that leaves a transient object loaded: a hash sequence.
    auto handle = start_worker_with(std::move(*state), [](TpmWorkerState& s, TpmWorkerCommand c) -> TpmReply {
      if (std::holds_alternative<cmd::ComputeHash>(c)) {
        TPM2B_AUTH auth{};
        ESYS_TR seq = ESYS_TR_NONE;
        TSS2_RC rc = Esys_HashSequenceStart(s.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &auth,
                                            TPM2_ALG_SHA256, &seq);
        if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
        s.track_created(seq);
        return resp::ObjectLoaded{KeyHandle{seq}};
      }
      return handle_tpm_command(s, std::move(c));
    });
    ASSERT_TRUE(handle.has_value());
    qnl_runtime::Runtime rt(2);
    for (int i = 0; i < 2; ++i) {
      auto r = rt.block_on(call(*handle, cmd::ComputeHash{}));
      ASSERT_TRUE(r.has_value()) << r.error().report();
    }
  }
  // The worker has ended; nothing it created is left in the TPM.
  EXPECT_EQ(tpm2_tool(tpm.tcti(), "tpm2_getcap handles-transient"), "");
}

TEST(TpmContext, SeveralContextsBehindTheAccessBroker) {
  auto tpm = Swtpm::start();
  auto broker = qnl_tpm_testing::Abrmd::start(tpm);
  ScopedEnv tcti("TARNU_TPM_TCTI", broker.tcti());
  {
    auto first = tpm_context_new();
    ASSERT_TRUE(first.has_value()) << first.error().report();
    auto second = tpm_context_new();
    ASSERT_TRUE(second.has_value()) << second.error().report();
    EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 2u);
    qnl_runtime::Runtime rt(4);
    std::vector<std::future<qnl_error::Result<Bytes>>> draws;
    for (int i = 0; i < 20; ++i) {
      const auto& h = (i % 2 == 0) ? *first : *second;
      draws.push_back(qnl_runtime::asio::co_spawn(rt.context(), random_bytes(h, 48), qnl_runtime::asio::use_future));
    }
    std::set<Bytes> seen;
    for (auto& d : draws) {
      auto r = d.get();
      ASSERT_TRUE(r.has_value()) << r.error().report();
      EXPECT_EQ(r->size(), 48u);
      seen.insert(*r);
    }
    EXPECT_EQ(seen.size(), 20u);
  }
  EXPECT_EQ(qnl_tpm_testing::thread_count_named("tpm-worker"), 0u);
}

// Brokers one after another in one test process, each reached by a context of its own.
TEST(SwtpmHarness, BrokersOneAfterAnother) {
  for (int i = 0; i < 2; ++i) {
    auto tpm = Swtpm::start();
    auto broker = qnl_tpm_testing::Abrmd::start(tpm);
    ScopedEnv tcti("TARNU_TPM_TCTI", broker.tcti());
    auto ctx = tpm_context_new();
    ASSERT_TRUE(ctx.has_value()) << i << " " << ctx.error().report();
  }
}

TEST(SwtpmHarness, StateWithStoragePrimaryKey) {
  auto tpm = Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  const std::string handles = tpm2_tool(tpm.tcti(), "tpm2_getcap handles-persistent");
  EXPECT_NE(handles.find("0x81000001"), std::string::npos) << handles;
  EXPECT_NE(handles.find("0x81010001"), std::string::npos) << handles;
  auto plain = Swtpm::start();
  EXPECT_EQ(tpm2_tool(plain.tcti(), "tpm2_getcap handles-persistent").find("0x81000001"), std::string::npos);
  EXPECT_NE(plain.port(), tpm.port());
}

}  // namespace
