#include "qnl_posture/query_error.hpp"

#include <array>
#include <string_view>

#include "qnl_error/diagnostic.hpp"

namespace qnl_posture {

namespace {

struct KindInfo {
  std::string_view name;
  std::string_view prefix;
};
constexpr std::array<KindInfo, 9> kKinds{{
    {"NoSourceAvailable", "no data source available for query: "},
    {"UnsupportedQuery", "query not supported: "},
    {"AllSourcesFailed", "all sources failed: "},
    {"HostInfo", "hostinfo error: "},
    {"Osquery", "osquery error: "},
    {"Cache", "cache error: "},
    {"Configuration", "configuration error: "},
    {"Internal", "internal error: "},
    {"Other", ""},
}};

const KindInfo& info(HostQueryError::Kind k) { return kKinds.at(static_cast<std::size_t>(k)); }

}  // namespace

HostQueryError HostQueryError::no_source_available(std::string query_type) {
  HostQueryError e(Kind::NoSourceAvailable);
  e.text_ = std::move(query_type);
  return e;
}

HostQueryError HostQueryError::unsupported_query(std::string query_type) {
  HostQueryError e(Kind::UnsupportedQuery);
  e.text_ = std::move(query_type);
  return e;
}

HostQueryError HostQueryError::all_sources_failed(std::vector<std::string> failures) {
  HostQueryError e(Kind::AllSourcesFailed);
  e.failures_ = std::move(failures);
  return e;
}

HostQueryError HostQueryError::host_info(qnl_hostinfo::HostCollectorError error) {
  HostQueryError e(Kind::HostInfo);
  e.collector_ = std::move(error);
  return e;
}

HostQueryError HostQueryError::with_text(Kind kind, std::string text) {
  HostQueryError e(kind);
  e.text_ = std::move(text);
  return e;
}

HostQueryError HostQueryError::other(qnl_error::Error error) {
  HostQueryError e(Kind::Other);
  e.other_ = std::move(error);
  return e;
}

std::string HostQueryError::message() const {
  std::string out(info(kind_).prefix);
  switch (kind_) {
    case Kind::AllSourcesFailed:
      for (std::size_t i = 0; i < failures_.size(); ++i) {
        if (i) out += ", ";
        out += failures_[i];
      }
      break;
    case Kind::HostInfo: out += collector_ ? collector_->message() : std::string(); break;
    case Kind::Other: out += other_ ? other_->message() : std::string(); break;
    default: out += text_; break;
  }
  return out;
}

std::string HostQueryError::debug_string(bool pretty) const {
  auto name = info(kind_).name;
  switch (kind_) {
    case Kind::NoSourceAvailable:
    case Kind::UnsupportedQuery: return qnl_error::diag_record(pretty, name, {{"query_type", qnl_error::diag_quote(text_)}});
    case Kind::AllSourcesFailed: {
      std::vector<std::string> items;
      for (const auto& f : failures_) items.push_back(qnl_error::diag_quote(f));
      return qnl_error::diag_record(pretty, name, {{"failures", qnl_error::diag_list(pretty, items)}});
    }
    case Kind::HostInfo: return qnl_error::diag_tuple(pretty, name, {collector_ ? collector_->debug_string(pretty) : ""});
    case Kind::Other: return qnl_error::diag_tuple(pretty, name, {other_ ? qnl_error::diag_error(*other_) : ""});
    default: return qnl_error::diag_tuple(pretty, name, {qnl_error::diag_quote(text_)});
  }
}

}  // namespace qnl_posture
