#include <gtest/gtest.h>

#include "qnl_pack_store/rule_sources.hpp"
#include "support.hpp"

using namespace qnl_pack_store;
using namespace pack_test;

namespace {

const std::vector<std::string> kYara = {".yar", ".yara"};

TEST(RuleSources, ExactlyOneSource) {
  RuleSetRef r;
  r.id = "s";
  EXPECT_EQ(check_rule_set_source(r).error().message(),
            "rule_set 's': one of source, source_file, or source_dir must be set");
  r.source_dir = "d";
  EXPECT_TRUE(check_rule_set_source(r));
  r.source = "x";
  EXPECT_EQ(check_rule_set_source(r).error().message(),
            "rule_set 's': only one of source, source_file, or source_dir may be set");
  r.source_file = "f";
  EXPECT_FALSE(check_rule_set_source(r));
  r = RuleSetRef{};
  r.id = "s";
  EXPECT_EQ(load_rule_set_text(r, ".", kYara).error().message(), "rule_set 's': no source configured (internal error)");
}

TEST(RuleSources, FolderOfRuleFiles) {
  Files f;
  f.write("y/b.yar", "rule b { condition: true }");
  f.write("y/a.yara", "rule a { condition: true }");
  f.write("y/notes.txt", "not a rule");
  f.write("y/C.YAR", "capitals are another extension");
  f.write("y/Z.yar", "rule z { condition: true }");
  f.write("y/d.yar/inner.yar", "a folder is not entered");
  f.write("y/.yar", "a name whose only dot comes first has no extension");
  RuleSetRef r;
  r.id = "set";
  r.source_dir = "y";
  auto text = load_rule_set_text(r, f.path(), kYara);
  ASSERT_TRUE(text) << text.error().report();
  // Ordinal order: capitals before small letters; each text followed by a line feed.
  EXPECT_EQ(*text, "rule z { condition: true }\nrule a { condition: true }\nrule b { condition: true }\n");

  f.write("only/x.YAR", "rule x { condition: true }");
  r.source_dir = "only";
  auto none = load_rule_set_text(r, f.path(), kYara);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "rule directory " + (f.path() / "only").string() + " contains no files with extensions [\".yar\", \".yara\"]");

  r.source_dir = "missing";
  auto missing_dir = load_rule_set_text(r, f.path(), kYara);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message(), "reading rule directory: " + (f.path() / "missing").string());
  EXPECT_EQ(missing_dir.error().cause_count(), 1u);

  // A file that is not UTF-8 fails like a missing one, and nothing built so far is returned.
  f.write("bad/a.yar", "rule a { condition: true }");
  f.write("bad/b.yar", "\xff\xfe");
  r.source_dir = "bad";
  auto bad = load_rule_set_text(r, f.path(), kYara);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "reading rule file: " + (f.path() / "bad/b.yar").string());
}

TEST(RuleSources, OneRuleFile) {
  Files f;
  RuleSetRef r;
  r.id = "s";
  r.source_file = "rules/p.toml";
  auto missing = load_rule_set_text(r, f.path(), {".toml"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading rule file: " + (f.path() / "rules/p.toml").string());
  EXPECT_EQ(missing.error().chain().back(), "No such file or directory (os error 2)");
  f.write("rules/p.toml", "x = 1\n");
  EXPECT_EQ(*load_rule_set_text(r, f.path(), {".toml"}), "x = 1\n");  // any name, unchanged
  r.source_file = f.path() / "rules/p.toml";                          // an absolute path replaces the base
  EXPECT_EQ(*load_rule_set_text(r, "/nonexistent", {".toml"}), "x = 1\n");
}

TEST(RuleSources, SigmaDocuments) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"title: a\n---\ntitle: b\n---\n", {"title: a", "title: b"}},
      {"---\ntitle: a\n---\r\n\ttitle: b  \n", {"---\ntitle: a", "title: b"}},  // no line feed before the first
      {"title: a\n----\ntitle: b", {"title: a", "-\ntitle: b"}},                   // the fourth dash stays
      {"title: a", {"title: a"}},
  };
  for (const auto& c : cases) {
    auto docs = load_sigma_documents(inline_set("s", RawRuleKind::Sigma, c.text), ".");
    ASSERT_TRUE(docs) << c.text;
    EXPECT_EQ(*docs, c.want) << c.text;
  }
  auto empty = load_sigma_documents(inline_set("s", RawRuleKind::Sigma, " \n---\n\u00a0\n---"), ".");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "Sigma rule set 's': source contains no YAML documents");

  Files f;
  f.write("sig/b.yaml", "title: b\n---\ntitle: c\n");
  f.write("sig/a.yml", "");
  f.write("sig/c.YML", "capitals");
  f.write("sig/d.txt", "text");
  RuleSetRef r;
  r.id = "s";
  r.source_dir = "sig";
  auto docs = load_sigma_documents(r, f.path());
  ASSERT_TRUE(docs) << docs.error().report();
  EXPECT_EQ(*docs, (std::vector<std::string>{"", "title: b\n---\ntitle: c\n"}));  // whole files, as read
  r.source_dir = "none";
  std::filesystem::create_directories(f.path() / "none");
  EXPECT_EQ(load_sigma_documents(r, f.path()).error().message(),
            "Sigma rule directory " + (f.path() / "none").string() + " contains no .yml/.yaml files");
  r.source_dir.reset();
  r.source_file = "nothing.yml";
  EXPECT_EQ(load_sigma_documents(r, f.path()).error().message(),
            "reading Sigma rule file: " + (f.path() / "nothing.yml").string());
}

}  // namespace
