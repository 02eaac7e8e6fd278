#include "foundation/certificate.hpp"

#include "qnl_wire/codecs.hpp"

namespace foundation {

std::string pem_encode(std::string_view label, ByteView der, LineEnding ending) {
  std::string_view eol = ending == LineEnding::Cr ? "\r" : ending == LineEnding::Lf ? "\n" : "\r\n";
  auto body = qnl_wire::base64_encode(der);
  std::size_t lines = body.empty() ? 0 : (body.size() + 63) / 64;
  std::string out;
  out.reserve(16 + label.size() + eol.size() + body.size() + lines * eol.size() + 14 + label.size() + eol.size());
  out.append("-----BEGIN ").append(label).append("-----").append(eol);
  for (std::size_t i = 0; i < body.size(); i += 64) out.append(body, i, 64).append(eol);
  out.append("-----END ").append(label).append("-----").append(eol);
  return out;
}

}  // namespace foundation
