#pragma once
// Test helpers of the device credential tests: a private folder with a software key provider and
// its sealing key, the `openssl` command line for certificates made independently of the code
// under test, and file reads.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "foundation/public_key.hpp"
#include "launcher/credentials/device_credstore.hpp"
#include "launcher/credentials/enrollment_providers.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime/runtime.hpp"

namespace credentials_test {

namespace lc = launcher::credentials;
namespace cs = qv_ai_domain::credstore;

// The command's standard output; `status` gets its exit status.
inline std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A task that completes at once with `value`.
template <class T>
qnl_runtime::Task<qnl_error::Result<T>> ready(T value) {
  co_return value;
}

// A folder with a software key provider, a digest provider and a store file.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = rt_.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(dir_.file("keys.db"), master_key()));
    ASSERT_TRUE(keys) << keys.error().report();
    keys_ = *keys;
    digests_ = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  }

  template <class T>
  T await(qnl_runtime::Task<T> t) {
    return rt_.block_on(std::move(t));
  }

  std::filesystem::path master_key() const { return dir_.path() / "master.key"; }

  // The enrollment's providers: this folder's key and digest providers, the device `device`.
  lc::EnrollmentServices services_for(qnl_wire::Uuid device) {
    lc::EnrollmentServices s;
    s.credential_key_provider = [keys = keys_] { return ready(keys); };
    s.digest_provider = [digests = digests_] { return ready(digests); };
    s.device_id = [device] { return ready(device); };
    s.credstore_master_key = master_key();
    return s;
  }
  std::filesystem::path store_file() const { return dir_.path() / "state" / "device-credstore.db"; }

  std::shared_ptr<lc::DeviceCredentialStore> open_store() {
    auto s = await(lc::open_device_credstore_at(store_file(), keys_, digests_, master_key()));
    EXPECT_TRUE(s) << s.error().report();
    return s ? *s : nullptr;
  }

  // A new software P-256 key; its id.
  std::string new_key(std::string label = "test-key") {
    foundation::CreateKeyRequest request;
    request.label = std::move(label);
    request.location = foundation::KeyLocation::Platform;
    auto made = await(keys_->create_key(std::move(request), {}, std::nullopt, std::nullopt));
    EXPECT_TRUE(made) << (made ? "" : foundation::to_string(made.error()));
    return made ? made->info.key_id : std::string();
  }

  // The key's public key as a PEM file for `openssl`.
  std::filesystem::path public_key_pem(const std::string& key_id) {
    auto info = await(keys_->get_key(key_id));
    EXPECT_TRUE(info);
    auto der = foundation::public_key_to_spki_der(info->public_key);
    const auto der_file = dir_.path() / "pub.der";
    write_text(der_file, std::string(der.begin(), der.end()));
    const auto pem = dir_.path() / ("pub-" + std::to_string(++counter_) + ".pem");
    capture("openssl pkey -pubin -inform DER -in " + der_file.string() + " -out " + pem.string());
    return pem;
  }

  // A CA (once) and a leaf certificate for `key_id` signed by it, made by `openssl`. Returns the
  // leaf's PEM file.
  std::filesystem::path issue_leaf(const std::string& key_id, const std::string& extra_x509_args = "") {
    const auto d = dir_.path();
    if (!std::filesystem::exists(d / "ca.pem")) {
      capture("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + (d / "ca.key").string() +
              " -out " + (d / "ca.pem").string() + " -subj /CN=test-ca -days 30");
      capture("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + (d / "other.key").string() +
              " -out " + (d / "other.csr").string() + " -subj /CN=device");
    }
    const auto leaf = d / ("leaf-" + std::to_string(++counter_) + ".pem");
    capture("openssl x509 -req -in " + (d / "other.csr").string() + " -CA " + (d / "ca.pem").string() + " -CAkey " +
            (d / "ca.key").string() + " -CAcreateserial -force_pubkey " + public_key_pem(key_id).string() + " -out " +
            leaf.string() + " " + extra_x509_args);
    return leaf;
  }

  qnl_runtime::Runtime rt_{2};
  qnl_platform_testing::TempDir dir_{"launcher-credentials"};
  std::shared_ptr<const foundation::KeyProvider2> keys_;
  std::shared_ptr<const foundation::DigestProvider> digests_;
  int counter_ = 0;
};

}  // namespace credentials_test
