#include <gtest/gtest.h>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/value_seal.hpp"

namespace {

using crypto_test::ScratchDir;
using foundation::Bytes;

TEST(ValueSealer, OpensOnlyUnderTheSameKeyAndContext) {
  ScratchDir dir;
  auto sealer = qnl_aws_lc_prov::ValueSealer::open(dir / "keys/master.key");
  ASSERT_TRUE(sealer) << sealer.error().report();
  const Bytes plain{'t', 'o', 'k', 'e', 'n'};
  auto sealed = (*sealer)->seal(plain, "cred.1");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 8), "QNLSEAL2");
  EXPECT_EQ(sealed->size(), 8u + 12u + plain.size() + 16u);
  EXPECT_NE((*sealer)->seal(plain, "cred.1").value(), *sealed);  // a fresh nonce each time

  auto opened = (*sealer)->open(*sealed, "cred.1");
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->view().begin(), opened->view().end()), plain);
  // The same key file again (made once, then read).
  auto again = qnl_aws_lc_prov::ValueSealer::open(dir / "keys/master.key");
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->open(*sealed, "cred.1"));

  Bytes tampered = *sealed;
  tampered.back() ^= 1;
  auto other = qnl_aws_lc_prov::ValueSealer::open(dir / "other.key");
  struct Case {
    const qnl_aws_lc_prov::ValueSealer* sealer;
    Bytes value;
    std::string context;
    std::string error;
  } cases[] = {
      {sealer->get(), *sealed, "cred.2", "sealed value cannot be opened with this user's master key"},
      {sealer->get(), tampered, "cred.1", "sealed value cannot be opened with this user's master key"},
      {other->get(), *sealed, "cred.1", "sealed value cannot be opened with this user's master key"},
      {sealer->get(), Bytes(sealed->begin(), sealed->begin() + 20), "cred.1", "sealed value is truncated"},
      {sealer->get(), plain, "cred.1", "value is not sealed"},
  };
  for (const auto& c : cases) {
    auto refused = c.sealer->open(c.value, c.context);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
  }
}

}  // namespace
