// Lists of byte strings read as texts first, decoded afterwards.

#include "qnl_wire/byte_lists.hpp"

#include <string>
#include <vector>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

const TypeOps& Base64urlListCodec::ops() {
  static const TypeOps o{
      [](const TypeOps&, Deserializer& d, void* out) -> Status {
        std::vector<std::string> texts;
        if (auto r = qnl_wire::ops<std::vector<std::string>>().deserialize(d, &texts); !r) return r;
        std::vector<Bytes> decoded;
        decoded.reserve(texts.size());
        for (const auto& text : texts) {
          auto b = base64url_decode(text);
          if (!b) return fail(custom_error(std::move(b.error())));
          decoded.push_back(std::move(*b));
        }
        *static_cast<std::vector<Bytes>*>(out) = std::move(decoded);
        return {};
      },
      [](const TypeOps&, Emitter& e, const void* in) { qnl_wire::ops<std::vector<Bytes>>().serialize(e, in); },
      nullptr,
      [](const void* in) { return static_cast<const std::vector<Bytes>*>(in)->empty(); }};
  return o;
}

}  // namespace qnl_wire
