#include "tpm_common.hpp"

#include <vector>

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_tpm/pcr.hpp"

namespace probe {

qnl_error::Result<qnl_tpm::KeyHandle> storage_primary(qnl_runtime::Runtime& rt, const qnl_tpm::TpmContextHandle& tpm) {
  qnl_tpm::TpmPrimaryParams params;
  params.storage_kind = qnl_tpm::TpmStorageKind::Rsa;
  auto created = expect<qnl_tpm::resp::PrimaryCreated>(rt, tpm, qnl_tpm::cmd::CreatePrimary{params}, "CreatePrimary");
  if (!created) return std::unexpected(std::move(created.error()));
  return created->value.handle;
}

qnl_error::Result<qnl_tpm::TpmPcrSelection> parse_pcr_selection(std::string_view spec) {
  const auto colon = spec.find(':');
  if (colon == std::string_view::npos) return fail("PCRs are given as <bank>:<i,j,...>");
  const std::string bank_text(spec.substr(0, colon));
  auto bank = foundation::digest_algorithm_from_text(bank_text);
  if (!bank) return fail("unknown PCR bank '" + bank_text + "'");
  std::vector<std::uint32_t> indices;
  const std::string_view list = spec.substr(colon + 1);
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = std::min(list.find(',', start), list.size());
    const std::string item(list.substr(start, comma - start));
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 2 ||
        std::stoul(item) > 23) {
      return fail("PCR index '" + item + "' is not a number from 0 to 23");
    }
    indices.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    start = comma + 1;
  }
  auto selection = qnl_tpm::pcr_selection_from_indices(*bank, indices, true);
  if (!selection) return fail(foundation::to_string(selection.error()));
  return *selection;
}

}  // namespace probe
