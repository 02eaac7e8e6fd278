#pragma once
// The text of a pack's rule set: inline (`source`), one file (`source_file`) or a folder of files
// (`source_dir`), the file forms joined to a base folder (the loader gives ".").
//
//   check_rule_set_source(ref);                                  // exactly one of the three
//   auto text = load_rule_set_text(ref, ".", {".yar", ".yara"});  // YARA and path patterns
//   auto docs = load_sigma_documents(ref, ".");                  // one YAML document each
//
// A folder gives the files with a listed extension (exact, case included), in ordinal order of
// their names, each text followed by a line feed. Files must be UTF-8 text: one that is not fails
// like a missing file. Inline and single-file Sigma texts are cut at every "\n---"; each piece is
// trimmed and empty ones dropped. A Sigma folder gives every .yml/.yaml file whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_pack_loader/manifest.hpp"

namespace qnl_pack_store {

using qnl_error::Result;

Result<void> check_rule_set_source(const qnl_pack_loader::RuleSetRef& ref);
Result<std::string> load_rule_set_text(const qnl_pack_loader::RuleSetRef& ref, const std::filesystem::path& base,
                                       const std::vector<std::string>& extensions);
Result<std::vector<std::string>> load_sigma_documents(const qnl_pack_loader::RuleSetRef& ref,
                                                      const std::filesystem::path& base);

bool has_listed_extension(const std::vector<std::string>& extensions, const std::filesystem::path& path);
bool is_yaml_file(const std::filesystem::path& path);

}  // namespace qnl_pack_store
