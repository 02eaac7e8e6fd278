// The `credential` command: list, default and delete on the profile's credential database.

#include <cstdio>

#include <cli_config/paths.hpp>
#include <qv_ai_storage/credential_db.hpp>

#include "cli/credential.hpp"
#include "cli/entry.hpp"
#include "cli/output.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

using qnl_error::Error;
using Step = qnl_error::Result<int>;

void write_out(std::string_view text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

qnl_runtime::Task<Step> credential_list(const qv_ai_storage::CredentialDb& db,
                                        const std::map<std::string, std::string>& environments) {
  auto rows = co_await db.list_credentials();
  if (!rows) co_return std::unexpected(Error::from(std::move(rows.error())).context("Failed to list credentials"));
  if (rows->empty()) {
    write_out("No credentials found.\n", stdout);
    co_return 0;
  }
  const auto cells = credential_table_rows(*rows, environments);
  const auto widths = column_widths(credential_table_header(), cells);
  std::string table = table_row(credential_table_header(), widths) + "\n";
  for (const auto& row : cells) table += table_row(row, widths) + "\n";
  write_out(table, stdout);
  co_return 0;
}

qnl_runtime::Task<Step> credential_set_default(const qv_ai_storage::CredentialDb& db, std::string input,
                                               std::string scope_url) {
  auto id = co_await find_credential_by_short_id(db, input);
  if (!id) co_return print_command_error(id.error());
  // The store changes nothing when the credential belongs to another cloud proxy and answers "not
  // found": that is a failure, not the success line.
  auto set = co_await db.set_default_credential(scope_url, *id);
  if (!set) co_return std::unexpected(Error::from(std::move(set.error())).context("Failed to set default credential"));
  write_out(term_style::check_mark(term_style::color_enabled()) + " Set " + short_credential_id(*id) +
                " as default credential\n",
            stdout);
  co_return 0;
}

qnl_runtime::Task<Step> credential_delete(const qv_ai_storage::CredentialDb& db, std::string input,
                                          std::string scope_url) {
  auto id = co_await find_credential_by_short_id(db, input);
  if (!id) co_return print_command_error(id.error());
  auto existing = co_await db.get_credential(*id);
  if (!existing) co_return std::unexpected(Error::from(std::move(existing.error())).context("Failed to look up credential"));
  const bool was_default = *existing && (*existing)->is_default;
  auto deleted = co_await db.delete_credential(*id);
  if (!deleted) co_return std::unexpected(Error::from(std::move(deleted.error())).context("Failed to delete credential"));
  if (!*deleted) co_return print_command_error(Error("Credential " + input + " not found"));
  write_out(term_style::check_mark(term_style::color_enabled()) + " Deleted credential " + short_credential_id(*id) +
                "\n",
            stdout);
  if (was_default) {
    auto remaining = co_await db.list_credentials_for_proxy(scope_url);
    if (remaining && !remaining->empty()) {
      write_out(term_style::warning_label() +
                    " The default credential was deleted. Use 'tarnu credential default <id>' to set a new default.\n",
                stderr);
    }
  }
  co_return 0;
}

qnl_runtime::Task<Step> credential_steps(CredentialArgs args, const cli_config::ResolvedConfig& config) {
  auto path = cli_config::profile_state_dir(config.profile) / "local-proxy.db";
  auto db = co_await qv_ai_storage::open_credential_db(std::move(path));
  if (!db) co_return std::unexpected(Error::from(std::move(db.error())).context("Failed to open credential store"));
  auto scope = validated_endpoint("cloud_proxy_base_url", config.cloud_proxy_base_url.value);
  if (!scope) co_return std::unexpected(std::move(scope.error()));
  std::string scope_url = scope->href();

  Step step = 0;
  if (std::holds_alternative<CredentialList>(args.command)) {
    step = co_await credential_list(*db, config.environments);
  } else if (const auto* d = std::get_if<CredentialDefault>(&args.command)) {
    std::string input = d->credential_id;
    step = co_await credential_set_default(*db, std::move(input), std::move(scope_url));
  } else {
    std::string input = std::get<CredentialDelete>(args.command).credential_id;
    step = co_await credential_delete(*db, std::move(input), std::move(scope_url));
  }
  co_return step;
}

}  // namespace

qnl_runtime::Task<int> run_credential_command(CredentialArgs args, const cli_config::ResolvedConfig& config) {
  Step step = co_await credential_steps(std::move(args), config);
  if (!step) co_return print_error(step.error());
  co_return *step;
}

}  // namespace cli
