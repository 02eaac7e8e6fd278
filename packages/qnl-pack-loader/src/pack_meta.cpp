#include "qnl_pack_loader/pack_meta.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_pack_loader::PackMeta);
