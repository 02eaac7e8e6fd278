// Compiling YARA rule sets with libyara, includes refused.
#include "qnl_exec_signals/yara_rules.hpp"

#include <yara.h>

#include <mutex>

#include "qnl_aws_lc_prov/digest.hpp"

namespace qnl_exec_signals {

namespace {

struct CompileErrors {
  std::string text;
};

void on_compile_message(int level, const char* /*file*/, int line, const YR_RULE* /*rule*/, const char* message,
                        void* user) {
  if (level != YARA_ERROR_LEVEL_ERROR) return;  // warnings do not refuse a set
  auto* errors = static_cast<CompileErrors*>(user);
  if (!errors->text.empty()) errors->text += "; ";
  errors->text += "line " + std::to_string(line) + ": " + (message ? message : "unknown error");
}

// Every include is refused: the compiler never opens a file named by a rule text.
const char* refuse_include(const char*, const char*, const char*, void*) { return nullptr; }

struct CompilerGuard {
  YR_COMPILER* c = nullptr;
  ~CompilerGuard() {
    if (c) yr_compiler_destroy(c);
  }
};

}  // namespace

YaraRules::~YaraRules() {
  if (rules_) yr_rules_destroy(rules_);
}

bool ensure_yara_initialized() {
  static const bool ok = yr_initialize() == ERROR_SUCCESS;  // never finalized: rules outlive main's scope
  return ok;
}

std::expected<CompiledYaraSet, std::string> compile_yara_set(std::string id, std::string_view text) {
  auto d = qnl_aws_lc_prov::digest_bytes(foundation::DigestAlgorithm::Sha256,
                                         foundation::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                              text.size()));
  if (!d) return std::unexpected("SHA-256 digest of YARA source failed: " + to_string(d.error()));
  if (d->bytes.size() != 32) return std::unexpected(std::string("SHA-256 digest was not 32 bytes"));
  CompiledYaraSet out;
  out.id = std::move(id);
  std::copy(d->bytes.begin(), d->bytes.end(), out.digest.begin());

  if (!ensure_yara_initialized()) return std::unexpected(std::string("YARA compile error: libyara failed to start"));
  CompilerGuard compiler;
  if (yr_compiler_create(&compiler.c) != ERROR_SUCCESS)
    return std::unexpected(std::string("YARA compile error: could not create a compiler"));
  CompileErrors errors;
  yr_compiler_set_callback(compiler.c, on_compile_message, &errors);
  yr_compiler_set_include_callback(compiler.c, refuse_include, nullptr, nullptr);
  // The compiler reads a NUL-terminated text: an embedded NUL would end the rules early.
  const std::string source(text);
  if (source.find('\0') != std::string::npos)
    return std::unexpected(std::string("YARA compile error: the rule text holds a NUL character"));
  if (yr_compiler_add_string(compiler.c, source.c_str(), nullptr) != 0)
    return std::unexpected("YARA compile error: " + (errors.text.empty() ? std::string("rejected") : errors.text));
  YR_RULES* rules = nullptr;
  if (yr_compiler_get_rules(compiler.c, &rules) != ERROR_SUCCESS)
    return std::unexpected(std::string("YARA compile error: could not build the rules"));
  out.rules = std::make_shared<const YaraRules>(rules);
  return out;
}

}  // namespace qnl_exec_signals
