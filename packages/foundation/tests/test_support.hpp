#pragma once
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/der.hpp"

inline foundation::Bytes read_test_file(const std::string& name) {
  std::ifstream in(std::string(TARNU_TEST_DATA) + "/" + name, std::ios::binary);
  return foundation::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline foundation::Bytes from_hex(std::string_view hex) {
  foundation::Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nib(hex[i]) << 4 | nib(hex[i + 1])));
  return out;
}
