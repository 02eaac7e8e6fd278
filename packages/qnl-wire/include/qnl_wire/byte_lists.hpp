#pragma once
// A list of byte strings read whole before any is decoded:
//
//   field<&TpmEkChain::chain_der>("chain_der").with<qnl_wire::Base64urlListCodec>()
//
// The list travels as an array of unpadded base64url texts (as std::vector<Bytes> does), but every
// element is first read as text, so an element that is not text fails the read before a text
// that does not decode; then the texts are decoded in order and the first that fails gives the
// decoder's message ("Invalid input length: 1", ...).

#include "qnl_wire/de.hpp"

namespace qnl_wire {

struct Base64urlListCodec {
  static const TypeOps& ops();
};

}  // namespace qnl_wire
