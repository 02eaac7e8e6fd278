#include "qnl_pack_loader/manifest.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::ManifestHeader);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::RuleSetRef);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::RawEntityDefinition);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::RawMcpAgent);
QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::PackManifest);

namespace qnl_pack_loader {

ScanScope default_scan_scope() { return ScanScope::ExecMonitor; }

qnl_wire::Result<std::string> PackManifest::serialize() const { return qnl_wire::to_toml(*this); }

qnl_wire::TomlResult<PackManifest> parse_pack_manifest(std::string_view text) {
  return qnl_wire::read_toml_document<PackManifest>(text);
}

}  // namespace qnl_pack_loader
