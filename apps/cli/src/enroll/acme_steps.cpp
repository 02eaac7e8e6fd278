// `tarnu enroll acme account|order|submit|poll|finalize`: the ACME enrollment of the device
// credential one step per run, its progress in the pending credential's enrollment metadata.

#include <cstdio>

#include <launcher/credentials/acme_enrollment.hpp>
#include <launcher/credentials/device_credstore.hpp>
#include <qnl_acme/csr.hpp>
#include <qnl_acme/enrollment_flow.hpp>
#include <qnl_acme/http_client.hpp>

#include "cli/enroll.hpp"
#include "enroll/internal.hpp"
#include "foundation/key_id.hpp"

namespace cli {

namespace {

namespace cs = qv_ai_domain::credstore;
namespace lc = launcher::credentials;
using qnl_error::Error;
using qnl_error::Result;
using Step = qnl_runtime::Task<Result<int>>;

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }
Error acme_failure(qnl_acme::AcmeEnrollmentError e, std::string context) {
  return e.into_error().context(std::move(context));
}

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// What every step opens: the key provider, the digest provider, the profile's device credential
// store.
struct StepContext {
  std::shared_ptr<const foundation::KeyProvider2> keys;
  std::shared_ptr<lc::DeviceCredentialStore> store;
};

qnl_runtime::Task<Result<StepContext>> open_step(std::string profile) {
  auto keys_task = init_enroll_key_provider();
  auto keys = co_await std::move(keys_task);
  if (!keys) co_return failure(std::move(keys.error()));
  auto digests_task = init_enroll_digest_provider();
  auto digests = co_await std::move(digests_task);
  if (!digests) co_return failure(std::move(digests.error()));
  auto opening = lc::open_device_credstore(std::move(profile), *keys, *digests);
  auto store = co_await std::move(opening);
  if (!store) co_return failure(std::move(store.error()));
  co_return StepContext{std::move(*keys), std::move(*store)};
}

// The ACME account as the metadata holds it.
Result<qnl_acme::AcmeAccountInputs> account_inputs(const cs::TextMap& m,
                                                   std::shared_ptr<const foundation::KeyProvider2> keys) {
  auto key_id = require_metadata_value(m, "acme_account_key_id");
  if (!key_id) return failure(std::move(key_id.error()));
  auto account_url = require_metadata_value(m, "acme_account_url");
  if (!account_url) return failure(std::move(account_url.error()));
  auto directory = require_metadata_value(m, "acme_directory_url");
  if (!directory) return failure(std::move(directory.error()));
  auto thumbprint = require_metadata_value(m, "acme_jwk_thumbprint");
  if (!thumbprint) return failure(std::move(thumbprint.error()));
  if (auto valid = foundation::parse_key_id(*key_id); !valid) {
    return failure(Error(foundation::to_string(valid.error())).context("invalid acme_account_key_id"));
  }
  qnl_acme::AcmeAccountInputs in;
  in.key_provider = std::move(keys);
  in.account_key_id = std::move(*key_id);
  in.account_url = std::move(*account_url);
  in.directory_url = std::move(*directory);
  in.jwk_thumbprint = std::move(*thumbprint);
  return in;
}

// The custom root of "acme_ca_cert_path", else the default client.
Result<qnl_acme::AcmeHttpClientChoice> client_choice(const std::optional<std::string>& ca_cert) {
  if (ca_cert) {
    auto choice = qnl_acme::map_acme_http_client_result(*ca_cert);
    if (!choice) return failure(acme_failure(std::move(choice.error()), "ACME client init with CA cert"));
    return std::move(*choice);
  }
  auto choice = qnl_acme::check_acme_http_client();
  if (!choice) return failure(acme_failure(std::move(choice.error()), "ACME client init"));
  return std::move(*choice);
}
Result<qnl_acme::AcmeHttpClientChoice> client_from_metadata(const cs::TextMap& m) {
  auto it = m.find("acme_ca_cert_path");
  return client_choice(it == m.end() ? std::nullopt : std::optional<std::string>(it->second));
}

// The credential named by `--id`: the store's key is "cred." + the text as typed.
qnl_runtime::Task<Result<cs::Credential>> named_credential(const StepContext& ctx, const std::string& id) {
  auto getting = lc::get_device_credential(*ctx.store, cs::CredentialId(std::in_place_index<1>, id));
  auto got = co_await std::move(getting);
  if (!got) co_return failure(std::move(got.error()));  // "get device credential" over the cause
  co_return std::move(*got);
}

// A step on the credential named by `--id`: the providers and the store, the enrollment lock when
// the step writes the store, the credential and its ACME account.
struct NamedStep {
  StepContext ctx;
  lc::EnrollmentLock lock;
  cs::Credential credential;
  qnl_acme::AcmeAccountInputs account;
};

qnl_runtime::Task<Result<NamedStep>> open_named_step(std::string profile, std::string id, bool writes) {
  auto opening = open_step(std::move(profile));
  auto opened = co_await std::move(opening);
  if (!opened) co_return failure(std::move(opened.error()));
  NamedStep step{std::move(*opened), {}, {}, {}};
  if (writes) {
    auto locking = lc::lock_device_enrollment(*step.ctx.store);
    auto lock = co_await std::move(locking);
    if (!lock) co_return failure(std::move(lock.error()));
    step.lock = std::move(*lock);
  }
  auto reading = named_credential(step.ctx, id);
  auto credential = co_await std::move(reading);
  if (!credential) co_return failure(std::move(credential.error()));
  step.credential = std::move(*credential);
  auto in = account_inputs(step.credential.enrollment_metadata, step.ctx.keys);
  if (!in) co_return failure(std::move(in.error()));
  step.account = std::move(*in);
  co_return step;
}

qnl_runtime::Task<Result<std::string>> create_hardware_key(std::shared_ptr<const foundation::KeyProvider2> keys,
                                                           std::string label) {
  foundation::CreateKeyRequest request;
  request.label = std::move(label);
  request.key_type = foundation::KeyType::EccP256;
  request.exportability = foundation::Exportability::NotExportable;
  request.location = foundation::KeyLocation::Platform;
  auto creating = keys->create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt);
  auto made = co_await std::move(creating);
  if (!made) co_return failure(Error::from(std::move(made.error())).context("create hardware key"));
  co_return made->info.key_id;
}

Step acme_account(AcmeAccount args, std::string profile) {
  auto opened_task = open_step(std::move(profile));
  auto opened = co_await std::move(opened_task);
  if (!opened) co_return failure(std::move(opened.error()));
  StepContext ctx = std::move(*opened);
  auto locking = lc::lock_device_enrollment(*ctx.store);
  auto lock = co_await std::move(locking);
  if (!lock) co_return failure(std::move(lock.error()));
  auto device_task = load_device_identity();
  auto device = co_await std::move(device_task);
  if (!device) co_return failure(Error("device identity not initialized \u2014 run 'tarnu enroll' first"));

  const std::string uuid = qnl_wire::format_uuid(qnl_wire::uuid_v4());
  auto cert_key_task = create_hardware_key(ctx.keys, "acme-cert-" + uuid);
  auto cert_key = co_await std::move(cert_key_task);
  if (!cert_key) co_return failure(std::move(cert_key.error()));
  auto account_key_task = create_hardware_key(ctx.keys, "acme-account-" + uuid);
  auto account_key = co_await std::move(account_key_task);
  if (!account_key) co_return failure(std::move(account_key.error()));

  auto choice = client_choice(args.ca_cert);
  if (!choice) co_return failure(std::move(choice.error()));
  const std::string directory = args.directory_url.href;
  qnl_acme::AcmeAccountRegistration registration;
  registration.directory_url = directory;
  registration.key_provider = ctx.keys;
  registration.account_key_id = *account_key;
  registration.http_client = std::move(*choice);
  auto registering = qnl_acme::create_hardware_account(std::move(registration));
  auto account = co_await std::move(registering);
  if (!account) co_return failure(acme_failure(std::move(account.error()), "ACME create_hardware_account failed"));

  cs::TextMap metadata{{"acme_account_url", account->account_url},
                       {"acme_directory_url", directory},
                       {"acme_account_key_id", *account_key},
                       {"acme_cert_key_id", *cert_key},
                       {"acme_jwk_thumbprint", account->jwk_thumbprint}};
  if (args.ca_cert) metadata.emplace("acme_ca_cert_path", *args.ca_cert);
  auto creating = lc::create_pending_device_credential(*ctx.store, *device, *cert_key, *account_key, std::move(metadata));
  auto created = co_await std::move(creating);
  if (!created) co_return failure(std::move(created.error()));

  const std::string id = cs::to_string(created->id);
  write_out("ACME account registered.\n  Credential ID : " + id + "\n  Account URL   : " + account->account_url +
            "\n  Thumbprint    : " + account->jwk_thumbprint + "\n\nNext: tarnu enroll acme order --id " + id +
            " --san <hostname>\n");
  co_return 0;
}

Step acme_order(AcmeOrder args, std::string profile) {
  auto opening = open_named_step(std::move(profile), args.id, true);
  auto step = co_await std::move(opening);
  if (!step) co_return failure(std::move(step.error()));
  auto choice = client_from_metadata(step->credential.enrollment_metadata);
  if (!choice) co_return failure(std::move(choice.error()));
  step->account.http_client = std::move(*choice);

  std::string joined;
  for (const auto& name : args.san) joined += (joined.empty() ? "" : ",") + name;
  auto ordering = qnl_acme::create_order(std::move(step->account), args.san);
  auto order = co_await std::move(ordering);
  if (!order) co_return failure(acme_failure(std::move(order.error()), "ACME create_order failed"));

  const auto& token = order->challenge_token;
  const std::string nonce = qnl_wire::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
  cs::TextMap entries{{"acme_order_url", order->order_url},
                      {"acme_challenge_nonce", nonce},
                      {"acme_challenge_url", order->challenge_url},
                      {"acme_authz_url", order->authorization_url},
                      {"acme_san_dns_names", joined}};
  auto updating = lc::update_enrollment_metadata(*step->ctx.store, step->credential.id, std::move(entries));
  auto updated = co_await std::move(updating);
  if (!updated) co_return failure(std::move(updated.error()));

  write_out("ACME order placed.\n  Order URL : " + order->order_url + "\n  Nonce     : " + nonce +
            "\n\nNext: tarnu enroll acme submit --id " + args.id + "\n");
  co_return 0;
}

Step acme_poll(AcmePoll args, std::string profile) {
  auto opening = open_named_step(std::move(profile), args.id, false);
  auto step = co_await std::move(opening);
  if (!step) co_return failure(std::move(step.error()));
  const auto& m = step->credential.enrollment_metadata;
  auto order_url = require_metadata_value(m, "acme_order_url");
  if (!order_url) co_return failure(std::move(order_url.error()));
  auto choice = client_from_metadata(m);
  if (!choice) co_return failure(std::move(choice.error()));
  step->account.http_client = std::move(*choice);

  auto refreshing = qnl_acme::refresh_order_state(std::move(step->account), std::move(*order_url));
  auto state = co_await std::move(refreshing);
  if (!state) co_return failure(acme_failure(std::move(state.error()), "poll ACME order status failed"));
  std::string out = "Status: " + qnl_acme::to_string(*state) + "\n";
  const auto kind = state->kind();
  if (kind == qnl_acme::OrderProgress::Kind::Ready || kind == qnl_acme::OrderProgress::Kind::Valid) {
    out += "Next: tarnu enroll acme finalize --id " + args.id + "\n";
  }
  write_out(out);
  co_return 0;
}

Step acme_finalize(AcmeFinalize args, std::string profile) {
  auto opening = open_named_step(std::move(profile), args.id, true);
  auto step = co_await std::move(opening);
  if (!step) co_return failure(std::move(step.error()));
  const auto& m = step->credential.enrollment_metadata;
  auto order_url = require_metadata_value(m, "acme_order_url");
  if (!order_url) co_return failure(std::move(order_url.error()));
  auto cert_key = require_metadata_value(m, "acme_cert_key_id");
  if (!cert_key) co_return failure(std::move(cert_key.error()));
  auto names = require_metadata_value(m, "acme_san_dns_names");
  if (!names) co_return failure(std::move(names.error()));
  if (auto valid = foundation::parse_key_id(*cert_key); !valid) {
    co_return failure(Error(foundation::to_string(valid.error())).context("invalid acme_cert_key_id"));
  }

  const auto dns_names = san_dns_names(*names);
  std::vector<brevane::Identifier> identifiers;
  for (const auto& n : dns_names) identifiers.push_back(brevane::Identifier::dns(n));
  auto generating = qnl_acme::generate_csr(step->ctx.keys, *cert_key, csr_subject(dns_names), std::move(identifiers));
  auto csr = co_await std::move(generating);
  if (!csr) co_return failure(acme_failure(std::move(csr.error()), "generate CSR"));

  auto choice = client_from_metadata(m);
  if (!choice) co_return failure(std::move(choice.error()));
  step->account.http_client = std::move(*choice);
  // The order is read first: one already processing or valid is waited for or downloaded, so a
  // run stopped after its finalize request is finished here.
  auto finalizing = qnl_acme::finalize_order(std::move(step->account), std::move(*order_url), std::move(*csr));
  auto chain = co_await std::move(finalizing);
  if (!chain) co_return failure(acme_failure(std::move(chain.error()), "ACME finalize_order failed"));

  auto activating = lc::attach_certificate_and_activate(*step->ctx.store, step->credential.id, *cert_key,
                                                        std::move(*chain), std::string(lc::kAcmeCertificatePem));
  auto active = co_await std::move(activating);
  if (!active) co_return failure(std::move(active.error()));
  write_out("Enrollment complete. Credential " + args.id + " is now active.\n");
  co_return 0;
}

// The `submit` step: the metadata and the evidence, then the answer to the challenge. Nothing is
// written to the store.
Step acme_submit(AcmeSubmit args, std::string profile) {
  auto identifying = load_device_identity();
  auto device = co_await std::move(identifying);
  auto opening = open_named_step(std::move(profile), args.id, false);
  auto step = co_await std::move(opening);
  if (!step) co_return failure(std::move(step.error()));
  if (!device) co_return failure(Error("device identity not initialized"));
  const auto& m = step->credential.enrollment_metadata;
  auto order_url = require_metadata_value(m, "acme_order_url");
  if (!order_url) co_return failure(std::move(order_url.error()));
  auto nonce_hex = require_metadata_value(m, "acme_challenge_nonce");
  if (!nonce_hex) co_return failure(std::move(nonce_hex.error()));
  auto nonce = decode_challenge_nonce(*nonce_hex);
  if (!nonce) co_return failure(std::move(nonce.error()));

  auto building = build_submit_evidence(step->ctx.keys, step->account.account_key_id, std::move(*nonce), *device);
  auto evidence = co_await std::move(building);
  if (!evidence) co_return failure(std::move(evidence.error()));

  // The client only now, after the TPM work and the encoding.
  auto choice = client_from_metadata(m);
  if (!choice) co_return failure(std::move(choice.error()));
  step->account.http_client = std::move(*choice);
  auto submitting =
      qnl_acme::submit_rats_evidence(std::move(step->account), std::move(*order_url), std::move(*evidence));
  auto submitted = co_await std::move(submitting);
  if (!submitted) co_return failure(acme_failure(std::move(submitted.error()), "ACME submit_rats_evidence failed"));
  write_out("RATS challenge submitted.\nNext: tarnu enroll acme poll --id " + args.id + "\n");
  co_return 0;
}

}  // namespace

Result<std::string> require_metadata_value(const cs::TextMap& metadata, std::string_view key) {
  auto it = metadata.find(std::string(key));
  if (it == metadata.end()) {
    return failure(Error("enrollment_metadata missing '" + std::string(key) + "' \u2014 was the previous step run?"));
  }
  return it->second;
}

std::vector<std::string> san_dns_names(std::string_view joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const auto comma = joined.find(',', start);
    const auto end = comma == std::string_view::npos ? joined.size() : comma;
    std::string_view piece = joined.substr(start, end - start);
    const auto first = piece.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string_view::npos) {
      const auto last = piece.find_last_not_of(" \t\r\n\f\v");
      out.emplace_back(piece.substr(first, last - first + 1));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string csr_subject(const std::vector<std::string>& dns_names) {
  return dns_names.empty() ? std::string("CN=device") : "CN=" + dns_names.front();
}

Result<foundation::Bytes> decode_challenge_nonce(std::string_view hex) {
  auto bytes = qnl_wire::hex_decode(hex);
  if (!bytes) return failure(Error(bytes.error()).context("decode challenge nonce"));
  return std::move(*bytes);
}

qnl_runtime::Task<Result<int>> run_acme_step(AcmeArgs args, const cli_config::ResolvedConfig& config) {
  std::string profile = config.profile;
  Step step = std::visit(
      [&profile](auto& a) -> Step {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AcmeAccount>) return acme_account(std::move(a), std::move(profile));
        else if constexpr (std::is_same_v<T, AcmeOrder>) return acme_order(std::move(a), std::move(profile));
        else if constexpr (std::is_same_v<T, AcmeSubmit>) return acme_submit(std::move(a), std::move(profile));
        else if constexpr (std::is_same_v<T, AcmePoll>) return acme_poll(std::move(a), std::move(profile));
        else return acme_finalize(std::move(a), std::move(profile));
      },
      args.command);
  co_return co_await std::move(step);
}

}  // namespace cli
