#include <gtest/gtest.h>

#include "qnl_hostinfo/authenticode.hpp"
#include "qnl_hostinfo/binary_arch.hpp"
#include "qnl_hostinfo/wql_text.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_wire/record.hpp"

namespace {

using namespace qnl_hostinfo;
using Kind = pe::CpuArchitecture::Kind;

std::string text(const pe::CpuArchitecture& a) {
  std::string out = qnl_wire::to_json(a);
  return out + (binary_class_of(a) == pe::BinaryClass::Bit32 ? " bit32" : " bit64");
}

TEST(BinaryArchitecture, MachineCodeTables) {
  struct Case {
    pe::CpuArchitecture arch;
    std::string want;
  } cases[] = {
      {coff_machine_architecture(0x8664), R"("x86_64" bit64)"},
      {coff_machine_architecture(0xAA64), R"("aarch64" bit64)"},
      {coff_machine_architecture(0x14C), R"("x86" bit32)"},
      {coff_machine_architecture(0x1C0), R"("arm" bit32)"},
      {coff_machine_architecture(0x1C4), R"({"other":"pe-01c4"} bit64)"},
      {coff_machine_architecture(0), R"({"other":"pe-0000"} bit64)"},
      {elf_machine_architecture(62), R"("x86_64" bit64)"},
      {elf_machine_architecture(183), R"("aarch64" bit64)"},
      {elf_machine_architecture(3), R"("x86" bit32)"},
      {elf_machine_architecture(40), R"("arm" bit32)"},
      {elf_machine_architecture(243), R"("riscv64" bit64)"},
      {elf_machine_architecture(21), R"("powerpc64" bit64)"},
      {elf_machine_architecture(8), R"({"other":"elf-8"} bit64)"},
      {macho_cputype_architecture(0x1000007), R"("x86_64" bit64)"},
      {macho_cputype_architecture(0x100000C), R"("aarch64" bit64)"},
      {macho_cputype_architecture(7), R"("x86" bit32)"},
      {macho_cputype_architecture(12), R"("arm" bit32)"},
      {macho_cputype_architecture(0x01000012), R"({"other":"macho-01000012"} bit64)"},
      {pe::CpuArchitecture{Kind::Wasm32, {}}, R"("wasm32" bit32)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.arch), c.want);
}

TEST(WqlText, ApostrophesDoubledNothingElse) {
  EXPECT_EQ(escape_wql_string("O'Brien"), "O''Brien");
  EXPECT_EQ(escape_wql_string(""), "");
  EXPECT_EQ(escape_wql_string(R"(C:\a "b")"), R"(C:\a "b")");
  EXPECT_EQ(escape_wql_string("''"), "''''");
}

TEST(Authenticode, ResultCodeTable) {
  auto shown = [](std::int32_t code) -> std::string {
    auto a = authenticode_answer(code);
    if (auto* s = std::get_if<pe::SignatureStatus>(&a)) return qnl_wire::to_json(*s);
    return qnl_wire::to_json(std::get<pe::SignatureStatusDetail>(a));
  };
  auto code = [](std::uint32_t c) { return static_cast<std::int32_t>(c); };
  EXPECT_EQ(shown(0), R"("valid")");
  EXPECT_EQ(shown(code(0x80096010u)), R"("invalid")");
  EXPECT_EQ(shown(code(0x800B0109u)), R"("invalid")");
  EXPECT_EQ(shown(code(0x800B010Au)), R"("invalid")");
  EXPECT_EQ(shown(code(0x800B0100u)), R"("not_signed")");
  EXPECT_EQ(shown(code(0x800B0101u)), R"({"type":"Unknown","detail":{"message":"WinVerifyTrust failed: 0x800B0101"}})");
  EXPECT_EQ(shown(5), R"({"type":"Unknown","detail":{"message":"WinVerifyTrust failed: 0x00000005"}})");
  EXPECT_EQ(shown(-1), R"({"type":"Unknown","detail":{"message":"WinVerifyTrust failed: 0xFFFFFFFF"}})");
}

TEST(Authenticode, RecordShapesAndClock) {
  auto verdict = code_signature_of("C:\\a.exe", 1700000000, pe::SignatureStatus::NotSigned);
  EXPECT_EQ(qnl_wire::to_json(verdict),
            R"({"executable_path":"C:\\a.exe","status":"not_signed","signature_type":"authenticode",)"
            R"("verification_level":"best_effort","verified_at":1700000000})");
  auto unknown = code_signature_of("/x", 7, authenticode_answer(static_cast<std::int32_t>(0x800B0001u)));
  EXPECT_EQ(qnl_wire::to_json(unknown),
            R"({"executable_path":"/x","status":"unknown","verified_at":7,)"
            R"("status_detail":{"type":"Unknown","detail":{"message":"WinVerifyTrust failed: 0x800B0001"}}})");
  auto before = seconds_since_epoch(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "Platform error: System time error: second time provided was later than self");
  EXPECT_EQ(seconds_since_epoch(std::chrono::system_clock::time_point(std::chrono::milliseconds(1999))), 1u);
}

}  // namespace
