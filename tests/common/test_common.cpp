/*
 * Moves whole files in and out byte for byte for the tests, each path going through FilePath, and
 * renders bytes as hex.
 */
#include "common/test_common.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorbaxen::testing {

std::filesystem::path FilePath(const std::string& path) {
  // The char8_t type marks the bytes as UTF-8; Windows would read a plain std::string in its code
  // page.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string ReadFile(const std::string& path) {
  // Text mode on Windows would turn "\r\n" into "\n".
  std::ifstream in(FilePath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // Catches a failed open too, since the stream then stays failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

const char* const kLostTrapLog =
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Error when sending the Trap\r\n)"
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d nothing received the trap on 127\.0\.0\.1:162 )"
    R"(\(connection refused\): it was lost\r\n\r\n)";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  // Two digits and the terminating null take three.
  char octet[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(octet, sizeof octet, "%02x", byte);
    if (!text.empty()) text += ' ';
    text += octet;
  }
  return text;
}

}  // namespace vorbaxen::testing
