#pragma once
// Reading PEM text (RFC 7468) section by section, as certificate and key files hold it: text
// outside sections is ignored, each section's body is standard base64 (lines trimmed of white
// space), and a section ends at "-----END <label>-----".
//
//   std::ifstream in(path, std::ios::binary);
//   auto der = foundation::read_first_pem_section(in, "CERTIFICATE");   // or the failure text

#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/der.hpp"

namespace foundation {

struct PemSection {
  std::string label;
  Bytes der;
};

// Failure texts: "missing section end marker: -----END <label>-----", "illegal section start:
// <line>", "base64 decode error: <decoder's description>", "I/O error: <system text>".
class PemReader {
 public:
  explicit PemReader(std::istream& in) : in_(in) {}
  // The next section, or nullopt at the end of the text.
  std::expected<std::optional<PemSection>, std::string> next();

 private:
  std::istream& in_;
};

// The first section labelled `label`, skipping sections of other labels; reading stops after it.
// "no items found" when there is none.
std::expected<Bytes, std::string> read_first_pem_section(std::istream& in, std::string_view label);

}  // namespace foundation
