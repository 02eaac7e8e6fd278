#pragma once
// tarnu-probe: a test tool that drives the libraries from a shell, so that openssl and tpm2-tools
// can check what they produce. Each command exits 0 on success, or prints the error's display text
// to standard error and exits 1. Files are written in standard forms (PEM public keys, DER or bare
// signatures, marshalled TPM structures).
//
// A command is one registration in the file of its area:
//
//   const probe::Registration kSign{"child-sign", "--dir DIR --digest FILE --out FILE", &child_sign};

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"

namespace probe {

// The command line after the command name: leading plain arguments, then "--name value" pairs;
// an option followed by another option, or last, is a flag with an empty value.
class Options {
 public:
  const std::vector<std::string>& positional() const { return positional_; }
  static qnl_error::Result<Options> parse(const std::vector<std::string>& args);
  std::optional<std::string> get(const std::string& name) const;  // the last one given
  // Every value of an option given several times, in order.
  std::vector<std::string> all(const std::string& name) const;
  qnl_error::Result<std::string> required(const std::string& name) const;
  // Fails naming the first option outside `known`, or the first plain argument.
  qnl_error::Result<void> only(std::initializer_list<std::string_view> known) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<std::string>> values_;
};

using Run = qnl_error::Result<void> (*)(const Options&);

struct Registration {
  Registration(std::string_view name, std::string_view usage, Run run);
};

qnl_error::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p);
qnl_error::Result<void> write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace probe
