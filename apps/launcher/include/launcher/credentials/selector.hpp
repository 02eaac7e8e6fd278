#pragma once
// Which of the user's credentials a command works with: the only one, or the default one; else
// the user picks from the terminal menu "Select a credential".
//
//   auto choice = choose_credential(entries);
//   if (auto* many = std::get_if<CredentialSelection::Ambiguous>(&choice.value)) {
//     auto id = prompt_select_credential(many->entries);   // "not a terminal" when stderr isn't
//   }

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launcher/credentials/credential_helpers.hpp"
#include "qnl_error/error.hpp"
#include "qnl_wire/codecs.hpp"

namespace launcher::credentials {

// One selectable credential (an active one of the user's list, in list order).
struct CredentialChoice {
  std::optional<std::string> tenant;
  std::optional<std::string> email;
  std::optional<std::string> name;
  qnl_wire::Uuid id;
  qnl_wire::Uuid tenant_id;
  bool is_default = false;
  friend bool operator==(const CredentialChoice&, const CredentialChoice&) = default;
};

struct CredentialSelection {
  struct NoCredential {
    friend bool operator==(const NoCredential&, const NoCredential&) = default;
  };
  struct Chosen {
    qnl_wire::Uuid id;
    friend bool operator==(const Chosen&, const Chosen&) = default;
  };
  struct Ambiguous {
    std::vector<CredentialChoice> entries;
    friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
  };
  std::variant<NoCredential, Chosen, Ambiguous> value;
  friend bool operator==(const CredentialSelection&, const CredentialSelection&) = default;
};

// None: NoCredential; one: Chosen; several: the first marked default, else Ambiguous with all.
CredentialSelection choose_credential(const std::vector<CredentialChoice>& entries);

// The menu on the terminal of standard error (arrow keys or j/k, Enter); the cursor starts on
// the first entry and quitting is not allowed. The chosen label stays on the prompt line and the
// menu lines are cleared. "not a terminal" when standard error is none; "Quit not allowed in
// this case" when the input ends without a choice.
qnl_error::Result<qnl_wire::Uuid> prompt_select_credential(const std::vector<CredentialChoice>& entries);

}  // namespace launcher::credentials
