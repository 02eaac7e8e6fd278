#include "qnl_wire/path.hpp"

namespace qnl_wire {

const TypeOps& Codec<std::filesystem::path>::ops() {
  static const TypeOps o{[](const TypeOps&, Deserializer& d, void* out) {
                           std::string text;
                           if (auto s = PathCodec::ops().deserialize(d, &text); !s) return s;
                           *static_cast<std::filesystem::path*>(out) = std::filesystem::path(std::move(text));
                           return Status();
                         },
                         [](const TypeOps&, Emitter& e, const void* in) {
                           const std::string& text = static_cast<const std::filesystem::path*>(in)->native();
                           PathCodec::ops().serialize(e, &text);
                         },
                         nullptr,
                         [](const void* in) { return static_cast<const std::filesystem::path*>(in)->empty(); }};
  return o;
}

}  // namespace qnl_wire
