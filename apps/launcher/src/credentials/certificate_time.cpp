// Certificate validity times: UTCTime and GeneralizedTime read through their text, as UTC.

#include <string>

#include "launcher/credentials/device_credstore.hpp"
#include "certificate_fields.hpp"
#include "qnl_wire/codecs.hpp"

namespace launcher::credentials {

namespace {

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Digits only, exactly `width` of them (the "%y"/"%Y" + "%m%d%H%M%S" pattern read in full).
qnl_error::Result<qnl_wire::UtcTimestamp> parse_digits(std::string_view text, bool four_digit_year) {
  const std::size_t width = four_digit_year ? 14 : 12;
  for (char c : text) {
    if (c < '0' || c > '9') return qnl_error::fail("input contains invalid characters");
  }
  if (text.size() < width) return qnl_error::fail("premature end of input");
  if (text.size() > width) return qnl_error::fail("trailing input");
  auto num = [&](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(text[at + i] - '0');
    return v;
  };
  std::size_t at = 0;
  std::int64_t year = 0;
  if (four_digit_year) {
    year = num(0, 4);
    at = 4;
  } else {
    const unsigned yy = num(0, 2);
    year = yy >= 50 ? 1900 + yy : 2000 + yy;
    at = 2;
  }
  const unsigned month = num(at, 2), day = num(at + 2, 2), hour = num(at + 4, 2), minute = num(at + 6, 2),
                 second = num(at + 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 || minute > 59 || second > 59)
    return qnl_error::fail("input is out of range");
  return qnl_wire::from_civil(year, month, day, hour, minute, second, 0);
}

}  // namespace

qnl_error::Result<qnl_wire::UtcTimestamp> asn1_time_to_datetime(foundation::ByteView element) {
  if (element.size() < 2 || (element[0] != foundation::der_tag::kUtcTime && element[0] != foundation::der_tag::kGeneralizedTime))
    return qnl_error::fail("certificate time is neither UTCTime nor GeneralizedTime");
  const bool generalized = element[0] == foundation::der_tag::kGeneralizedTime;
  const std::string kind = generalized ? "GeneralizedTime" : "UTCTime";
  if (element[1] >= 0x80 || element.size() != 2u + element[1])
    return std::unexpected(qnl_error::Error("bad length").context("encode " + kind));
  std::string text(element.begin() + 2, element.end());
  if (!qnl_wire::valid_utf8(text)) return std::unexpected(qnl_error::Error("invalid UTF-8").context(kind + " not UTF-8"));
  while (!text.empty() && text.back() == 'Z') text.pop_back();
  auto parsed = parse_digits(text, generalized);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("parse " + kind));
  return *parsed;
}

qnl_error::Result<CertificateFields> read_certificate_fields(foundation::ByteView der) {
  auto fail_parse = [](foundation::DerError e) {
    return std::unexpected(qnl_error::Error::from(std::move(e)).context("parse X.509 certificate from DER"));
  };
  // Certificate: TBSCertificate ([0] version, serial, signature, issuer, validity, subject,
  // subjectPublicKeyInfo, ...), signature algorithm, signature.
  foundation::DerReader outer(der);
  auto cert = outer.read_sequence();
  if (!cert) return fail_parse(cert.error());
  if (auto end = outer.finish(); !end) return fail_parse(end.error());
  auto tbs = cert->read_sequence();
  if (!tbs) return fail_parse(tbs.error());
  if (tbs->peek_tag() == std::optional<std::uint8_t>(0xA0)) {
    if (auto v = tbs->read_any(); !v) return fail_parse(v.error());
  }
  for (int i = 0; i < 3; ++i) {
    if (auto skipped = tbs->read_any(); !skipped) return fail_parse(skipped.error());
  }
  auto validity = tbs->read_sequence();
  if (!validity) return fail_parse(validity.error());
  auto not_before = validity->read_any();
  if (!not_before) return fail_parse(not_before.error());
  auto not_after = validity->read_any();
  if (!not_after) return fail_parse(not_after.error());
  if (auto end = validity->finish(); !end) return fail_parse(end.error());
  if (auto subject = tbs->read_any(); !subject) return fail_parse(subject.error());
  auto spki = tbs->read_any();
  if (!spki) return fail_parse(spki.error());

  auto nb = asn1_time_to_datetime(not_before->encoding);
  if (!nb) return std::unexpected(std::move(nb.error()));
  auto na = asn1_time_to_datetime(not_after->encoding);
  if (!na) return std::unexpected(std::move(na.error()));
  return CertificateFields{foundation::Bytes(spki->encoding.begin(), spki->encoding.end()), CertificateValidity{*nb, *na}};
}

qnl_error::Result<CertificateValidity> certificate_validity(foundation::ByteView der) {
  auto fields = read_certificate_fields(der);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return fields->validity;
}

}  // namespace launcher::credentials
