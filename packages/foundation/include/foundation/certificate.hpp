#pragma once
// PEM text (RFC 7468, strict form) for certificates and other DER documents.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/der.hpp"

namespace foundation {

enum class LineEnding : std::uint8_t { Cr, Lf, CrLf };

// "-----BEGIN <label>-----", standard base64 with padding in lines of 64 characters, every line
// (the last body line and the footer included) ended by the line ending.
std::string pem_encode(std::string_view label, ByteView der, LineEnding ending = LineEnding::Lf);

// A certificate's DER (already decoded and re-encoded by the caller) as one "CERTIFICATE" block.
inline std::string certificate_to_pem(ByteView der, LineEnding ending = LineEnding::Lf) {
  return pem_encode("CERTIFICATE", der, ending);
}

}  // namespace foundation
