#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qnl_aws_lc_prov/mldsa.hpp"

namespace {

using namespace qnl_aws_lc_prov::mldsa;
using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// One case of the vector files made by tests/data/mldsa/make_vectors.py with an independent
// implementation.
struct Vector {
  std::string name;
  Bytes pk;
  Bytes spki;
  Bytes msg;
  Bytes ctx;
  Bytes sig;
  bool accept = false;
};

std::vector<Vector> load(const std::string& file) {
  std::ifstream in(std::string(TARNU_TEST_DATA) + "/mldsa/" + file);
  EXPECT_TRUE(in) << file;
  std::vector<Vector> out;
  std::map<std::string, std::string> fields;
  auto flush = [&] {
    if (fields.empty()) return;
    Vector v;
    v.name = fields["name"];
    v.pk = from_hex(fields["pk"]);
    v.spki = from_hex(fields["spki"]);
    v.msg = from_hex(fields["msg"]);
    v.ctx = from_hex(fields["ctx"]);
    v.sig = from_hex(fields["sig"]);
    v.accept = fields["expect"] == "accept";
    EXPECT_TRUE(v.accept || fields["expect"] == "reject") << v.name;
    out.push_back(std::move(v));
    fields.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) {
      fields[line.substr(0, line.find(" ="))] = "";
      continue;
    }
    fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
  return out;
}

struct SetCase {
  ParameterSet set;
  const char* file;
  std::size_t pk_size;
  std::size_t sig_size;
  const char* name;
  const char* oid;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kSets[] = {
    {ParameterSet::MlDsa44, "mldsa44.txt", 1312, 2420, "ml-dsa-44", "2.16.840.1.101.3.4.3.17"},
    {ParameterSet::MlDsa65, "mldsa65.txt", 1952, 3309, "ml-dsa-65", "2.16.840.1.101.3.4.3.18"},
    {ParameterSet::MlDsa87, "mldsa87.txt", 2592, 4627, "ml-dsa-87", "2.16.840.1.101.3.4.3.19"},
};

class MlDsaVectors : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override {
    vectors_ = load(GetParam().file);
    ASSERT_GE(vectors_.size(), 10u);
  }
  const Vector& first_accepted() const {
    for (const auto& v : vectors_) {
      if (v.accept) return v;
    }
    throw std::runtime_error("no accepted vector");
  }
  std::vector<Vector> vectors_;
};

// The kind a refused vector must be refused with, from the alteration its name describes.
MlDsaErrorKind expected_kind(const std::string& name) {
  if (name.find("hint") != std::string::npos) return MlDsaErrorKind::MalformedHint;
  if (name.find("response coefficient") != std::string::npos) return MlDsaErrorKind::ResponseOutOfRange;
  return MlDsaErrorKind::Mismatch;
}

TEST_P(MlDsaVectors, EveryVectorGivesItsExpectedResult) {
  const auto set = GetParam().set;
  int accepted = 0;
  int refused = 0;
  for (const auto& v : vectors_) {
    const auto r = verify(set, v.pk, v.msg, v.sig, v.ctx);
    if (v.accept) {
      EXPECT_TRUE(r.has_value()) << v.name << ": " << r.error().message();
      ++accepted;
    } else {
      ASSERT_FALSE(r.has_value()) << v.name;
      EXPECT_EQ(r.error().kind, expected_kind(v.name)) << v.name << ": " << r.error().message();
      ++refused;
    }
  }
  EXPECT_GE(accepted, 7);
  EXPECT_GE(refused, 9);
}

TEST_P(MlDsaVectors, SpkiOfEveryKeyReadsBackAndIsWrittenIdentically) {
  const auto set = GetParam().set;
  std::set<Bytes> seen;
  for (const auto& v : vectors_) {
    if (!seen.insert(v.spki).second) continue;
    const auto key = public_key_from_spki_der(v.spki);
    ASSERT_TRUE(key.has_value()) << v.name << ": " << key.error().message();
    EXPECT_EQ(key->set, set);
    EXPECT_EQ(key->bytes, v.pk);
    EXPECT_EQ(public_key_to_spki_der(set, v.pk), v.spki) << v.name;
  }
  EXPECT_EQ(seen.size(), 3u);
}

// Single bit flips anywhere in the signature, the key or the message are refused. The positions are
// spread over the whole encoding (challenge, every response polynomial, hint indices and totals).
TEST_P(MlDsaVectors, BitFlipsAreRefused) {
  const auto set = GetParam().set;
  const Vector& v = first_accepted();
  ASSERT_TRUE(verify(set, v.pk, v.msg, v.sig, v.ctx).has_value());

  auto refuses_flips = [&](Bytes Vector::*field, std::size_t stride) {
    Vector w = v;
    Bytes& bytes = w.*field;
    const std::size_t bits = bytes.size() * 8;
    for (std::size_t bit = 0; bit < bits; bit += stride) {
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(verify(set, w.pk, w.msg, w.sig, w.ctx).has_value()) << "bit " << bit;
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // The last bits too, where the hint totals are.
    for (std::size_t bit = bits - 8 * 8; bit < bits; ++bit) {
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(verify(set, w.pk, w.msg, w.sig, w.ctx).has_value()) << "bit " << bit;
      bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  };
  refuses_flips(&Vector::sig, 61);
  refuses_flips(&Vector::pk, 97);
  Vector w = v;
  w.msg.push_back(0);
  EXPECT_FALSE(verify(set, w.pk, w.msg, w.sig, w.ctx).has_value());
  w = v;
  for (std::size_t i = 0; i < w.msg.size() * 8; i += 7) {
    w.msg[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    EXPECT_FALSE(verify(set, w.pk, w.msg, w.sig, w.ctx).has_value()) << "message bit " << i;
    w.msg[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
  }
}

TEST_P(MlDsaVectors, WrongLengthsAreRefusedBeforeAnyWork) {
  const auto& p = GetParam();
  const Vector& v = first_accepted();
  EXPECT_EQ(public_key_size(p.set), p.pk_size);
  EXPECT_EQ(signature_size(p.set), p.sig_size);
  ASSERT_EQ(v.pk.size(), p.pk_size);
  ASSERT_EQ(v.sig.size(), p.sig_size);

  const Bytes sig_short(v.sig.begin(), v.sig.end() - 1);
  Bytes sig_long = v.sig;
  sig_long.push_back(0);
  const Bytes pk_short(v.pk.begin(), v.pk.end() - 1);
  Bytes pk_long = v.pk;
  pk_long.push_back(0);
  for (const auto& sig : {sig_short, sig_long, Bytes{}}) {
    const auto r = verify(p.set, v.pk, v.msg, sig, v.ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, MlDsaErrorKind::SignatureLength);
  }
  for (const auto& pk : {pk_short, pk_long, Bytes{}}) {
    const auto r = verify(p.set, pk, v.msg, v.sig, v.ctx);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, MlDsaErrorKind::PublicKeyLength);
  }
  const auto r = verify(p.set, v.pk, v.msg, sig_short, v.ctx);
  EXPECT_EQ(r.error().message(), std::string(p.name) + " signature length " +
                                     std::to_string(p.sig_size - 1) + ", expected " +
                                     std::to_string(p.sig_size));
}

// A key and signature of one parameter set, checked as another, are refused whatever the sizes.
TEST_P(MlDsaVectors, OtherParameterSetsRefuse) {
  const Vector& v = first_accepted();
  for (const auto& other : kSets) {
    if (other.set == GetParam().set) continue;
    EXPECT_FALSE(verify(other.set, v.pk, v.msg, v.sig, v.ctx).has_value()) << other.name;
    // Even padded or cut to the other set's sizes.
    Bytes pk = v.pk;
    Bytes sig = v.sig;
    pk.resize(other.pk_size);
    sig.resize(other.sig_size);
    EXPECT_FALSE(verify(other.set, pk, v.msg, sig, v.ctx).has_value()) << other.name;
  }
}

TEST_P(MlDsaVectors, ContextLongerThan255BytesIsRefused) {
  const Vector& v = first_accepted();
  const Bytes ctx(256, 0x41);
  const auto r = verify(GetParam().set, v.pk, v.msg, v.sig, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, MlDsaErrorKind::ContextTooLong);
}

TEST_P(MlDsaVectors, NamesSizesAndIdentifiers) {
  const auto& p = GetParam();
  EXPECT_EQ(name(p.set), p.name);
  EXPECT_EQ(oid_text(p.set), p.oid);
  EXPECT_EQ(parameter_set_for_oid(oid_der(p.set)), p.set);
  EXPECT_EQ(parameter_set_for_key_size(p.pk_size), p.set);
  std::vector<std::uint64_t> arcs;
  std::stringstream dotted{std::string(p.oid)};
  for (std::string arc; std::getline(dotted, arc, '.');) arcs.push_back(std::stoull(arc));
  EXPECT_EQ(parameter_set_for_oid_arcs(arcs), p.set);
  arcs.back() += 3;
  EXPECT_EQ(parameter_set_for_oid_arcs(arcs), std::nullopt);
  arcs.pop_back();
  EXPECT_EQ(parameter_set_for_oid_arcs(arcs), std::nullopt);
  // Content octets must match exactly, not by prefix.
  const auto der = oid_der(p.set);
  EXPECT_EQ(parameter_set_for_oid(der.first(der.size() - 1)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(AllSets, MlDsaVectors, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 7); });

// ---- SPKI edge cases -----------------------------------------------------------------------

Bytes spki_with(std::span<const std::uint8_t> oid, const Bytes& params, const Bytes& bit_string_body) {
  auto tlv = [](std::uint8_t tag, const Bytes& body) {
    Bytes out{tag};
    const std::size_t n = body.size();
    if (n < 0x80) {
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
      out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
      out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  Bytes alg = tlv(0x06, Bytes(oid.begin(), oid.end()));
  alg.insert(alg.end(), params.begin(), params.end());
  Bytes body = tlv(0x30, alg);
  const Bytes bits = tlv(0x03, bit_string_body);
  body.insert(body.end(), bits.begin(), bits.end());
  return tlv(0x30, body);
}

Bytes key_bits(std::size_t n, std::uint8_t unused = 0) {
  Bytes b(n + 1, 0x5a);
  b[0] = unused;
  return b;
}

TEST(MlDsaSpki, IdentifiedKeysNeedTheirOwnLengthAndNoParameters) {
  const auto oid65 = oid_der(ParameterSet::MlDsa65);
  // ML-DSA-65 identifier with an ML-DSA-44-sized key: the size found is reported.
  auto r = public_key_from_spki_der(spki_with(oid65, {}, key_bits(1312)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SpkiErrorKind::BadKeySize);
  EXPECT_EQ(r.error().size(), 1312u);
  EXPECT_EQ(r.error().message(), "bad key size");

  // Parameters (here NULL) where none belong.
  r = public_key_from_spki_der(spki_with(oid65, {0x05, 0x00}, key_bits(1952)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SpkiErrorKind::MalformedEncoding);
  EXPECT_EQ(r.error().message(), "malformed key encoding");

  // A bit string that leaves bits unused holds no key.
  r = public_key_from_spki_der(spki_with(oid65, {}, key_bits(1952, 3)));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SpkiErrorKind::MalformedEncoding);

  r = public_key_from_spki_der(spki_with(oid65, {}, key_bits(1952)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->set, ParameterSet::MlDsa65);
  EXPECT_EQ(r->bytes, Bytes(1952, 0x5a));
}

TEST(MlDsaSpki, UnknownIdentifiersAreTakenByKeyLength) {
  const Bytes unknown_oid{0x2b, 0x06, 0x01, 0x04, 0x01, 0x02, 0x82, 0x0b, 0x07, 0x06, 0x05};
  const struct {
    std::size_t len;
    std::optional<ParameterSet> set;
  } cases[] = {
      {1312, ParameterSet::MlDsa44}, {1952, ParameterSet::MlDsa65}, {2592, ParameterSet::MlDsa87},
      {1953, std::nullopt},          {0, std::nullopt},              {32, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = public_key_from_spki_der(spki_with(unknown_oid, {}, key_bits(c.len)));
    if (c.set) {
      ASSERT_TRUE(r.has_value()) << c.len;
      EXPECT_EQ(r->set, *c.set);
      EXPECT_EQ(r->bytes.size(), c.len);
    } else {
      ASSERT_FALSE(r.has_value()) << c.len;
      EXPECT_EQ(r.error().kind, SpkiErrorKind::UnsupportedKeyType) << c.len;
      EXPECT_EQ(r.error().message(), "unsupported key type");
    }
  }
}

TEST(MlDsaSpki, BrokenDerIsAnAsn1Error) {
  const auto oid44 = oid_der(ParameterSet::MlDsa44);
  const Bytes good = spki_with(oid44, {}, key_bits(1312));
  ASSERT_TRUE(public_key_from_spki_der(good).has_value());

  Bytes trailing = good;
  trailing.push_back(0);
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes indefinite = good;
  indefinite[1] = 0x80;
  Bytes wrong_outer_tag = good;
  wrong_outer_tag[0] = 0x31;
  // Outer length 0x0532 written in three bytes instead of two.
  Bytes long_length{0x30, 0x83, 0x00};
  long_length.insert(long_length.end(), good.begin() + 2, good.end());
  // A small length in long form.
  const Bytes short_in_long{0x30, 0x81, 0x03, 0x02, 0x01, 0x00};
  // Something after the BIT STRING inside the SPKI.
  Bytes extra_element = spki_with(oid44, {}, key_bits(1312));
  {
    Bytes body(extra_element.begin() + 4, extra_element.end());
    body.insert(body.end(), {0x05, 0x00});
    extra_element = {0x30, 0x82, static_cast<std::uint8_t>(body.size() >> 8),
                     static_cast<std::uint8_t>(body.size())};
    extra_element.insert(extra_element.end(), body.begin(), body.end());
  }
  // Two parameter elements.
  const Bytes two_params = spki_with(oid44, {0x05, 0x00, 0x05, 0x00}, key_bits(1312));
  const Bytes empty_bits = spki_with(oid44, {}, {});

  const struct {
    const char* what;
    Bytes der;
  } cases[] = {
      {"trailing byte", trailing},       {"truncated", truncated},
      {"indefinite length", indefinite}, {"wrong outer tag", wrong_outer_tag},
      {"non-minimal length", long_length}, {"short length in long form", short_in_long},
      {"extra element", extra_element},  {"two parameters", two_params},
      {"empty bit string", empty_bits},  {"empty input", Bytes{}},
  };
  for (const auto& c : cases) {
    const auto r = public_key_from_spki_der(c.der);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, SpkiErrorKind::Asn1) << c.what;
    EXPECT_TRUE(r.error().message().starts_with("asn1  error: ")) << c.what << ": " << r.error().message();
  }
}

TEST(MlDsaSpki, WrittenFormIsTheRegisteredOne) {
  const Bytes key(1312, 0x11);
  const Bytes der = public_key_to_spki_der(ParameterSet::MlDsa44, key);
  const Bytes head{0x30, 0x82, 0x05, 0x32, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                   0x01, 0x65, 0x03, 0x04, 0x03, 0x11, 0x03, 0x82, 0x05, 0x21, 0x00};
  ASSERT_EQ(der.size(), head.size() + key.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin()));
  EXPECT_EQ(public_key_from_spki_parts(oid_der(ParameterSet::MlDsa44), false, 0, key),
            (MlDsaPublicKey{ParameterSet::MlDsa44, key}));
}

}  // namespace
