// Declared records read from JSON through the record engine (tagged and untagged enums,
// optional and defaulted fields, nested records), then written back.
#include "qnl_wire/record.hpp"
#include "qv_ai_domain/credstore_records.hpp"
#include "qv_ai_domain/jose.hpp"

namespace {

template <class T>
void read_and_write(std::string_view text) {
  auto value = qnl_wire::from_json<T>(text);
  if (!value) return;
  (void)qnl_wire::to_json(*value);
  (void)qnl_wire::to_json(*value, qnl_wire::JsonWriter::Style::Pretty);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: read_and_write<qv_ai_domain::Jwk>(text); break;
    case 1: read_and_write<qv_ai_domain::JwtHeader>(text); break;
    case 2: read_and_write<qv_ai_domain::DpopClaims>(text); break;
    case 3: read_and_write<qv_ai_domain::EnrollmentTokenClaims>(text); break;
    case 4: read_and_write<qv_ai_domain::credstore::KeyReference>(text); break;
    default: read_and_write<qv_ai_domain::credstore::CertificateReference>(text); break;
  }
  return 0;
}
