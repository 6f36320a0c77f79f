// The UDP socket of the platform contract on Linux.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/run_failure.h"
#include "platform/linux/linux_support.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

// Taking the handle leaves kNoHandle in the source, so just one object closes the descriptor.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-move would close the socket and then keep its dead number as an open
  // handle.
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  // A failed close goes unreported here, since a destructor must not throw; Close raises it.
  if (IsOpen()) ::close(static_cast<int>(handle_));
}

UdpSocket UdpSocket::Open() {
  int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) RaiseFailure("socket", errno);
  return UdpSocket(descriptor);
}

void UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  // Both fields go in network byte order: port 162 (0x00A2) is stored as the bytes 00 A2.
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  ssize_t sent = sendto(static_cast<int>(handle_), datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  if (sent < 0) RaiseFailure("sendto", errno);
  // The rest is not sent on, as it would arrive as a separate datagram.
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw RunFailure("sendto: sent " + std::to_string(sent) + " of " + std::to_string(datagram.size()) + " octets");
  }
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  // The handle is given up before the close, so that when a failure raises, the destructor does
  // not close the same number again.
  int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(descriptor) != 0) RaiseFailure("close(socket)", errno);
}

}  // namespace vorbaxen::platform
