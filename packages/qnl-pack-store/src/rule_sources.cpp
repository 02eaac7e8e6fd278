#include "qnl_pack_store/rule_sources.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_pack_store {

namespace fs = std::filesystem;

namespace {

// The I/O failure beneath a message.
struct IoFailure {
  std::string text;
};
std::string to_string(const IoFailure& f) { return f.text; }

qnl_error::Error io_error(std::string message, const std::string& cause) {
  return qnl_error::Error::from(IoFailure{cause}).context(std::move(message));
}

// The whole file as UTF-8 text, or why not.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto os_error = [](int err) { return std::generic_category().message(err) + " (os error " + std::to_string(err) + ")"; };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(os_error(errno));
  std::string s;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  const bool failed = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (failed) return std::unexpected(os_error(err));
  if (!qnl_wire::valid_utf8(s)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return s;
}

// The regular files of a folder that `keep` accepts, in ordinal order; unreadable entries are
// passed over.
std::expected<std::vector<fs::path>, std::string> listed_files(const fs::path& dir, bool (*keep)(const fs::path&, const void*),
                                                               const void* arg) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (keep(it->path(), arg)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

bool keep_listed(const fs::path& p, const void* arg) {
  return has_listed_extension(*static_cast<const std::vector<std::string>*>(arg), p);
}
bool keep_yaml(const fs::path& p, const void*) { return is_yaml_file(p); }

std::string no_source(const qnl_pack_loader::RuleSetRef& ref) {
  return "rule_set '" + ref.id + "': no source configured (internal error)";
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The extension after the last dot of the file name; none for a name without a dot or whose only
// dot comes first.
std::optional<std::string> extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool has_listed_extension(const std::vector<std::string>& extensions, const fs::path& path) {
  if (!regular_file(path)) return false;
  auto ext = extension_of(path);
  if (!ext || ext->empty() || !qnl_wire::valid_utf8(*ext)) return false;
  return std::find(extensions.begin(), extensions.end(), "." + *ext) != extensions.end();
}

bool is_yaml_file(const fs::path& path) {
  if (!regular_file(path)) return false;
  auto ext = extension_of(path);
  return ext && (*ext == "yml" || *ext == "yaml");
}

Result<void> check_rule_set_source(const qnl_pack_loader::RuleSetRef& ref) {
  const int present = ref.source.has_value() + ref.source_file.has_value() + ref.source_dir.has_value();
  if (present == 1) return {};
  if (present == 0) return qnl_error::fail("rule_set '" + ref.id + "': one of source, source_file, or source_dir must be set");
  return qnl_error::fail("rule_set '" + ref.id + "': only one of source, source_file, or source_dir may be set");
}

Result<std::string> load_rule_set_text(const qnl_pack_loader::RuleSetRef& ref, const fs::path& base,
                                       const std::vector<std::string>& extensions) {
  if (ref.source) return *ref.source;
  if (ref.source_file) {
    const fs::path path = base / *ref.source_file;
    auto text = read_text(path);
    if (!text) return std::unexpected(io_error("reading rule file: " + path.string(), text.error()));
    return std::move(*text);
  }
  if (ref.source_dir) {
    const fs::path dir = base / *ref.source_dir;
    auto files = listed_files(dir, keep_listed, &extensions);
    if (!files) return std::unexpected(io_error("reading rule directory: " + dir.string(), files.error()));
    if (files->empty())
      return qnl_error::fail("rule directory " + dir.string() + " contains no files with extensions " +
                             list_form(extensions));
    std::string out;
    for (const auto& f : *files) {
      auto text = read_text(f);
      if (!text) return std::unexpected(io_error("reading rule file: " + f.string(), text.error()));
      out += *text;
      out += '\n';
    }
    return out;
  }
  return qnl_error::fail(no_source(ref));
}

Result<std::vector<std::string>> load_sigma_documents(const qnl_pack_loader::RuleSetRef& ref, const fs::path& base) {
  std::string text;
  if (ref.source) {
    text = *ref.source;
  } else if (ref.source_file) {
    const fs::path path = base / *ref.source_file;
    auto read = read_text(path);
    if (!read) return std::unexpected(io_error("reading Sigma rule file: " + path.string(), read.error()));
    text = std::move(*read);
  } else if (ref.source_dir) {
    const fs::path dir = base / *ref.source_dir;
    auto files = listed_files(dir, keep_yaml, nullptr);
    if (!files) return std::unexpected(io_error("reading Sigma rule directory: " + dir.string(), files.error()));
    if (files->empty()) return qnl_error::fail("Sigma rule directory " + dir.string() + " contains no .yml/.yaml files");
    std::vector<std::string> docs;
    for (const auto& f : *files) {
      auto read = read_text(f);
      if (!read) return std::unexpected(io_error("reading Sigma rule file: " + f.string(), read.error()));
      docs.push_back(std::move(*read));
    }
    return docs;
  } else {
    return qnl_error::fail(no_source(ref));
  }
  std::vector<std::string> docs;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find("\n---", start);
    std::string_view piece = std::string_view(text).substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    piece = qnl_wire::trim_unicode_space(piece);
    if (!piece.empty()) docs.emplace_back(piece);
    if (cut == std::string::npos) break;
    start = cut + 4;
  }
  if (docs.empty()) return qnl_error::fail("Sigma rule set '" + ref.id + "': source contains no YAML documents");
  return docs;
}

}  // namespace qnl_pack_store
