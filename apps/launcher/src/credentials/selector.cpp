#include "launcher/credentials/selector.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher::credentials {

CredentialSelection choose_credential(const std::vector<CredentialChoice>& entries) {
  if (entries.empty()) return {CredentialSelection::NoCredential{}};
  if (entries.size() == 1) return {CredentialSelection::Chosen{entries.front().id}};
  for (const auto& e : entries) {
    if (e.is_default) return {CredentialSelection::Chosen{e.id}};
  }
  return {CredentialSelection::Ambiguous{entries}};
}

namespace {

constexpr int kTerminal = STDERR_FILENO;
constexpr std::string_view kPrompt = "Select a credential";

std::string errno_text() { return std::strerror(errno); }

bool write_all(std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(kTerminal, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Raw input (no line editing, no echo) while it lives; signals keep working.
class RawMode {
 public:
  qnl_error::Result<void> enter() {
    if (::tcgetattr(kTerminal, &saved_) != 0) return qnl_error::fail(errno_text());
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(kTerminal, TCSANOW, &raw) != 0) return qnl_error::fail(errno_text());
    active_ = true;
    return {};
  }
  ~RawMode() {
    if (active_) ::tcsetattr(kTerminal, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

enum class Key { Up, Down, Enter, Other, End };

Key read_key() {
  auto byte = []() -> int {
    unsigned char c = 0;
    for (;;) {
      auto n = ::read(kTerminal, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? c : -1;
    }
  };
  int c = byte();
  if (c < 0 || c == 0x04) return Key::End;  // end of input, or Ctrl-D
  if (c == '\r' || c == '\n') return Key::Enter;
  if (c == 'k') return Key::Up;
  if (c == 'j') return Key::Down;
  if (c != 0x1b) return Key::Other;
  int next = byte();
  if (next < 0) return Key::End;
  if (next != '[' && next != 'O') return Key::Other;
  int code = byte();
  if (code < 0) return Key::End;
  if (code == 'A') return Key::Up;
  if (code == 'B') return Key::Down;
  return Key::Other;
}

std::string menu_text(const std::vector<std::string>& labels, std::size_t cursor) {
  std::string out = std::string(kPrompt) + ":\n";
  for (std::size_t i = 0; i < labels.size(); ++i) out += (i == cursor ? "> " : "  ") + labels[i] + "\n";
  return out;
}

// Moves back over the prompt and the item lines, clearing each.
std::string clear_text(std::size_t lines) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) out += "\x1b[1A\r\x1b[2K";
  return out;
}

}  // namespace

qnl_error::Result<qnl_wire::Uuid> prompt_select_credential(const std::vector<CredentialChoice>& entries) {
  if (!::isatty(kTerminal)) return qnl_error::fail("not a terminal");
  if (entries.empty()) return qnl_error::fail("Quit not allowed in this case");
  std::vector<std::string> labels;
  for (const auto& e : entries) labels.push_back(credential_label({e.tenant, e.email, e.name}));

  RawMode raw;
  if (auto entered = raw.enter(); !entered) return std::unexpected(std::move(entered.error()));
  const std::size_t lines = labels.size() + 1;
  std::size_t cursor = 0;
  if (!write_all(menu_text(labels, cursor))) return qnl_error::fail(errno_text());
  for (;;) {
    switch (read_key()) {
      case Key::Up:
        cursor = cursor == 0 ? labels.size() - 1 : cursor - 1;
        break;
      case Key::Down:
        cursor = (cursor + 1) % labels.size();
        break;
      case Key::Enter: {
        std::string done = clear_text(lines) + std::string(kPrompt) + ": " + labels[cursor] + "\n";
        if (!write_all(done)) return qnl_error::fail(errno_text());
        return entries[cursor].id;
      }
      case Key::End:
        write_all(clear_text(lines));
        return qnl_error::fail("Quit not allowed in this case");
      case Key::Other:
        continue;
    }
    if (!write_all(clear_text(lines) + menu_text(labels, cursor))) return qnl_error::fail(errno_text());
  }
}

}  // namespace launcher::credentials
