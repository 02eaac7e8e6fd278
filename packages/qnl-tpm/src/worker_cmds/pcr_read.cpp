#include "worker_cmds/pcr_read.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "qnl_tpm/error.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

// Readings start over at most this many times when PCRs change in between.
constexpr int kReadAttempts = 4;

std::size_t select_octets(const TPMS_PCR_SELECTION& s) {
  return std::min<std::size_t>(s.sizeofSelect, sizeof(s.pcrSelect));
}

bool is_selected(const TPMS_PCR_SELECTION& s, std::uint32_t pcr) {
  return pcr / 8 < select_octets(s) && (s.pcrSelect[pcr / 8] & (1u << (pcr % 8))) != 0;
}

std::size_t entry_count(const TPML_PCR_SELECTION& s) {
  return std::min<std::size_t>(s.count, TPM2_NUM_PCR_BANKS);
}

bool nothing_selected(const TPML_PCR_SELECTION& s) {
  for (std::size_t i = 0; i < entry_count(s); ++i) {
    for (std::size_t o = 0; o < select_octets(s.pcrSelections[i]); ++o) {
      if (s.pcrSelections[i].pcrSelect[o] != 0) return false;
    }
  }
  return true;
}

void unselect(TPML_PCR_SELECTION& s, std::uint16_t bank, std::uint32_t pcr) {
  for (std::size_t i = 0; i < entry_count(s); ++i) {
    auto& e = s.pcrSelections[i];
    if (e.hash == bank && pcr / 8 < select_octets(e)) e.pcrSelect[pcr / 8] &= static_cast<BYTE>(~(1u << (pcr % 8)));
  }
}

using Readings = std::map<std::pair<std::uint16_t, std::uint32_t>, SecretBytes>;

enum class Round { Read, Changed };

// One pass over the selection: reads until nothing is left to read or the TPM reads nothing more.
qnl_error::Result<Round> read_pass(TpmWorkerState& state, const TPML_PCR_SELECTION& selection, Readings& out,
                                   std::uint32_t& counter) {
  TPML_PCR_SELECTION remaining = selection;
  bool first = true;
  while (!nothing_selected(remaining)) {
    UINT32 round_counter = 0;
    EsysOut<TPML_PCR_SELECTION> read;
    EsysOut<TPML_DIGEST> values;
    TSS2_RC rc = Esys_PCR_Read(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &remaining, &round_counter,
                               read.out(), values.out());
    if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
    if (first) {
      counter = round_counter;
      first = false;
    } else if (round_counter != counter) {
      return Round::Changed;
    }
    const std::size_t digests = std::min<std::size_t>(values->count, sizeof(values->digests) / sizeof(values->digests[0]));
    std::size_t next = 0;
    for (std::size_t i = 0; i < entry_count(*read.p); ++i) {
      const auto& e = read->pcrSelections[i];
      for (std::uint32_t pcr = 0; pcr < select_octets(e) * 8; ++pcr) {
        if (!is_selected(e, pcr)) continue;
        if (next >= digests) return std::unexpected(qnl_error::Error("TPM returned fewer digests than selected PCRs."));
        const auto& d = values->digests[next++];
        out[{e.hash, pcr}] = SecretBytes(std::span<const std::uint8_t>(d.buffer, std::min<std::size_t>(d.size, sizeof(d.buffer))));
        unselect(remaining, e.hash, pcr);
      }
    }
    // A TPM that reads nothing of what is left does not have it.
    if (next == 0) break;
  }
  return Round::Read;
}

}  // namespace

SecretBytes PcrReadout::concatenated() const {
  SecretBytes all;
  std::size_t total = 0;
  for (const auto& v : values) total += v.digest.size();
  all.reserve(total);
  for (const auto& v : values) all.append(v.digest.view());
  return all;
}

std::size_t selected_pcr_count(const TPML_PCR_SELECTION& selection) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < entry_count(selection); ++i) {
    const auto& e = selection.pcrSelections[i];
    for (std::uint32_t pcr = 0; pcr < select_octets(e) * 8; ++pcr) n += is_selected(e, pcr) ? 1 : 0;
  }
  return n;
}

qnl_error::Result<PcrReadout> read_selected_pcrs(TpmWorkerState& state, const TPML_PCR_SELECTION& selection) {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    Readings readings;
    PcrReadout out;
    auto round = read_pass(state, selection, readings, out.update_counter);
    if (!round) return std::unexpected(std::move(round.error()));
    if (*round == Round::Changed) continue;
    for (std::size_t i = 0; i < entry_count(selection); ++i) {
      const auto& e = selection.pcrSelections[i];
      for (std::uint32_t pcr = 0; pcr < select_octets(e) * 8; ++pcr) {
        if (!is_selected(e, pcr)) continue;
        auto found = readings.find({e.hash, pcr});
        if (found == readings.end()) continue;
        out.values.push_back(PcrReading{e.hash, pcr, found->second});
      }
    }
    return out;
  }
  return std::unexpected(qnl_error::Error("PCR values changed while they were read"));
}

}  // namespace qnl_tpm::handlers
