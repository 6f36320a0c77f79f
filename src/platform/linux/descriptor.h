#pragma once

// The one wrapper of an operating-system handle on Linux: a file descriptor
// that closes itself, so that no path out of a scope forgets one.

#include <cstddef>
#include <string_view>

namespace vorbaxen::platform {

// A file descriptor that closes itself.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int number) : number_(number) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();

  bool IsOpen() const { return number_ >= 0; }
  int Number() const { return number_; }
  void Close();
  // Gives up the descriptor without closing it; it is the caller's to close.
  int Release();

  // Reads exactly count bytes, going on after an interruption; false at the
  // end of the input or on an error.
  bool ReadExactly(char* buffer, std::size_t count) const;
  // Sends all of the bytes over a socket, raising no SIGPIPE; false when the
  // peer is gone.
  bool SendAll(std::string_view bytes) const;
  // One receive from a socket, retried after an interruption: the count of
  // bytes, 0 at the end, below 0 on an error.
  long ReceiveSome(char* buffer, std::size_t room) const;
  // Tells the peer of a socket that nothing more will be sent, while its
  // replies can still be received; false on an error.
  bool EndSending() const;

 private:
  int number_ = -1;
};

}  // namespace vorbaxen::platform
