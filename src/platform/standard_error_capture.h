#pragma once

// The C library's standard error stream, taken over for a while (POSIX only).
// A library that reports only by printing (libmdb) can then be asked whether
// it said anything during one call, without its words reaching descriptor 2.

#include <cstddef>
#include <cstdio>
#include <string>

namespace vorbaxen::platform {

class StandardErrorCapture {
 public:
  // Points stderr at a buffer of the given size; what does not fit is lost.
  explicit StandardErrorCapture(std::size_t limit = 4096);
  // Gives stderr back.
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was printed to stderr so far.
  std::string Text();

 private:
  std::FILE* saved_ = nullptr;
  std::FILE* buffer_stream_ = nullptr;
  std::string buffer_;
};

}  // namespace vorbaxen::platform
