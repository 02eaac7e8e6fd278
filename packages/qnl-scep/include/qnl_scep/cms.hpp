#pragma once
// The X.509 and CMS structures the SCEP client reads, on the project's DER codec: certificates,
// ContentInfo, SignedData with its SignerInfos, EnvelopedData with its key-transport recipients.
// Reading is strict DER (definite lengths, nothing after an element); every SET OF comes back in
// DER order and a SET OF holding two identical members is refused. Pieces that the client passes
// on or signs over are kept as their whole encodings.

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/der.hpp"

namespace qnl_scep {

using foundation::Bytes;
using foundation::ByteView;
template <class T>
using DerResult = foundation::DerResult<T>;

struct AlgorithmIdentifier {
  std::vector<std::uint64_t> oid;
  std::optional<Bytes> parameters;  // the whole encoding of the parameters element
};
DerResult<AlgorithmIdentifier> read_algorithm_identifier(foundation::DerReader& r);

// An X.509 certificate (only its structure is checked, not its signature or dates).
struct Certificate {
  Bytes der;                  // the whole certificate
  Bytes tbs;                  // TBSCertificate, whole encoding
  Bytes serial;               // INTEGER, whole encoding
  Bytes issuer;               // Name, whole encoding
  Bytes subject;              // Name, whole encoding
  Bytes spki;                 // SubjectPublicKeyInfo, whole encoding
  AlgorithmIdentifier signature_algorithm;
  Bytes signature;            // BIT STRING contents after the unused-bits octet
};
// Exactly one certificate: bytes after it are an error.
DerResult<Certificate> decode_certificate(ByteView der);

// ContentInfo: the content type and the content inside [0] EXPLICIT (its whole encoding).
struct ContentInfo {
  std::vector<std::uint64_t> content_type;
  Bytes content;
};
// Exactly one ContentInfo: bytes after it are an error.
DerResult<ContentInfo> decode_content_info(ByteView der);

struct SignerInfo {
  Bytes version;                      // INTEGER contents
  Bytes sid;                          // whole encoding (issuerAndSerialNumber or [0] key id)
  AlgorithmIdentifier digest_algorithm;
  // The signed attributes' members in DER order (whole encodings), and the contents of the [0]
  // element as received (what the signature covers, under the SET tag).
  std::optional<std::vector<Bytes>> signed_attrs;
  Bytes signed_attrs_contents;
  AlgorithmIdentifier signature_algorithm;
  Bytes signature;
};

struct SignedData {
  Bytes version;
  std::vector<Bytes> digest_algorithms;
  std::vector<std::uint64_t> econtent_type;
  // The contents of the element inside eContent [0] (normally an OCTET STRING; its tag is not
  // checked).
  std::optional<Bytes> econtent;
  std::optional<std::vector<Bytes>> certificates;  // members in DER order
  std::vector<SignerInfo> signer_infos;            // in DER order
};
// A SignedData SEQUENCE filling `der`.
DerResult<SignedData> decode_signed_data(ByteView der);

struct KeyTransRecipientInfo {
  Bytes rid;  // whole encoding
  AlgorithmIdentifier key_encryption_algorithm;
  Bytes encrypted_key;
};
struct EnvelopedData {
  std::vector<Bytes> recipient_infos;  // whole encodings, in DER order
  std::vector<std::uint64_t> content_type;
  AlgorithmIdentifier content_encryption_algorithm;
  std::optional<Bytes> encrypted_content;
};
// An EnvelopedData SEQUENCE filling `der`.
DerResult<EnvelopedData> decode_enveloped_data(ByteView der);
// A RecipientInfo that is a KeyTransRecipientInfo (a plain SEQUENCE); nothing for other kinds.
DerResult<std::optional<KeyTransRecipientInfo>> decode_key_trans_recipient(ByteView der);

// One attribute: its type and its values (members of the SET, in DER order).
struct Attribute {
  std::vector<std::uint64_t> type;
  std::vector<Bytes> values;
};
DerResult<Attribute> decode_attribute(ByteView der);

}  // namespace qnl_scep
