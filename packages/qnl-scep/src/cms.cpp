#include "qnl_scep/cms.hpp"

namespace qnl_scep {

using foundation::DerReader;
namespace tag = foundation::der_tag;

namespace {

foundation::DerError err(std::string m) { return foundation::DerError{std::move(m)}; }

Bytes copy(ByteView v) { return Bytes(v.begin(), v.end()); }

std::vector<Bytes> copies(const std::vector<ByteView>& v) {
  std::vector<Bytes> out;
  out.reserve(v.size());
  for (auto m : v) out.push_back(copy(m));
  return out;
}

#define TRY(var, expr)                                        \
  auto var = (expr);                                          \
  if (!var) return std::unexpected(std::move(var).error())

#define TRY_VOID(expr)                                                        \
  do {                                                                        \
    auto tried_ = (expr);                                                     \
    if (!tried_) return std::unexpected(std::move(tried_).error());          \
  } while (0)

// The whole encoding of the next element, which must carry `tag`.
DerResult<Bytes> whole(DerReader& r, std::uint8_t t) {
  if (r.peek_tag() != t) {
    TRY(c, r.read(t));  // for the error text
    (void)c;
  }
  TRY(e, r.read_any());
  return copy(e->encoding);
}

DerResult<void> read_time(DerReader& r) {
  if (r.peek_tag() == tag::kUtcTime) {
    TRY(t, r.read_utc_time());
    return {};
  }
  TRY(t, r.read_generalized_time());
  return {};
}

}  // namespace

DerResult<AlgorithmIdentifier> read_algorithm_identifier(DerReader& r) {
  TRY(seq, r.read_sequence());
  AlgorithmIdentifier a;
  TRY(oid, seq->read_oid());
  a.oid = std::move(*oid);
  if (!seq->empty()) {
    TRY(p, seq->read_any());
    a.parameters = copy(p->encoding);
  }
  TRY_VOID(seq->finish());
  return a;
}

DerResult<Certificate> decode_certificate(ByteView der) {
  DerReader outer(der);
  Certificate c;
  c.der = copy(der);
  TRY(cert, outer.read_sequence());
  TRY_VOID(outer.finish());
  {
    TRY(tbs_el, cert->read_any());
    if (tbs_el->tag != tag::kSequence) return std::unexpected(err("TBSCertificate is not a SEQUENCE"));
    c.tbs = copy(tbs_el->encoding);
    DerReader tbs(tbs_el->contents);
    TRY(version, tbs.read_optional(tag::context(0)));
    if (*version) {
      DerReader v(**version);
      TRY(n, v.read_unsigned_integer());
      TRY_VOID(v.finish());
    }
    TRY(serial, whole(tbs, tag::kInteger));
    c.serial = std::move(*serial);
    TRY(inner_alg, read_algorithm_identifier(tbs));
    TRY(issuer, whole(tbs, tag::kSequence));
    c.issuer = std::move(*issuer);
    TRY(validity, tbs.read_sequence());
    TRY_VOID(read_time(*validity));
    TRY_VOID(read_time(*validity));
    TRY_VOID(validity->finish());
    TRY(subject, whole(tbs, tag::kSequence));
    c.subject = std::move(*subject);
    TRY(spki, whole(tbs, tag::kSequence));
    c.spki = std::move(*spki);
    // Unique identifiers [1] [2] and extensions [3].
    for (std::uint8_t t : {tag::context(1, false), tag::context(2, false), tag::context(3)}) {
      TRY(skipped, tbs.read_optional(t));
    }
    TRY_VOID(tbs.finish());
  }
  TRY(alg, read_algorithm_identifier(*cert));
  c.signature_algorithm = std::move(*alg);
  TRY(sig, cert->read_bit_string());
  c.signature = copy(*sig);
  TRY_VOID(cert->finish());
  return c;
}

DerResult<ContentInfo> decode_content_info(ByteView der) {
  DerReader outer(der);
  TRY(seq, outer.read_sequence());
  TRY_VOID(outer.finish());
  ContentInfo ci;
  TRY(type, seq->read_oid());
  ci.content_type = std::move(*type);
  TRY(content, seq->read_explicit(0));
  TRY(el, content->read_any());
  ci.content = copy(el->encoding);
  TRY_VOID(seq->finish());
  return ci;
}

namespace {

DerResult<SignerInfo> decode_signer_info(ByteView der) {
  DerReader outer(der);
  TRY(seq, outer.read_sequence());
  SignerInfo si;
  TRY(version, seq->read(tag::kInteger));
  si.version = copy(*version);
  TRY(sid, seq->read_any());
  si.sid = copy(sid->encoding);
  TRY(digest, read_algorithm_identifier(*seq));
  si.digest_algorithm = std::move(*digest);
  if (seq->peek_tag() == tag::context(0)) {
    DerReader probe = *seq;
    TRY(attrs, seq->read_set_of(tag::context(0)));
    si.signed_attrs = copies(*attrs);
    TRY(contents, probe.read(tag::context(0)));
    si.signed_attrs_contents = copy(*contents);
  }
  TRY(sig_alg, read_algorithm_identifier(*seq));
  si.signature_algorithm = std::move(*sig_alg);
  TRY(sig, seq->read_octet_string());
  si.signature = copy(*sig);
  TRY(unsigned_attrs, seq->read_optional(tag::context(1)));
  if (*unsigned_attrs) {
    DerReader u(**unsigned_attrs);
    while (!u.empty()) TRY_VOID(u.read_any());
  }
  TRY_VOID(seq->finish());
  return si;
}

}  // namespace

DerResult<SignedData> decode_signed_data(ByteView der) {
  DerReader outer(der);
  TRY(seq, outer.read_sequence());
  TRY_VOID(outer.finish());
  SignedData sd;
  TRY(version, seq->read(tag::kInteger));
  sd.version = copy(*version);
  TRY(digests, seq->read_set_of());
  sd.digest_algorithms = copies(*digests);
  {
    TRY(encap, seq->read_sequence());
    TRY(type, encap->read_oid());
    sd.econtent_type = std::move(*type);
    if (!encap->empty()) {
      TRY(inner, encap->read_explicit(0));
      TRY(el, inner->read_any());
      sd.econtent = copy(el->contents);
    }
    TRY_VOID(encap->finish());
  }
  if (seq->peek_tag() == tag::context(0)) {
    TRY(certs, seq->read_set_of(tag::context(0)));
    sd.certificates = copies(*certs);
  }
  if (seq->peek_tag() == tag::context(1)) {
    TRY(crls, seq->read_set_of(tag::context(1)));
  }
  TRY(signers, seq->read_set_of());
  for (ByteView s : *signers) {
    TRY(si, decode_signer_info(s));
    sd.signer_infos.push_back(std::move(*si));
  }
  TRY_VOID(seq->finish());
  return sd;
}

DerResult<EnvelopedData> decode_enveloped_data(ByteView der) {
  DerReader outer(der);
  TRY(seq, outer.read_sequence());
  TRY_VOID(outer.finish());
  EnvelopedData ed;
  TRY(version, seq->read(tag::kInteger));
  TRY(originator, seq->read_optional(tag::context(0)));
  TRY(recipients, seq->read_set_of());
  ed.recipient_infos = copies(*recipients);
  {
    TRY(eci, seq->read_sequence());
    TRY(type, eci->read_oid());
    ed.content_type = std::move(*type);
    TRY(alg, read_algorithm_identifier(*eci));
    ed.content_encryption_algorithm = std::move(*alg);
    TRY(content, eci->read_optional(tag::context(0, false)));
    if (*content) ed.encrypted_content = copy(**content);
    TRY_VOID(eci->finish());
  }
  TRY(unprotected, seq->read_optional(tag::context(1)));
  TRY_VOID(seq->finish());
  return ed;
}

DerResult<std::optional<KeyTransRecipientInfo>> decode_key_trans_recipient(ByteView der) {
  DerReader outer(der);
  if (outer.peek_tag() != tag::kSequence) return std::optional<KeyTransRecipientInfo>();
  TRY(seq, outer.read_sequence());
  TRY_VOID(outer.finish());
  KeyTransRecipientInfo k;
  TRY(version, seq->read(tag::kInteger));
  TRY(rid, seq->read_any());
  k.rid = copy(rid->encoding);
  TRY(alg, read_algorithm_identifier(*seq));
  k.key_encryption_algorithm = std::move(*alg);
  TRY(key, seq->read_octet_string());
  k.encrypted_key = copy(*key);
  TRY_VOID(seq->finish());
  return std::optional<KeyTransRecipientInfo>(std::move(k));
}

DerResult<Attribute> decode_attribute(ByteView der) {
  DerReader outer(der);
  TRY(seq, outer.read_sequence());
  TRY_VOID(outer.finish());
  Attribute a;
  TRY(type, seq->read_oid());
  a.type = std::move(*type);
  TRY(values, seq->read_set_of());
  a.values = copies(*values);
  TRY_VOID(seq->finish());
  return a;
}

}  // namespace qnl_scep
