#include "qnl_pack_loader/path_pattern_doc.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::PatternConditionToml);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::PathPatternRule);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::RawPathPatternDoc);

namespace qnl_pack_loader {

qnl_wire::TomlResult<RawPathPatternDoc> parse_path_pattern_doc(std::string_view text) {
  return qnl_wire::read_toml_document<RawPathPatternDoc>(text);
}

}  // namespace qnl_pack_loader
