// wbcl-gen OUTDIR: writes the project's sample boot logs (TCG PC Client crypto-agile format) into
// OUTDIR, the ones committed under tests/fixtures/wbcl. Digests are computed by OpenSSL over each
// event's data.
//
//   sha1-sha256.log   a UEFI boot: CRTM version, firmware blob, Secure Boot variables (SecureBoot
//                     = 01, PK, KEK, db, dbx), separators, an authority, a boot application,
//                     Exit Boot Services, an EV_EVENT_TAG with SIPA data, EV_IPL on PCR 11 (a later
//                     EV_NO_ACTION is left out: tpm2_eventlog extends one into PCR 0, the TCG rules
//                     and our replay do not)
//   sha256-only.log   the same events in one bank
//   sha256-no-unlock.log  the same without the BitLocker unlock (no EV_IPL on PCR 11)
//   sha1-only.log     SHA-1 digests only (a SHA-256 replay fails on it)
//   boot-segment-N.log  three segments of one boot (cold boot and two resumes), SHA-256
//   elam-defender.log a boot whose firmware measures SecureBoot = 01 and then SetupMode = 01, and
//                     whose boot manager measures on PCR 12 (SIPA events in EV_EVENT_TAG) a
//                     trust boundary holding the loaded modules \Windows\System32\drivers\WdBoot.sys
//                     (with its Authenticode hash) and disk.sys; PCR 14 names klelam.sys (never
//                     looked at)
//   hibernate-resume.log  a resume from hibernation: winresume.efi on PCR 12, no ELAM driver
//   hostile/*.log     damaged logs: SIPA trust boundaries nested 10,000 deep around WdBoot.sys,
//                     digest_count and event size 0xFFFFFFFF, vendor_info_size and
//                     number_of_algorithms past the end, an unknown algorithm before the Spec ID, a
//                     Spec ID whose size runs past the end, pcr_index 0xFFFFFFFF

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "qnl_wbcl_testing/log_writer.hpp"

using namespace qnl_wbcl_testing;

namespace {

constexpr std::uint32_t kCrtmVersion = 0x00000008, kSeparator = 0x00000004, kEventTag = 0x00000006,
                        kIpl = 0x0000000D, kDriverConfig = 0x80000001,
                        kBootApp = 0x80000003, kEfiAction = 0x80000007, kFirmwareBlob = 0x80000008,
                        kAuthority = 0x800000E0;

// EV_EVENT_TAG data: a TCG_PCClientTaggedEvent (tag id, size, data) holding one SIPA entry.
Bytes sipa_tag() {
  Bytes sipa;
  put32(sipa, 0x00050001);  // SIPAEVENT_... (a boot-time entry)
  put32(sipa, 8);
  put64(sipa, 0x01D9ABCDEF012345ull);
  Bytes tag;
  put32(tag, 0x00040000);  // SIPA event tag
  put32(tag, static_cast<std::uint32_t>(sipa.size()));
  tag.insert(tag.end(), sipa.begin(), sipa.end());
  return tag;
}

void elam_boot(LogWriter& w) {
  w.event(0, kCrtmVersion, utf16z(u"1.0"));
  w.event(7, kDriverConfig, efi_variable_data(kEfiGlobalGuidStored, u"SecureBoot", {0x01}));
  w.event(7, kDriverConfig, efi_variable_data(kEfiGlobalGuidStored, u"SetupMode", {0x01}));
  for (std::uint32_t pcr = 0; pcr <= 7; ++pcr) w.event(pcr, kSeparator, Bytes(4, 0));
  Bytes hash(32);
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xA0 + i);
  w.event(12, kEventTag,
          sipa_boundary(concat(sipa_loaded_module(u"\\Windows\\System32\\drivers\\WdBoot.sys", hash),
                               sipa_loaded_module(u"\\Windows\\System32\\drivers\\disk.sys"))));
  w.event(14, kEventTag, sipa_loaded_module(u"\\Windows\\System32\\drivers\\klelam.sys"));
}

void uefi_boot(LogWriter& w, bool bitlocker_unlock = true) {
  w.event(0, kCrtmVersion, utf16z(u"1.0"));
  Bytes blob;
  put64(blob, 0xFFD00000);
  put64(blob, 0x00300000);
  w.event(0, kFirmwareBlob, blob);
  w.event(7, kDriverConfig, efi_variable_data(kEfiGlobalGuidStored, u"SecureBoot", {0x01}));
  w.event(7, kDriverConfig, efi_variable_data(kEfiGlobalGuidStored, u"PK", Bytes(44, 0xA1)));
  w.event(7, kDriverConfig, efi_variable_data(kEfiGlobalGuidStored, u"KEK", Bytes(60, 0xA2)));
  w.event(7, kDriverConfig, efi_variable_data(kImageSecurityGuidStored, u"db", Bytes(76, 0xA3)));
  w.event(7, kDriverConfig, efi_variable_data(kImageSecurityGuidStored, u"dbx", Bytes(28, 0xA4)));
  for (std::uint32_t pcr = 0; pcr <= 7; ++pcr) w.event(pcr, kSeparator, Bytes(4, 0));
  w.event(7, kAuthority, efi_variable_data(kImageSecurityGuidStored, u"db", Bytes(40, 0xB1)));
  Bytes image;  // a UEFI_IMAGE_LOAD_EVENT: location, length, link-time address, device path length, path
  put64(image, 0x7A000000);
  put64(image, 0x00180000);
  put64(image, 0);
  put64(image, 4);
  image.insert(image.end(), {0x7F, 0xFF, 0x04, 0x00});  // the end of a device path
  w.event(4, kBootApp, image);
  w.event(5, kEfiAction, bytes_of("Exit Boot Services Invocation"));
  w.event(12, kEventTag, sipa_tag());
  if (bitlocker_unlock) w.event(11, kIpl, bytes_of("BitLocker Unlock"));
}

bool write(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: wbcl-gen OUTDIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  bool ok = true;
  {
    LogWriter w({{0x0004, 20}, {0x000B, 32}});
    uefi_boot(w);
    ok = ok && write(dir / "sha1-sha256.log", w.bytes());
  }
  {
    LogWriter w({{0x000B, 32}});
    uefi_boot(w);
    ok = ok && write(dir / "sha256-only.log", w.bytes());
  }
  {
    LogWriter w({{0x000B, 32}});
    uefi_boot(w, false);
    ok = ok && write(dir / "sha256-no-unlock.log", w.bytes());
  }
  {
    LogWriter w({{0x0004, 20}});
    uefi_boot(w);
    ok = ok && write(dir / "sha1-only.log", w.bytes());
  }
  for (int seg = 0; seg < 3; ++seg) {
    LogWriter w({{0x000B, 32}});
    if (seg == 0) {
      uefi_boot(w);
    } else {
      w.event(12, kEventTag, sipa_tag());
      w.event(11, kIpl, bytes_of("BitLocker Unlock"));
    }
    ok = ok && write(dir / ("boot-segment-" + std::to_string(seg) + ".log"), w.bytes());
  }
  {
    LogWriter w({{0x000B, 32}});
    elam_boot(w);
    ok = ok && write(dir / "elam-defender.log", w.bytes());
  }
  {
    LogWriter w({{0x000B, 32}});
    w.event(12, kEventTag, sipa_boundary(sipa_loaded_module(u"\\Windows\\System32\\Boot\\winresume.efi")));
    ok = ok && write(dir / "hibernate-resume.log", w.bytes());
  }
  // Damaged logs.
  std::filesystem::create_directories(dir / "hostile");
  auto hostile = [&](const char* name, const Bytes& b) { ok = ok && write(dir / "hostile" / name, b); };
  const LogWriter::Algorithms sha256{{0x000B, 32}};
  {
    Bytes inner = sipa_loaded_module(u"\\Windows\\System32\\drivers\\WdBoot.sys");
    constexpr std::uint32_t kDepth = 10000;
    Bytes nested;
    for (std::uint32_t i = 0; i < kDepth; ++i) {
      put32(nested, kSipaTrustBoundary);
      put32(nested, static_cast<std::uint32_t>(inner.size() + 8 * (kDepth - 1 - i)));
    }
    nested = concat(nested, inner);
    LogWriter w(sha256);
    w.event(12, kEventTag, nested);
    hostile("sipa-nesting-deep.log", w.bytes());
  }
  {
    LogWriter w(sha256);
    w.raw({0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0B, 0x00});
    hostile("digest-count-max.log", w.bytes());
  }
  {
    LogWriter w(sha256);
    w.raw({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x0B, 0x00});
    w.raw(Bytes(32, 0x11));
    w.raw({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    hostile("event-size-max.log", w.bytes());
  }
  {
    // vendor_info_size 255 with 4 bytes of vendor information: the Spec ID event's own size is
    // consistent, the record inside it is not.
    LogWriter w(sha256, true, Bytes{1, 2, 3, 4});
    Bytes b = w.bytes();
    b[32 + 28 + 4] = 0xFF;
    LogWriter rest(sha256, false);
    rest.event(0, 1, bytes_of("after"));
    b.insert(b.end(), rest.bytes().begin(), rest.bytes().end());
    hostile("vendor-info-past-end.log", b);
  }
  {
    LogWriter w(sha256);
    Bytes b = w.bytes();
    b[32 + 24] = b[32 + 25] = b[32 + 26] = b[32 + 27] = 0xFF;  // number_of_algorithms
    hostile("algorithms-max.log", b);
  }
  {
    LogWriter w({{0x0014, 32}}, false);
    w.event(0, 1, bytes_of("x"));
    hostile("unknown-algorithm-before-spec-id.log", w.bytes());
  }
  {
    Bytes b = LogWriter(sha256).bytes();
    b[28] = 0x00;
    b[29] = 0x10;  // event_data_size 4096 + ...: past the end of the log
    hostile("spec-id-past-end.log", b);
  }
  {
    LogWriter w(sha256);
    w.event(0xFFFFFFFF, 0x0000000D, bytes_of("far"));
    hostile("pcr-index-max.log", w.bytes());
  }
  if (!ok) {
    std::cerr << "wbcl-gen: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
