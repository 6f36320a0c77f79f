/*
 * Moves sole ownership of a descriptor number between objects and repeats read, send and recv
 * after interruptions or partial transfers. The number -1 marks an object that owns nothing, so a
 * moved-from, released or closed object closes nothing later.
 */
#include "platform/linux/descriptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorbaxen::platform {

Descriptor::Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if its number were simply overwritten; the test above
    // keeps a self-move from closing it.
    Close();
    number_ = std::exchange(other.number_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() { Close(); }

int Descriptor::Release() { return std::exchange(number_, -1); }

void Descriptor::Close() {
  if (number_ >= 0) close(number_);
  number_ = -1;
}

bool Descriptor::ReadExactly(char* buffer, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = read(number_, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    // Bytes already read stay in buffer on failure: with count 8 and input ending after 5, this
    // returns false with those 5 stored.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool Descriptor::SendAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t written = send(number_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

long Descriptor::ReceiveSome(char* buffer, std::size_t room) const {
  for (;;) {
    ssize_t got = recv(number_, buffer, room, 0);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

bool Descriptor::EndSending() const { return shutdown(number_, SHUT_WR) == 0; }

}  // namespace vorbaxen::platform
