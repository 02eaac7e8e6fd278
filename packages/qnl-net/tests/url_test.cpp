#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "url_departures.hpp"

namespace {

using qnl_net::HostKind;
using qnl_net::Url;
using qnl_net::UrlError;

struct Refusal {
  const char* input;
  const char* base;
  const char* reason;
};

TEST(Url, RefusalsCarryTheirReason) {
  const std::vector<Refusal> cases = {
      {"http://", nullptr, "empty host"},
      {"http://user@/", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://\xC2\xAD/", nullptr, "empty host"},
      {"http://xn--a.com/", nullptr, "invalid international domain name"},
      {"http://a\xE2\x80\x8D" "b.com/", nullptr, "invalid international domain name"},
      {"http://h:65536/", nullptr, "invalid port number"},
      {"http://h:8a/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"http://foo.0x/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
      {"sc://a<b/", nullptr, "invalid domain character"},
      {"127.0.0.1:4000", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    auto url = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    ASSERT_FALSE(url) << c.input << " gave " << url->href();
    EXPECT_EQ(to_string(url.error()), c.reason) << c.input;
  }
}

TEST(Url, ErrorConvertsIntoTheErrorChain) {
  auto url = Url::parse("http://h:99999/");
  ASSERT_FALSE(url);
  auto wrapped = qnl_error::Error::from(url.error()).context("invalid URL in X");
  EXPECT_EQ(wrapped.alternate(), "invalid URL in X: invalid port number");
  ASSERT_NE(wrapped.find<UrlError>(), nullptr);
  EXPECT_EQ(*wrapped.find<UrlError>(), UrlError::InvalidPort);
  EXPECT_EQ(to_string(UrlError::SetHostOnCannotBeABaseUrl),
            "a cannot-be-a-base URL doesn\u2019t have a host to set");
  EXPECT_EQ(to_string(UrlError::Overflow), "URLs more than 4 GB are not supported");
}

TEST(Url, BaseForms) {
  auto base = Url::parse("http://h/a/b?q");
  ASSERT_TRUE(base);
  EXPECT_EQ(Url::parse("c", *base)->href(), "http://h/a/c");
  EXPECT_EQ(Url::parse("../c", &*base)->href(), "http://h/c");
  EXPECT_EQ(Url::parse("?z", "http://h/a/b?q")->href(), "http://h/a/b?z");
  EXPECT_EQ(Url::parse("//other/x", nullptr).error(), UrlError::RelativeUrlWithoutBase);
}

TEST(Url, InvalidBaseReportsTheBasesReason) {
  auto url = Url::parse("x", std::string_view("http://h:70000/"));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), UrlError::InvalidPort);
}

// Where Node's URL (the reference of the oracle test) departs from the URL Standard, the
// standard's answer holds.
TEST(Url, FollowsTheStandardWhereTheReferenceDoesNot) {
  for (const auto& c : url_departures::kParses) {
    auto url = c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.input << " gave " << url->href();
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(Url, SettersFollowTheStandardWhereTheReferenceDoesNot) {
  for (const auto& c : url_departures::kSetters) {
    auto url = Url::parse(c.href);
    ASSERT_TRUE(url) << c.href;
    if (std::string_view(c.setter) == "search") {
      url->set_search(c.value);
    } else {
      url->set_hash(c.value);
    }
    EXPECT_EQ(url->href(), c.result) << c.href << " ." << c.setter << " = \"" << c.value << "\"";
  }
}

// Only the last space before "?" or "#" is encoded; tabs and newlines are gone before that.
TEST(Url, OpaquePathSpacesBeforeQueryOrFragment) {
  const struct {
    const char* input;
    const char* href;
    const char* path;
  } cases[] = {
      {"non-special:opaque  #hi", "non-special:opaque %20#hi", "opaque %20"},
      {"non-special:opaque  x?hi", "non-special:opaque  x?hi", "opaque  x"},
      {"non-special:opaque \t\t  \t#hi", "non-special:opaque  %20#hi", "opaque  %20"},
      {"non-special:opaque  ", "non-special:opaque", "opaque"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->pathname(), c.path) << c.input;
  }
}

TEST(Url, ComponentsAndHostKinds) {
  auto url = Url::parse("HTTPS://User:Pa%20ss@EXAMPLE.com:8443/a/./b/../c?x=1#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->host_kind(), HostKind::Domain);
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->href_without_fragment(), "https://User:Pa%20ss@example.com:8443/a/c?x=1");
  EXPECT_EQ(url->origin(), "https://example.com:8443");

  auto v4 = Url::parse("http://0x7f.1/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(v4->ipv4(), 0x7F000001u);
  EXPECT_EQ(v4->port(), std::nullopt);
  EXPECT_EQ(v4->port_or_known_default(), 80);

  auto v6 = Url::parse("http://[2001:DB8::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(v6->hostname(), "[2001:db8::1]");
  EXPECT_EQ(v6->ipv6(), (std::array<std::uint16_t, 8>{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(v6->port(), std::nullopt);

  auto file = Url::parse("file:///tmp/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_kind(), HostKind::Empty);
  EXPECT_EQ(file->origin(), "null");

  auto opaque = Url::parse("mailto:a@b.c?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_EQ(opaque->host_kind(), HostKind::None);
  EXPECT_EQ(opaque->pathname(), "a@b.c");
  EXPECT_TRUE(opaque->path_segments().empty());

  auto sc = Url::parse("sc://Ex%41mple/");
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->host_kind(), HostKind::Opaque);
  EXPECT_EQ(sc->hostname(), "Ex%41mple");
}

TEST(Url, DefaultIsAboutBlank) {
  Url url;
  EXPECT_EQ(url.href(), "about:blank");
  EXPECT_EQ(url, *Url::parse("about:blank"));
  EXPECT_TRUE(url.has_opaque_path());
}

TEST(Url, InvalidUtf8IsReplacedNotPassedThrough) {
  auto url = Url::parse("http://h/a\xFF" "b?\xC3#\xE2\x82");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(Url::parse("http://a\xFF" "b/"));
}

TEST(Url, SetterRefusalsLeaveTheUrlAlone) {
  auto url = Url::parse("http://h:1/p?q#f");
  ASSERT_TRUE(url);
  EXPECT_FALSE(url->set_port("x"));
  EXPECT_FALSE(url->set_host("a b"));
  EXPECT_FALSE(url->set_protocol("1x"));
  EXPECT_EQ(url->href(), "http://h:1/p?q#f");
  auto opaque = Url::parse("sc:x");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->set_pathname("/y"));
  EXPECT_FALSE(opaque->set_username("u"));
  EXPECT_EQ(opaque->href(), "sc:x");
}

TEST(Url, PercentDecodeAndDomainToAscii) {
  EXPECT_EQ(qnl_net::percent_decode("a%41%zz%4%"), "aA%zz%4%");
  EXPECT_EQ(qnl_net::domain_to_ascii("M\xC3\x9C" "LLER.de"), "xn--mller-kva.de");
  EXPECT_EQ(qnl_net::domain_to_ascii("Example.COM"), "example.com");
  EXPECT_EQ(qnl_net::domain_to_ascii("\xC2\xAD"), std::unexpected(UrlError::EmptyHost));
  EXPECT_EQ(qnl_net::domain_to_ascii("xn--a"), std::unexpected(UrlError::IdnaError));
}

TEST(Url, FormEncodingRoundTrips) {
  qnl_net::FormPairs pairs = {{"a b", "c&d=e"}, {"\xC3\xA9", "~*"}, {"", ""}};
  const std::string text = qnl_net::form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3De&%C3%A9=%7E*&=");
  EXPECT_EQ(qnl_net::form_urlencoded_parse(text), pairs);
}

}  // namespace
