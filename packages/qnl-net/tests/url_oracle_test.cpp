// Compares the URL parser with the answers of a browser-grade implementation (Node's URL and
// URLSearchParams), recorded in data/url_expected.jsonl by url_oracle_regen.js from the corpus
// data/url_corpus.jsonl. Where Node departs from the URL Standard (url_departures.hpp), the
// standard's answer is checked in url_test instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qnl_net/url.hpp"
#include "qnl_wire/codecs.hpp"
#include "url_departures.hpp"

namespace {

// Just enough JSON for the recorded lines: strings, null, booleans, arrays.
struct Json {
  enum Kind { Null, Bool, String, Array } kind = Null;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;
};

class JsonLine {
 public:
  explicit JsonLine(std::string_view s) : s_(s) {}
  Json value() {
    skip_ws();
    Json v;
    if (peek() == '"') {
      v.kind = Json::String;
      v.text = string();
    } else if (peek() == '[') {
      v.kind = Json::Array;
      ++i_;
      skip_ws();
      if (peek() == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(value());
        skip_ws();
        char c = s_.at(i_++);
        if (c == ']') break;
        if (c != ',') throw std::runtime_error("bad array");
      }
    } else if (s_.substr(i_, 4) == "null") {
      i_ += 4;
    } else if (s_.substr(i_, 4) == "true") {
      v.kind = Json::Bool;
      v.boolean = true;
      i_ += 4;
    } else if (s_.substr(i_, 5) == "false") {
      v.kind = Json::Bool;
      i_ += 5;
    } else {
      throw std::runtime_error("unexpected JSON at " + std::to_string(i_));
    }
    return v;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  unsigned hex4() {
    unsigned v = static_cast<unsigned>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
    i_ += 4;
    return v;
  }
  std::string string() {
    ++i_;
    std::string out;
    while (true) {
      char c = s_.at(i_++);
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s_.at(i_++);
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            i_ += 2;
            unsigned lo = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          qnl_wire::append_utf8(out, cp);
          break;
        }
        default: out += e; break;
      }
    }
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

std::vector<Json> read_jsonl(const std::string& file, bool skip_comments) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open " + file);
  std::vector<Json> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || (skip_comments && line[0] == '#')) continue;
    out.push_back(JsonLine(line).value());
  }
  return out;
}

std::string show(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(UrlOracle, ExpectedFileMatchesTheCorpus) {
  auto corpus = read_jsonl(std::string(TARNU_TEST_DATA) + "/url_corpus.jsonl", true);
  auto expected = read_jsonl(std::string(TARNU_TEST_DATA) + "/url_expected.jsonl", false);
  ASSERT_EQ(corpus.size(), expected.size())
      << "run `node packages/qnl-net/tests/url_oracle_regen.js` after changing the corpus";
  std::size_t urls = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    ASSERT_EQ(corpus[i].items.at(0).text, expected[i].items.at(0).text) << "case " << i;
    ASSERT_EQ(corpus[i].items.at(1).text, expected[i].items.at(1).text) << "case " << i;
    if (corpus[i].items[0].text == "set") {
      ASSERT_EQ(corpus[i].items.at(2).text, expected[i].items.at(2).text) << "case " << i;
      ASSERT_EQ(corpus[i].items.at(3).text, expected[i].items.at(3).text) << "case " << i;
    }
    if (corpus[i].items[0].text == "url") ++urls;
  }
  EXPECT_GE(urls, 300u);
}

TEST(UrlOracle, ParserAgreesWithTheReference) {
  auto expected = read_jsonl(std::string(TARNU_TEST_DATA) + "/url_expected.jsonl", false);
  int mismatches = 0;
  for (const Json& e : expected) {
    if (e.items.at(0).text != "url") continue;
    const std::string& input = e.items.at(1).text;
    const Json& base = e.items.at(2);
    const bool ok = e.items.at(3).boolean;
    std::string label = "input \"" + show(input) + "\"";
    if (base.kind == Json::String) label += " base \"" + show(base.text) + "\"";
    // Checked against the standard's answer in url_test.
    if (url_departures::departs(input, base.kind == Json::String ? base.text.c_str() : nullptr)) continue;
    auto url = base.kind == Json::String ? qnl_net::Url::parse(input, std::string_view(base.text))
                                         : qnl_net::Url::parse(input);
    if (!ok) {
      if (url) {
        ++mismatches;
        ADD_FAILURE() << label << ": accepted as " << show(url->href()) << ", the reference refuses it";
      }
      continue;
    }
    if (!url) {
      ++mismatches;
      ADD_FAILURE() << label << ": refused (" << to_string(url.error()) << "), the reference gives "
                    << show(e.items.at(4).text);
      continue;
    }
    const std::vector<std::string> got = {url->href(),     url->protocol(), url->username(),
                                          url->password(), url->host(),     url->hostname(),
                                          url->port_text(), url->pathname(), url->search(),
                                          url->hash()};
    static const char* const names[] = {"href", "protocol", "username", "password", "host",
                                        "hostname", "port", "pathname", "search", "hash"};
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (got[k] != e.items.at(4 + k).text) {
        ++mismatches;
        ADD_FAILURE() << label << ": " << names[k] << " is \"" << show(got[k]) << "\", the reference gives \""
                      << show(e.items.at(4 + k).text) << "\"";
        break;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UrlOracle, FormUrlencodedAgreesWithTheReference) {
  auto expected = read_jsonl(std::string(TARNU_TEST_DATA) + "/url_expected.jsonl", false);
  for (const Json& e : expected) {
    if (e.items.at(0).text != "form") continue;
    const std::string& input = e.items.at(1).text;
    qnl_net::FormPairs want;
    for (const Json& pair : e.items.at(2).items) want.emplace_back(pair.items.at(0).text, pair.items.at(1).text);
    auto got = qnl_net::form_urlencoded_parse(input);
    EXPECT_EQ(got, want) << "input \"" << show(input) << "\"";
    EXPECT_EQ(qnl_net::form_urlencoded_serialize(got), e.items.at(3).text) << "input \"" << show(input) << "\"";
  }
}

TEST(UrlOracle, SettersAgreeWithTheReference) {
  auto expected = read_jsonl(std::string(TARNU_TEST_DATA) + "/url_expected.jsonl", false);
  using Setter = bool (qnl_net::Url::*)(std::string_view);
  const std::vector<std::pair<std::string, Setter>> setters = {
      {"protocol", &qnl_net::Url::set_protocol}, {"username", &qnl_net::Url::set_username},
      {"password", &qnl_net::Url::set_password}, {"host", &qnl_net::Url::set_host},
      {"hostname", &qnl_net::Url::set_hostname}, {"port", &qnl_net::Url::set_port},
      {"pathname", &qnl_net::Url::set_pathname}, {"search", &qnl_net::Url::set_search},
      {"hash", &qnl_net::Url::set_hash}};
  for (const Json& e : expected) {
    if (e.items.at(0).text != "set") continue;
    auto url = qnl_net::Url::parse(e.items.at(1).text);
    ASSERT_TRUE(url) << e.items.at(1).text;
    const std::string& name = e.items.at(2).text;
    const std::string& value = e.items.at(3).text;
    // Checked against the standard's answer in url_test.
    if (url_departures::departs(e.items.at(1).text, name, value)) continue;
    auto it = std::find_if(setters.begin(), setters.end(), [&](const auto& s) { return s.first == name; });
    ASSERT_NE(it, setters.end()) << name;
    ((*url).*(it->second))(value);
    EXPECT_EQ(url->href(), e.items.at(4).text)
        << e.items.at(1).text << " ." << name << " = \"" << show(value) << "\"";
  }
}

}  // namespace
