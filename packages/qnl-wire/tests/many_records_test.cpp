// Fifty declared records in one translation unit: the compile-time cost of declaring records
// (this file is what the compile-time figure of the engine is measured on).
#include <gtest/gtest.h>

#include "qnl_wire/record.hpp"

namespace many {
struct R0 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R0&, const R0&) = default;
};
struct R1 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R1&, const R1&) = default;
};
struct R2 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R2&, const R2&) = default;
};
struct R3 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R3&, const R3&) = default;
};
struct R4 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R4&, const R4&) = default;
};
struct R5 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R5&, const R5&) = default;
};
struct R6 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R6&, const R6&) = default;
};
struct R7 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R7&, const R7&) = default;
};
struct R8 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R8&, const R8&) = default;
};
struct R9 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R9&, const R9&) = default;
};
struct R10 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R10&, const R10&) = default;
};
struct R11 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R11&, const R11&) = default;
};
struct R12 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R12&, const R12&) = default;
};
struct R13 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R13&, const R13&) = default;
};
struct R14 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R14&, const R14&) = default;
};
struct R15 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R15&, const R15&) = default;
};
struct R16 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R16&, const R16&) = default;
};
struct R17 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R17&, const R17&) = default;
};
struct R18 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R18&, const R18&) = default;
};
struct R19 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R19&, const R19&) = default;
};
struct R20 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R20&, const R20&) = default;
};
struct R21 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R21&, const R21&) = default;
};
struct R22 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R22&, const R22&) = default;
};
struct R23 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R23&, const R23&) = default;
};
struct R24 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R24&, const R24&) = default;
};
struct R25 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R25&, const R25&) = default;
};
struct R26 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R26&, const R26&) = default;
};
struct R27 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R27&, const R27&) = default;
};
struct R28 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R28&, const R28&) = default;
};
struct R29 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R29&, const R29&) = default;
};
struct R30 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R30&, const R30&) = default;
};
struct R31 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R31&, const R31&) = default;
};
struct R32 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R32&, const R32&) = default;
};
struct R33 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R33&, const R33&) = default;
};
struct R34 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R34&, const R34&) = default;
};
struct R35 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R35&, const R35&) = default;
};
struct R36 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R36&, const R36&) = default;
};
struct R37 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R37&, const R37&) = default;
};
struct R38 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R38&, const R38&) = default;
};
struct R39 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R39&, const R39&) = default;
};
struct R40 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R40&, const R40&) = default;
};
struct R41 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R41&, const R41&) = default;
};
struct R42 {
  std::optional<std::string> f0{};
  bool f1{};
  std::vector<std::string> f2{};
  std::int64_t f3{};
  double f4{};
  std::optional<std::uint64_t> f5{};
  friend bool operator==(const R42&, const R42&) = default;
};
struct R43 {
  bool f0{};
  std::vector<std::string> f1{};
  std::int64_t f2{};
  double f3{};
  std::optional<std::uint64_t> f4{};
  std::string f5{};
  std::uint32_t f6{};
  friend bool operator==(const R43&, const R43&) = default;
};
struct R44 {
  std::vector<std::string> f0{};
  std::int64_t f1{};
  double f2{};
  std::optional<std::uint64_t> f3{};
  friend bool operator==(const R44&, const R44&) = default;
};
struct R45 {
  std::int64_t f0{};
  double f1{};
  std::optional<std::uint64_t> f2{};
  std::string f3{};
  std::uint32_t f4{};
  friend bool operator==(const R45&, const R45&) = default;
};
struct R46 {
  double f0{};
  std::optional<std::uint64_t> f1{};
  std::string f2{};
  std::uint32_t f3{};
  std::optional<std::string> f4{};
  bool f5{};
  friend bool operator==(const R46&, const R46&) = default;
};
struct R47 {
  std::optional<std::uint64_t> f0{};
  std::string f1{};
  std::uint32_t f2{};
  std::optional<std::string> f3{};
  bool f4{};
  std::vector<std::string> f5{};
  std::int64_t f6{};
  friend bool operator==(const R47&, const R47&) = default;
};
struct R48 {
  std::string f0{};
  std::uint32_t f1{};
  std::optional<std::string> f2{};
  bool f3{};
  friend bool operator==(const R48&, const R48&) = default;
};
struct R49 {
  std::uint32_t f0{};
  std::optional<std::string> f1{};
  bool f2{};
  std::vector<std::string> f3{};
  std::int64_t f4{};
  friend bool operator==(const R49&, const R49&) = default;
};
}  // namespace many

template <>
inline constexpr auto qnl_wire::schema<many::R0> = qnl_wire::record<many::R0>(
    "R0", qnl_wire::field<&many::R0::f0>("f0"),
    qnl_wire::field<&many::R0::f1>("f1"),
    qnl_wire::field<&many::R0::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R0::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R1> = qnl_wire::record<many::R1>(
    "R1", qnl_wire::field<&many::R1::f0>("f0"),
    qnl_wire::field<&many::R1::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R1::f2>("f2"),
    qnl_wire::field<&many::R1::f3>("f3"),
    qnl_wire::field<&many::R1::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R2> = qnl_wire::record<many::R2>(
    "R2", qnl_wire::field<&many::R2::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R2::f1>("f1"),
    qnl_wire::field<&many::R2::f2>("f2"),
    qnl_wire::field<&many::R2::f3>("f3"),
    qnl_wire::field<&many::R2::f4>("f4"),
    qnl_wire::field<&many::R2::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R3> = qnl_wire::record<many::R3>(
    "R3", qnl_wire::field<&many::R3::f0>("f0"),
    qnl_wire::field<&many::R3::f1>("f1"),
    qnl_wire::field<&many::R3::f2>("f2"),
    qnl_wire::field<&many::R3::f3>("f3"),
    qnl_wire::field<&many::R3::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R3::f5>("f5"),
    qnl_wire::field<&many::R3::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R4> = qnl_wire::record<many::R4>(
    "R4", qnl_wire::field<&many::R4::f0>("f0"),
    qnl_wire::field<&many::R4::f1>("f1"),
    qnl_wire::field<&many::R4::f2>("f2"),
    qnl_wire::field<&many::R4::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R5> = qnl_wire::record<many::R5>(
    "R5", qnl_wire::field<&many::R5::f0>("f0"),
    qnl_wire::field<&many::R5::f1>("f1"),
    qnl_wire::field<&many::R5::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R5::f3>("f3"),
    qnl_wire::field<&many::R5::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R6> = qnl_wire::record<many::R6>(
    "R6", qnl_wire::field<&many::R6::f0>("f0"),
    qnl_wire::field<&many::R6::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R6::f2>("f2"),
    qnl_wire::field<&many::R6::f3>("f3"),
    qnl_wire::field<&many::R6::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R6::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R7> = qnl_wire::record<many::R7>(
    "R7", qnl_wire::field<&many::R7::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R7::f1>("f1"),
    qnl_wire::field<&many::R7::f2>("f2"),
    qnl_wire::field<&many::R7::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R7::f4>("f4"),
    qnl_wire::field<&many::R7::f5>("f5"),
    qnl_wire::field<&many::R7::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R8> = qnl_wire::record<many::R8>(
    "R8", qnl_wire::field<&many::R8::f0>("f0"),
    qnl_wire::field<&many::R8::f1>("f1"),
    qnl_wire::field<&many::R8::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R8::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R9> = qnl_wire::record<many::R9>(
    "R9", qnl_wire::field<&many::R9::f0>("f0"),
    qnl_wire::field<&many::R9::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R9::f2>("f2"),
    qnl_wire::field<&many::R9::f3>("f3"),
    qnl_wire::field<&many::R9::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R10> = qnl_wire::record<many::R10>(
    "R10", qnl_wire::field<&many::R10::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R10::f1>("f1"),
    qnl_wire::field<&many::R10::f2>("f2"),
    qnl_wire::field<&many::R10::f3>("f3"),
    qnl_wire::field<&many::R10::f4>("f4"),
    qnl_wire::field<&many::R10::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R11> = qnl_wire::record<many::R11>(
    "R11", qnl_wire::field<&many::R11::f0>("f0"),
    qnl_wire::field<&many::R11::f1>("f1"),
    qnl_wire::field<&many::R11::f2>("f2"),
    qnl_wire::field<&many::R11::f3>("f3"),
    qnl_wire::field<&many::R11::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R11::f5>("f5"),
    qnl_wire::field<&many::R11::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R12> = qnl_wire::record<many::R12>(
    "R12", qnl_wire::field<&many::R12::f0>("f0"),
    qnl_wire::field<&many::R12::f1>("f1"),
    qnl_wire::field<&many::R12::f2>("f2"),
    qnl_wire::field<&many::R12::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R13> = qnl_wire::record<many::R13>(
    "R13", qnl_wire::field<&many::R13::f0>("f0"),
    qnl_wire::field<&many::R13::f1>("f1"),
    qnl_wire::field<&many::R13::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R13::f3>("f3"),
    qnl_wire::field<&many::R13::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R14> = qnl_wire::record<many::R14>(
    "R14", qnl_wire::field<&many::R14::f0>("f0"),
    qnl_wire::field<&many::R14::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R14::f2>("f2"),
    qnl_wire::field<&many::R14::f3>("f3"),
    qnl_wire::field<&many::R14::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R14::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R15> = qnl_wire::record<many::R15>(
    "R15", qnl_wire::field<&many::R15::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R15::f1>("f1"),
    qnl_wire::field<&many::R15::f2>("f2"),
    qnl_wire::field<&many::R15::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R15::f4>("f4"),
    qnl_wire::field<&many::R15::f5>("f5"),
    qnl_wire::field<&many::R15::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R16> = qnl_wire::record<many::R16>(
    "R16", qnl_wire::field<&many::R16::f0>("f0"),
    qnl_wire::field<&many::R16::f1>("f1"),
    qnl_wire::field<&many::R16::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R16::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R17> = qnl_wire::record<many::R17>(
    "R17", qnl_wire::field<&many::R17::f0>("f0"),
    qnl_wire::field<&many::R17::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R17::f2>("f2"),
    qnl_wire::field<&many::R17::f3>("f3"),
    qnl_wire::field<&many::R17::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R18> = qnl_wire::record<many::R18>(
    "R18", qnl_wire::field<&many::R18::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R18::f1>("f1"),
    qnl_wire::field<&many::R18::f2>("f2"),
    qnl_wire::field<&many::R18::f3>("f3"),
    qnl_wire::field<&many::R18::f4>("f4"),
    qnl_wire::field<&many::R18::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R19> = qnl_wire::record<many::R19>(
    "R19", qnl_wire::field<&many::R19::f0>("f0"),
    qnl_wire::field<&many::R19::f1>("f1"),
    qnl_wire::field<&many::R19::f2>("f2"),
    qnl_wire::field<&many::R19::f3>("f3"),
    qnl_wire::field<&many::R19::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R19::f5>("f5"),
    qnl_wire::field<&many::R19::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R20> = qnl_wire::record<many::R20>(
    "R20", qnl_wire::field<&many::R20::f0>("f0"),
    qnl_wire::field<&many::R20::f1>("f1"),
    qnl_wire::field<&many::R20::f2>("f2"),
    qnl_wire::field<&many::R20::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R21> = qnl_wire::record<many::R21>(
    "R21", qnl_wire::field<&many::R21::f0>("f0"),
    qnl_wire::field<&many::R21::f1>("f1"),
    qnl_wire::field<&many::R21::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R21::f3>("f3"),
    qnl_wire::field<&many::R21::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R22> = qnl_wire::record<many::R22>(
    "R22", qnl_wire::field<&many::R22::f0>("f0"),
    qnl_wire::field<&many::R22::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R22::f2>("f2"),
    qnl_wire::field<&many::R22::f3>("f3"),
    qnl_wire::field<&many::R22::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R22::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R23> = qnl_wire::record<many::R23>(
    "R23", qnl_wire::field<&many::R23::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R23::f1>("f1"),
    qnl_wire::field<&many::R23::f2>("f2"),
    qnl_wire::field<&many::R23::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R23::f4>("f4"),
    qnl_wire::field<&many::R23::f5>("f5"),
    qnl_wire::field<&many::R23::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R24> = qnl_wire::record<many::R24>(
    "R24", qnl_wire::field<&many::R24::f0>("f0"),
    qnl_wire::field<&many::R24::f1>("f1"),
    qnl_wire::field<&many::R24::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R24::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R25> = qnl_wire::record<many::R25>(
    "R25", qnl_wire::field<&many::R25::f0>("f0"),
    qnl_wire::field<&many::R25::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R25::f2>("f2"),
    qnl_wire::field<&many::R25::f3>("f3"),
    qnl_wire::field<&many::R25::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R26> = qnl_wire::record<many::R26>(
    "R26", qnl_wire::field<&many::R26::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R26::f1>("f1"),
    qnl_wire::field<&many::R26::f2>("f2"),
    qnl_wire::field<&many::R26::f3>("f3"),
    qnl_wire::field<&many::R26::f4>("f4"),
    qnl_wire::field<&many::R26::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R27> = qnl_wire::record<many::R27>(
    "R27", qnl_wire::field<&many::R27::f0>("f0"),
    qnl_wire::field<&many::R27::f1>("f1"),
    qnl_wire::field<&many::R27::f2>("f2"),
    qnl_wire::field<&many::R27::f3>("f3"),
    qnl_wire::field<&many::R27::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R27::f5>("f5"),
    qnl_wire::field<&many::R27::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R28> = qnl_wire::record<many::R28>(
    "R28", qnl_wire::field<&many::R28::f0>("f0"),
    qnl_wire::field<&many::R28::f1>("f1"),
    qnl_wire::field<&many::R28::f2>("f2"),
    qnl_wire::field<&many::R28::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R29> = qnl_wire::record<many::R29>(
    "R29", qnl_wire::field<&many::R29::f0>("f0"),
    qnl_wire::field<&many::R29::f1>("f1"),
    qnl_wire::field<&many::R29::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R29::f3>("f3"),
    qnl_wire::field<&many::R29::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R30> = qnl_wire::record<many::R30>(
    "R30", qnl_wire::field<&many::R30::f0>("f0"),
    qnl_wire::field<&many::R30::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R30::f2>("f2"),
    qnl_wire::field<&many::R30::f3>("f3"),
    qnl_wire::field<&many::R30::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R30::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R31> = qnl_wire::record<many::R31>(
    "R31", qnl_wire::field<&many::R31::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R31::f1>("f1"),
    qnl_wire::field<&many::R31::f2>("f2"),
    qnl_wire::field<&many::R31::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R31::f4>("f4"),
    qnl_wire::field<&many::R31::f5>("f5"),
    qnl_wire::field<&many::R31::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R32> = qnl_wire::record<many::R32>(
    "R32", qnl_wire::field<&many::R32::f0>("f0"),
    qnl_wire::field<&many::R32::f1>("f1"),
    qnl_wire::field<&many::R32::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R32::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R33> = qnl_wire::record<many::R33>(
    "R33", qnl_wire::field<&many::R33::f0>("f0"),
    qnl_wire::field<&many::R33::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R33::f2>("f2"),
    qnl_wire::field<&many::R33::f3>("f3"),
    qnl_wire::field<&many::R33::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R34> = qnl_wire::record<many::R34>(
    "R34", qnl_wire::field<&many::R34::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R34::f1>("f1"),
    qnl_wire::field<&many::R34::f2>("f2"),
    qnl_wire::field<&many::R34::f3>("f3"),
    qnl_wire::field<&many::R34::f4>("f4"),
    qnl_wire::field<&many::R34::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R35> = qnl_wire::record<many::R35>(
    "R35", qnl_wire::field<&many::R35::f0>("f0"),
    qnl_wire::field<&many::R35::f1>("f1"),
    qnl_wire::field<&many::R35::f2>("f2"),
    qnl_wire::field<&many::R35::f3>("f3"),
    qnl_wire::field<&many::R35::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R35::f5>("f5"),
    qnl_wire::field<&many::R35::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R36> = qnl_wire::record<many::R36>(
    "R36", qnl_wire::field<&many::R36::f0>("f0"),
    qnl_wire::field<&many::R36::f1>("f1"),
    qnl_wire::field<&many::R36::f2>("f2"),
    qnl_wire::field<&many::R36::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R37> = qnl_wire::record<many::R37>(
    "R37", qnl_wire::field<&many::R37::f0>("f0"),
    qnl_wire::field<&many::R37::f1>("f1"),
    qnl_wire::field<&many::R37::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R37::f3>("f3"),
    qnl_wire::field<&many::R37::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R38> = qnl_wire::record<many::R38>(
    "R38", qnl_wire::field<&many::R38::f0>("f0"),
    qnl_wire::field<&many::R38::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R38::f2>("f2"),
    qnl_wire::field<&many::R38::f3>("f3"),
    qnl_wire::field<&many::R38::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R38::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R39> = qnl_wire::record<many::R39>(
    "R39", qnl_wire::field<&many::R39::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R39::f1>("f1"),
    qnl_wire::field<&many::R39::f2>("f2"),
    qnl_wire::field<&many::R39::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R39::f4>("f4"),
    qnl_wire::field<&many::R39::f5>("f5"),
    qnl_wire::field<&many::R39::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R40> = qnl_wire::record<many::R40>(
    "R40", qnl_wire::field<&many::R40::f0>("f0"),
    qnl_wire::field<&many::R40::f1>("f1"),
    qnl_wire::field<&many::R40::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R40::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R41> = qnl_wire::record<many::R41>(
    "R41", qnl_wire::field<&many::R41::f0>("f0"),
    qnl_wire::field<&many::R41::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R41::f2>("f2"),
    qnl_wire::field<&many::R41::f3>("f3"),
    qnl_wire::field<&many::R41::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R42> = qnl_wire::record<many::R42>(
    "R42", qnl_wire::field<&many::R42::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R42::f1>("f1"),
    qnl_wire::field<&many::R42::f2>("f2"),
    qnl_wire::field<&many::R42::f3>("f3"),
    qnl_wire::field<&many::R42::f4>("f4"),
    qnl_wire::field<&many::R42::f5>("f5").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R43> = qnl_wire::record<many::R43>(
    "R43", qnl_wire::field<&many::R43::f0>("f0"),
    qnl_wire::field<&many::R43::f1>("f1"),
    qnl_wire::field<&many::R43::f2>("f2"),
    qnl_wire::field<&many::R43::f3>("f3"),
    qnl_wire::field<&many::R43::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R43::f5>("f5"),
    qnl_wire::field<&many::R43::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R44> = qnl_wire::record<many::R44>(
    "R44", qnl_wire::field<&many::R44::f0>("f0"),
    qnl_wire::field<&many::R44::f1>("f1"),
    qnl_wire::field<&many::R44::f2>("f2"),
    qnl_wire::field<&many::R44::f3>("f3").omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<many::R45> = qnl_wire::record<many::R45>(
    "R45", qnl_wire::field<&many::R45::f0>("f0"),
    qnl_wire::field<&many::R45::f1>("f1"),
    qnl_wire::field<&many::R45::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R45::f3>("f3"),
    qnl_wire::field<&many::R45::f4>("f4"));
template <>
inline constexpr auto qnl_wire::schema<many::R46> = qnl_wire::record<many::R46>(
    "R46", qnl_wire::field<&many::R46::f0>("f0"),
    qnl_wire::field<&many::R46::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R46::f2>("f2"),
    qnl_wire::field<&many::R46::f3>("f3"),
    qnl_wire::field<&many::R46::f4>("f4").omit_if_absent(),
    qnl_wire::field<&many::R46::f5>("f5"));
template <>
inline constexpr auto qnl_wire::schema<many::R47> = qnl_wire::record<many::R47>(
    "R47", qnl_wire::field<&many::R47::f0>("f0").omit_if_absent(),
    qnl_wire::field<&many::R47::f1>("f1"),
    qnl_wire::field<&many::R47::f2>("f2"),
    qnl_wire::field<&many::R47::f3>("f3").omit_if_absent(),
    qnl_wire::field<&many::R47::f4>("f4"),
    qnl_wire::field<&many::R47::f5>("f5"),
    qnl_wire::field<&many::R47::f6>("f6"));
template <>
inline constexpr auto qnl_wire::schema<many::R48> = qnl_wire::record<many::R48>(
    "R48", qnl_wire::field<&many::R48::f0>("f0"),
    qnl_wire::field<&many::R48::f1>("f1"),
    qnl_wire::field<&many::R48::f2>("f2").omit_if_absent(),
    qnl_wire::field<&many::R48::f3>("f3"));
template <>
inline constexpr auto qnl_wire::schema<many::R49> = qnl_wire::record<many::R49>(
    "R49", qnl_wire::field<&many::R49::f0>("f0"),
    qnl_wire::field<&many::R49::f1>("f1").omit_if_absent(),
    qnl_wire::field<&many::R49::f2>("f2"),
    qnl_wire::field<&many::R49::f3>("f3"),
    qnl_wire::field<&many::R49::f4>("f4"));

namespace {

template <class T>
void round_trip(const T& v) {
  auto text = qnl_wire::to_json(v);
  auto s = qnl_wire::from_json<T>(text);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, v);
  auto c = qnl_wire::from_content<T>(*qnl_wire::parse_content(text));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, v);
}

TEST(ManyRecords, EachRoundTrips) {
  round_trip(many::R0{"v", 7, "o", true});
  round_trip(many::R1{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R2{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R3{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R4{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R5{-3, 1.5, 9, "v", 7});
  round_trip(many::R6{1.5, 9, "v", 7, "o", true});
  round_trip(many::R7{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R8{"v", 7, "o", true});
  round_trip(many::R9{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R10{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R11{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R12{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R13{-3, 1.5, 9, "v", 7});
  round_trip(many::R14{1.5, 9, "v", 7, "o", true});
  round_trip(many::R15{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R16{"v", 7, "o", true});
  round_trip(many::R17{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R18{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R19{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R20{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R21{-3, 1.5, 9, "v", 7});
  round_trip(many::R22{1.5, 9, "v", 7, "o", true});
  round_trip(many::R23{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R24{"v", 7, "o", true});
  round_trip(many::R25{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R26{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R27{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R28{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R29{-3, 1.5, 9, "v", 7});
  round_trip(many::R30{1.5, 9, "v", 7, "o", true});
  round_trip(many::R31{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R32{"v", 7, "o", true});
  round_trip(many::R33{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R34{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R35{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R36{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R37{-3, 1.5, 9, "v", 7});
  round_trip(many::R38{1.5, 9, "v", 7, "o", true});
  round_trip(many::R39{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R40{"v", 7, "o", true});
  round_trip(many::R41{7, "o", true, {"a", "b"}, -3});
  round_trip(many::R42{"o", true, {"a", "b"}, -3, 1.5, 9});
  round_trip(many::R43{true, {"a", "b"}, -3, 1.5, 9, "v", 7});
  round_trip(many::R44{{"a", "b"}, -3, 1.5, 9});
  round_trip(many::R45{-3, 1.5, 9, "v", 7});
  round_trip(many::R46{1.5, 9, "v", 7, "o", true});
  round_trip(many::R47{9, "v", 7, "o", true, {"a", "b"}, -3});
  round_trip(many::R48{"v", 7, "o", true});
  round_trip(many::R49{7, "o", true, {"a", "b"}, -3});
}

}  // namespace
