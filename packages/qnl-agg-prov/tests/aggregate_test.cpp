// The digest aggregate over made-to-order digest providers and over the software provider: the
// strength policy, the merge of capabilities, the walk of `digest` with its skips and stops, and
// the log events.

#include <gtest/gtest.h>

#include <mutex>

#include "proxy_utils/log_capture.hpp"
#include "qnl_agg_prov/aggregate.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_wire/codecs.hpp"

namespace {

using namespace qnl_agg_prov;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using proxy_utils::LogCapture;
using qnl_runtime_testing::await;

class FakeDigest final : public foundation::DigestProvider {
 public:
  std::set<DigestAlgorithm> offered;
  std::optional<CryptoError> query_error;
  std::optional<CryptoError> digest_error;
  std::uint8_t fill = 0;
  mutable int digests = 0;

  foundation::Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const override {
    if (query_error) co_return std::unexpected(*query_error);
    co_return offered;
  }
  foundation::Task<CryptoResult<foundation::DigestValue>> digest(DigestAlgorithm a, foundation::ByteView) const override {
    ++digests;
    if (digest_error) co_return std::unexpected(*digest_error);
    co_return foundation::DigestValue{a, foundation::Bytes(4, fill)};
  }
};

std::shared_ptr<FakeDigest> fake(std::set<DigestAlgorithm> offered, std::uint8_t fill) {
  auto f = std::make_shared<FakeDigest>();
  f->offered = std::move(offered);
  f->fill = fill;
  return f;
}

AggregateDigestProvider aggregate(std::vector<std::shared_ptr<FakeDigest>> fakes, AggregateConfig config = {}) {
  AggregateMembers<foundation::DigestProvider> m;
  for (auto& f : fakes) {
    m.providers.push_back(f);
    m.names.push_back("fake");
  }
  m.config = config;
  return AggregateDigestProvider(std::move(m));
}

template <class T>
std::string text_of(const CryptoResult<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

struct Logged : ::testing::Test {
  void SetUp() override {
    LogCapture::install("qnl_agg_prov=debug");
    LogCapture::clear();
  }
};

TEST_F(Logged, StrengthPolicy) {
  using D = DigestAlgorithm;
  AggregateConfig strict;  // 128 bits, no legacy digests
  AggregateConfig legacy;
  legacy.allow_legacy_digests = 1;
  legacy.min_security_bits = 64;
  struct Case {
    D d;
    bool strict_ok;
    bool legacy_ok;
  };
  for (const auto& c : {Case{D::None, false, false}, Case{D::Md5, false, true}, Case{D::Sha1, false, true},
                        Case{D::Sha224, false, true}, Case{D::Sha3_224, false, true}, Case{D::Sha256, true, true},
                        Case{D::Sm3_256, true, true}, Case{D::Streebog256, true, true}, Case{D::Sha512, true, true}}) {
    EXPECT_EQ(digest_acceptable(c.d, strict), c.strict_ok) << foundation::debug_name(c.d);
    EXPECT_EQ(digest_acceptable(c.d, legacy), c.legacy_ok) << foundation::debug_name(c.d);
  }
  legacy.min_security_bits = 65;
  EXPECT_FALSE(digest_acceptable(D::Md5, legacy));
  legacy.min_security_bits = 0;
  EXPECT_TRUE(digest_acceptable(D::None, legacy));

  // The software provider's set, merged under the default policy.
  AggregateMembers<foundation::DigestProvider> m;
  m.providers.push_back(qnl_aws_lc_prov::new_aws_lc_digest_provider());
  const AggregateDigestProvider software(std::move(m));
  auto set = await(software.supported_digests());
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (std::set<D>{D::Sha256, D::Sha384, D::Sha512}));
  // sha1 is refused before any provider is asked.
  auto one = fake({D::Sha1}, 1);
  EXPECT_EQ(text_of(await(aggregate({one}).digest(D::Sha1, {}))), to_string(CryptoError::unsupported_digest(ProviderKind::Digest, D::Sha1)));
  EXPECT_EQ(one->digests, 0);
}

TEST_F(Logged, CapabilitiesMergeAndTolerateFailures) {
  using D = DigestAlgorithm;
  auto failing = fake({}, 0);
  failing->query_error = CryptoError::resource_busy(ProviderKind::Digest);
  auto good = fake({D::Sha1, D::Sha256, D::Sha384}, 0);
  auto merged = await(aggregate({failing, good}).supported_digests());
  ASSERT_TRUE(merged) << text_of(merged);
  EXPECT_EQ(*merged, (std::set<D>{D::Sha256, D::Sha384}));
  EXPECT_EQ(LogCapture::lines("digest capabilities query failed for provider").size(), 1u);
  auto debug = LogCapture::lines("digest capabilities merged");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("added=2 total=2"), std::string::npos) << debug[0];

  LogCapture::clear();
  auto alone = await(aggregate({failing}).supported_digests());
  EXPECT_EQ(text_of(alone), to_string(CryptoError::resource_busy(ProviderKind::Digest)));
  EXPECT_EQ(LogCapture::lines("qnl_agg_prov::aggregate").size(), 2u);
  EXPECT_EQ(LogCapture::lines("no digest capabilities available; returning last error").size(), 1u);
  // Nothing acceptable but no failure: an empty set.
  auto weak = await(aggregate({fake({D::Sha1}, 0)}).supported_digests());
  ASSERT_TRUE(weak);
  EXPECT_TRUE(weak->empty());
  EXPECT_TRUE(await(aggregate({}).supported_digests())->empty());
}

TEST_F(Logged, DigestWalk) {
  using D = DigestAlgorithm;
  struct Case {
    std::string name;
    std::function<std::vector<std::shared_ptr<FakeDigest>>()> providers;
    std::string result;  // "fill N" or the error text
    std::vector<int> digests;
  };
  const std::string unsupported = to_string(CryptoError::unsupported_digest(ProviderKind::Digest, D::Sha384));
  const std::vector<Case> cases{
      {"first lacks it", [] { return std::vector{fake({D::Sha256}, 1), fake({D::Sha384}, 2)}; }, "fill 2", {0, 1}},
      {"first answers unsupported",
       [] {
         auto a = fake({D::Sha384}, 1);
         a->digest_error = CryptoError::unsupported_digest(ProviderKind::Hmac, D::Sha1);
         return std::vector{a, fake({D::Sha384}, 2)};
       },
       "fill 2", {1, 1}},
      {"first busy",
       [] {
         auto a = fake({D::Sha384}, 1);
         a->digest_error = CryptoError::resource_busy(ProviderKind::Digest);
         return std::vector{a, fake({D::Sha384}, 2)};
       },
       to_string(CryptoError::resource_busy(ProviderKind::Digest)), {1, 0}},
      {"first query fails",
       [] {
         auto a = fake({D::Sha384}, 1);
         a->query_error = CryptoError::internal(ProviderKind::Digest, std::string("tpm gone"));
         return std::vector{a, fake({D::Sha384}, 2)};
       },
       to_string(CryptoError::internal(ProviderKind::Digest, std::string("tpm gone"))), {0, 0}},
      {"nobody has it", [] { return std::vector{fake({D::Sha256}, 1), fake({}, 2)}; }, unsupported, {0, 0}},
      {"no providers", [] { return std::vector<std::shared_ptr<FakeDigest>>{}; },
       to_string(CryptoError::internal(ProviderKind::Digest, std::string("no digest providers available"))), {}},
  };
  for (const auto& c : cases) {
    LogCapture::clear();
    auto providers = c.providers();
    auto r = await(aggregate(providers).digest(D::Sha384, {}));
    EXPECT_EQ(r ? "fill " + std::to_string(r->bytes[0]) : to_string(r.error()), c.result) << c.name;
    std::vector<int> counts;
    for (const auto& p : providers) counts.push_back(p->digests);
    EXPECT_EQ(counts, c.digests) << c.name;
    if (c.name == "first lacks it") {
      EXPECT_EQ(LogCapture::lines("digest success via selection engine"),
                std::vector<std::string>{
                    "INFO qnl_agg_prov::aggregate: digest success via selection engine provider_index=1 alg=Sha384"});
    }
  }
}

TEST(AggregateDigest, SoftwareDigestsAreTheStandardOnes) {
  AggregateMembers<foundation::DigestProvider> m;
  m.providers.push_back(qnl_aws_lc_prov::new_aws_lc_digest_provider());
  const AggregateDigestProvider agg(std::move(m));
  const std::string abc = "abc";
  auto d = await(agg.digest(DigestAlgorithm::Sha256, foundation::ByteView(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)));
  ASSERT_TRUE(d);
  EXPECT_EQ(qnl_wire::hex_encode(d->bytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
