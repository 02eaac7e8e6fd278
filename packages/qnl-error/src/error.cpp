#include "qnl_error/error.hpp"

#include <cstdio>

namespace qnl_error {

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  out.reserve(layers_.size());
  for (const auto& l : layers_) out.push_back(l.message);
  return out;
}

std::string Error::alternate() const {
  std::string out;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (i) out += ": ";
    out += layers_[i].message;
  }
  return out;
}

namespace {
// Appends `message`, indenting every further line by `indent` spaces.
void append_indented(std::string& out, std::string_view message, std::size_t indent) {
  std::size_t start = 0;
  while (true) {
    auto nl = message.find('\n', start);
    out.append(message.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    out.append(indent, ' ');
    start = nl + 1;
  }
}
}  // namespace

std::string Error::report() const {
  std::string out = layers_.front().message;
  if (layers_.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = layers_.size() > 2;
  for (std::size_t i = 1; i < layers_.size(); ++i) {
    out += '\n';
    if (numbered) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "%5zu: ", i - 1);
      out += prefix;
      append_indented(out, layers_[i].message, 7);
    } else {
      out += "    ";
      append_indented(out, layers_[i].message, 4);
    }
  }
  return out;
}

}  // namespace qnl_error
