#include "cli_config/paths.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <unicode/uchar.h>

#include "qnl_platform/paths.hpp"

namespace cli_config {
namespace fs = std::filesystem;

namespace {

std::atomic<StateDirOverrideSink> g_sink{nullptr};

// Decodes one UTF-8 code point at `i`; invalid bytes decode as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int need = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(need) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= need; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(need) + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points written as \u{..} in a quoted literal: those that print nothing visible on their
// own (controls, format characters, separators other than the space, private-use, unassigned)
// and the combining marks that would attach to the character before them.
bool is_unprintable(char32_t cp) {
  const UChar32 c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return cp != ' ';
    default:
      return false;
  }
}

std::string quote_literal(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_unprintable(cp)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          append_utf8(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> process_env(std::string_view name) { return qnl_platform::env_var(name); }

// "<message> (os error N)", the form in which system errors are shown.
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

qnl_error::Result<fs::path> ensure_dir(const fs::path& dir, std::string_view what) {
  if (auto ec = qnl_platform::create_private_dirs(dir)) {
    return std::unexpected(
        qnl_error::Error(os_error_text(ec)).context("failed to create " + std::string(what) + " directory " + dir.string()));
  }
  return dir;
}

}  // namespace

std::string to_string(const ProfileNameError& error) {
  return "invalid profile name " + quote_literal(error.name) + ": must match [a-zA-Z0-9_-]+";
}

std::expected<void, ProfileNameError> check_profile_name(std::string_view name) {
  bool ok = !name.empty();
  for (unsigned char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) return std::unexpected(ProfileNameError{std::string(name)});
  return {};
}

EnvExpansion expand_env_refs(std::string_view raw, const EnvLookup& lookup) {
  EnvExpansion out;
  std::size_t pos = 0;
  while (true) {
    const auto open = raw.find('%', pos);
    if (open == std::string_view::npos) {
      out.text.append(raw.substr(pos));
      break;
    }
    out.text.append(raw.substr(pos, open - pos));
    const auto close = raw.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.text.append(raw.substr(open));
      break;
    }
    const std::string_view name = raw.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out.text += '%';
    } else if (auto value = lookup(name)) {
      out.text += *value;
    } else {
      out.text.append(raw.substr(open, close - open + 1));
      out.unresolved.emplace_back(name);
    }
    pos = close + 1;
  }
  return out;
}

std::optional<StateDirOverride> read_state_dir_override() {
  auto raw = qnl_platform::env_var(STATE_DIR_ENV);
  if (!raw || raw->empty()) return std::nullopt;
  EnvExpansion expansion = expand_env_refs(*raw, process_env);
  return StateDirOverride{std::move(*raw), std::move(expansion.text), std::move(expansion.unresolved)};
}

void set_state_dir_override_sink(StateDirOverrideSink sink) { g_sink.store(sink); }

std::optional<fs::path> state_dir_override() {
  auto found = read_state_dir_override();
  if (!found) return std::nullopt;
  if (auto sink = g_sink.load()) sink(*found);
  return fs::path(found->expanded);
}

fs::path default_state_dir() {
  fs::path dir;
  if (auto folders = per_user_folders_for_path(std::string(APP_RELATIVE_PATH))) {
    dir = folders->state_folder ? *folders->state_folder : folders->local_data_folder;
  } else if (auto tmp = qnl_platform::private_temp_dir("tarnu")) {
    dir = *tmp / std::string(APP_RELATIVE_PATH);
  } else {
    // Not even a private temporary folder can be made: keep to the working folder.
    dir = fs::path(std::string(APP_RELATIVE_PATH));
  }
  // Normalise: repeated separators, "." elements and a trailing separator go.
  fs::path normal;
  for (const auto& element : dir) {
    if (element.empty() || element == ".") continue;
    normal /= element;
  }
  return normal;
}

fs::path state_dir() {
  if (auto o = state_dir_override()) return *o;
  return default_state_dir();
}

fs::path logs_dir() {
  if (auto o = state_dir_override()) return *o / std::string(LOGS_DIR);
  const fs::path state = default_state_dir();
  fs::path parent = state.has_relative_path() ? state.parent_path() : state;
  return parent / std::string(LOGS_DIR);
}

fs::path profile_subdir(const fs::path& base, std::string_view name) {
  if (name == DEFAULT_PROFILE) return base;
  return base / std::string(PROFILES_DIR) / std::string(name);
}

fs::path profile_state_dir(std::string_view name) { return profile_subdir(state_dir(), name); }

fs::path profile_logs_dir(std::string_view name) { return profile_subdir(logs_dir(), name); }

qnl_error::Result<fs::path> ensure_profile_state_dir(std::string_view name) {
  return ensure_dir(profile_state_dir(name), "state");
}

qnl_error::Result<fs::path> ensure_profile_logs_dir(std::string_view name) {
  return ensure_dir(profile_logs_dir(name), "log");
}

std::optional<PerUserFolders> per_user_folders(std::string_view /*qualifier*/, std::string_view organisation,
                                               std::string_view application) {
  return per_user_folders_for_path(fs::path(std::string(organisation)) / std::string(application));
}

std::optional<PerUserFolders> per_user_folders_for_path(const fs::path& relative_path) {
  auto local = qnl_platform::local_app_data_dir();
  if (!local) return std::nullopt;
  auto roaming = qnl_platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  const fs::path local_app = *local / relative_path;
  const fs::path roaming_app = *roaming / relative_path;
  PerUserFolders f;
  f.relative_path = relative_path;
  f.cache_folder = local_app / "cache";
  f.config_folder = roaming_app / "config";
  f.local_config_folder = local_app / "config";
  f.data_folder = roaming_app / "data";
  f.local_data_folder = local_app / "data";
  f.preference_folder = f.config_folder;
  return f;
}

}  // namespace cli_config
