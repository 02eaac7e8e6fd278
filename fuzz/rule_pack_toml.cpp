// Rule-pack documents: the manifest and the path-pattern rule document. A manifest that reads is
// written back and must read back equal (the pack refresh relies on it).
#include <cstdlib>

#include "qnl_pack_loader/manifest.hpp"
#include "qnl_pack_loader/path_pattern_doc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qnl_pack_loader::parse_path_pattern_doc(text);
  auto manifest = qnl_pack_loader::parse_pack_manifest(text);
  if (!manifest) {
    (void)manifest.error().text();
    return 0;
  }
  auto written = manifest->serialize();
  if (!written) std::abort();
  auto back = qnl_pack_loader::parse_pack_manifest(*written);
  if (!back || !(*back == *manifest)) std::abort();
  return 0;
}
