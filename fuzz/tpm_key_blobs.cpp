// Stored TPM key blobs (private and public, in every accepted form); what is read is written back.
#include <cstdlib>

#include "qnl_tpm/key_blobs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the length of the private blob; the rest is the public blob.
  std::size_t split = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size - 1);
  std::span<const std::uint8_t> rest(data + 2, size - 2);
  auto blob = qnl_tpm::parse_tpm_key_blobs(rest.first(std::min(split, rest.size())),
                                           rest.subspan(std::min(split, rest.size())));
  if (!blob) return 0;
  // A blob the reader accepted can be stored again.
  if (!qnl_tpm::marshal_tpm_key_blobs(*blob)) std::abort();
  return 0;
}
