#include "foundation/pem.hpp"

#include <cerrno>
#include <cstring>

#include "qnl_wire/codecs.hpp"

namespace foundation {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string io_error() { return std::string("I/O error: ") + std::strerror(errno ? errno : EIO); }

}  // namespace

std::expected<std::optional<PemSection>, std::string> PemReader::next() {
  std::optional<std::string> label;
  std::string body;
  std::string raw;
  while (true) {
    errno = 0;
    if (!std::getline(in_, raw)) {
      if (in_.bad()) return std::unexpected(io_error());
      if (label) return std::unexpected("missing section end marker: " + std::string(kEnd) + *label + std::string(kDashes));
      return std::optional<PemSection>();
    }
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!label) {
      if (!line.starts_with(kBegin)) continue;
      std::string_view rest = line.substr(kBegin.size());
      auto trimmed_end = trim(rest);
      if (!trimmed_end.ends_with(kDashes)) return std::unexpected("illegal section start: " + std::string(line));
      label = std::string(trimmed_end.substr(0, trimmed_end.size() - kDashes.size()));
      continue;
    }
    if (line.starts_with(kEnd)) {
      std::string_view rest = trim(line.substr(kEnd.size()));
      if (rest.ends_with(kDashes) && rest.substr(0, rest.size() - kDashes.size()) == *label) {
        auto der = qnl_wire::base64_decode(body);
        if (!der) return std::unexpected("base64 decode error: " + der.error());
        return std::optional<PemSection>(PemSection{std::move(*label), std::move(*der)});
      }
    }
    body += trim(line);
  }
}

std::expected<Bytes, std::string> read_first_pem_section(std::istream& in, std::string_view label) {
  PemReader reader(in);
  while (true) {
    auto section = reader.next();
    if (!section) return std::unexpected(std::move(section.error()));
    if (!*section) return std::unexpected(std::string("no items found"));
    if ((*section)->label == label) return std::move((*section)->der);
  }
}

}  // namespace foundation
