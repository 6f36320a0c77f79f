#include "platform/linux/reader_process.h"

#include <cstring>

namespace vorbaxen::platform {

// In the GNU C library stderr is an ordinary variable that a program may
// set; code that prints with fprintf(stderr, ...) reads it at each call. The
// buffer stream needs no system call, so this works in the confined reader.
StandardErrorCapture::StandardErrorCapture(std::size_t limit) : buffer_(limit + 1, '\0') {
  buffer_stream_ = fmemopen(buffer_.data(), buffer_.size(), "w");
  if (buffer_stream_ == nullptr) return;  // then stderr stays as it was, and the words go there
  std::setvbuf(buffer_stream_, nullptr, _IONBF, 0);
  saved_ = stderr;
  stderr = buffer_stream_;
}

StandardErrorCapture::~StandardErrorCapture() {
  if (buffer_stream_ == nullptr) return;
  stderr = saved_;
  std::fclose(buffer_stream_);
}

std::string StandardErrorCapture::Text() {
  if (buffer_stream_ == nullptr) return std::string();
  std::fflush(buffer_stream_);
  return std::string(buffer_.data(), strnlen(buffer_.data(), buffer_.size()));
}

}  // namespace vorbaxen::platform
