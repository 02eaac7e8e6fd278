#include <gtest/gtest.h>

#include "qv_ai_c2/active_key.hpp"

using namespace qv_ai_c2;
namespace cs = qv_ai_domain::credstore;

namespace {

cs::KeyReference key(std::string id, cs::KeyState state, cs::KeyUsage usage) {
  cs::KeyReference r;
  r.key_id = std::move(id);
  r.state = state;
  r.usage = std::move(usage);
  return r;
}

std::string lookup(const cs::Credential& c, const cs::KeyUsage& usage) {
  auto r = active_key_id(c, usage);
  return r ? *r : "error: " + r.error().message();
}

TEST(ActiveKeyId, TakesTheFirstActiveKeyOfTheUsage) {
  const auto usage = [](cs::KeyUsage::Index i) { return cs::KeyUsage::unit(i); };
  const cs::CredentialIdentity identity{cs::UuidIdentity{cs::IdentityKind::Device,
                                                         *qnl_wire::parse_uuid("AAAAAAAA-1111-4111-8111-111111111111")}};
  const auto credential = cs::Credential::create(
      cs::CredentialId{std::string("c")}, identity,
      {key("sign-old", cs::KeyState::Rotated, usage(cs::KeyUsage::Signing)),
       key("auth-1", cs::KeyState::Active, usage(cs::KeyUsage::Authentication)),
       key("auth-2", cs::KeyState::Active, usage(cs::KeyUsage::Authentication)),
       key("custom-x", cs::KeyState::Active, cs::KeyUsage::custom("x"))});

  EXPECT_EQ(lookup(credential, usage(cs::KeyUsage::Authentication)), "auth-1");
  EXPECT_EQ(lookup(credential, cs::KeyUsage::custom("x")), "custom-x");
  EXPECT_EQ(lookup(credential, usage(cs::KeyUsage::Signing)),
            "error: credential aaaaaaaa-1111-4111-8111-111111111111 missing active Signing key");
  EXPECT_EQ(lookup(credential, cs::KeyUsage::custom("X")),
            "error: credential aaaaaaaa-1111-4111-8111-111111111111 missing active Custom(\"X\") key");
}

}  // namespace
