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

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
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
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  // Linux passes a destination's "port unreachable" on to connected UDP
  // sockets only.
  if (connect(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    RaiseFailure("connect", errno);
  }
  ssize_t sent = send(static_cast<int>(handle_), datagram.data(), datagram.size(), 0);
  if (sent < 0) RaiseFailure("send", errno);
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw RunFailure("send: sent " + std::to_string(sent) + " of " + std::to_string(datagram.size()) + " octets");
  }
}

bool UdpSocket::DeliveryRefused() {
  // SO_ERROR hands over the pending error and clears it, without touching
  // the socket's queue. Only a refusal means the datagram found nobody;
  // nothing else is pending on the loopback.
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    RaiseFailure("getsockopt(SO_ERROR)", errno);
  }
  return error == ECONNREFUSED;
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(descriptor) != 0) RaiseFailure("close(socket)", errno);
}

}  // namespace vorbaxen::platform
