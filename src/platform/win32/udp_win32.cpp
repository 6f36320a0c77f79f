// The UDP socket of the platform contract on Windows, through Winsock. This
// file must contain only Win32 code; nothing outside src/platform may depend
// on what is done here.

#include "platform/win32/platform_win32.h"

// After the wrapper, so that Winsock's own include of <windows.h> gets its
// settings; the lean <windows.h> does not pull in the old winsock.h.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/platform.h"

namespace vorbaxen::platform {

using win32::RaiseFailure;

namespace {

// Winsock is started once for the process and never cleaned up: the end of
// the process releases it.
void EnsureWinsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    int error = WSAStartup(MAKEWORD(2, 2), &data);
    if (error != 0) RaiseFailure("WSAStartup", static_cast<DWORD>(error));
    return true;
  }();
  (void)started;
}

SOCKET AsSocket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) closesocket(AsSocket(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (IsOpen()) closesocket(AsSocket(handle_));
}

UdpSocket UdpSocket::Open() {
  EnsureWinsockStarted();
  SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) RaiseFailure("socket", static_cast<DWORD>(WSAGetLastError()));
  return UdpSocket(static_cast<std::intptr_t>(handle));
}

void UdpSocket::SendTo(std::uint32_t address, std::uint16_t port, std::span<const std::uint8_t> datagram) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(port);
  destination.sin_addr.s_addr = htonl(address);
  // Connected, the socket hears only from the destination, so whatever the
  // system reports on it concerns the datagram sent there.
  if (connect(AsSocket(handle_), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    RaiseFailure("connect", static_cast<DWORD>(WSAGetLastError()));
  }
  int sent =
      send(AsSocket(handle_), reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  if (sent == SOCKET_ERROR) RaiseFailure("send", static_cast<DWORD>(WSAGetLastError()));
  if (static_cast<std::size_t>(sent) != datagram.size()) {
    throw RunFailure("send: sent " + std::to_string(sent) + " of " + std::to_string(datagram.size()) + " octets");
  }
}

bool UdpSocket::DeliveryRefused() {
  // The socket's pending error comes first: that is where wine hands on the
  // refusal its host's socket got. Looking at the socket's readiness first
  // would let wine's server take it unseen.
  int error = 0;
  int size = sizeof error;
  if (getsockopt(AsSocket(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    RaiseFailure("getsockopt(SO_ERROR)", static_cast<DWORD>(WSAGetLastError()));
  }
  if (error == WSAECONNREFUSED || error == WSAECONNRESET) return true;
  // Windows itself reports a "port unreachable" as the failure of the next
  // receive, and only a socket that is readable has one pending: the look at
  // it waits for nothing.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(AsSocket(handle_), &readable);
  timeval no_wait{};
  int ready = select(0, &readable, nullptr, nullptr, &no_wait);
  if (ready == SOCKET_ERROR) RaiseFailure("select", static_cast<DWORD>(WSAGetLastError()));
  if (ready == 0) return false;
  char octet = 0;
  if (recv(AsSocket(handle_), &octet, 1, 0) != SOCKET_ERROR) return false;
  return WSAGetLastError() == WSAECONNRESET;
}

void UdpSocket::Close() {
  if (!IsOpen()) return;
  SOCKET handle = AsSocket(std::exchange(handle_, kNoHandle));
  if (closesocket(handle) != 0) RaiseFailure("closesocket", static_cast<DWORD>(WSAGetLastError()));
}

namespace {

// The system's table of UDP listeners of one address family, as
// GetExtendedUdpTable fills it: asked for its size first, and again while it
// grows between the two calls. Nothing, with the error, when it cannot be had.
std::optional<std::vector<std::uint8_t>> UdpListenerTable(ULONG family, DWORD& error) {
  std::vector<std::uint8_t> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    error = GetExtendedUdpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family, UDP_TABLE_BASIC, 0);
    if (error == NO_ERROR) return table;
    if (error != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    table.resize(size);
  }
  return std::nullopt;
}

}  // namespace

// The listeners' table holds only the local address and port of each
// socket: a socket connected to one peer shows as bound all the same, which
// the Linux table tells apart.
UdpPortFinding FindUdpPortBinding(std::uint16_t port) {
  UdpPortFinding finding{UdpPortBinding::Nothing, ""};
  const DWORD wanted_port = htons(port);
  DWORD error = 0;
  std::optional<std::vector<std::uint8_t>> table4 = UdpListenerTable(AF_INET, error);
  if (!table4) return {UdpPortBinding::Unknown, "GetExtendedUdpTable AF_INET: " + win32::SystemMessage(error)};
  const auto* rows4 = reinterpret_cast<const MIB_UDPTABLE*>(table4->data());
  for (DWORD i = 0; i < rows4->dwNumEntries; ++i) {
    const MIB_UDPROW& row = rows4->table[i];
    if ((row.dwLocalPort & 0xFFFFu) != wanted_port) continue;
    if (row.dwLocalAddr == htonl(INADDR_ANY)) return {UdpPortBinding::EveryAddress, ""};
    if (row.dwLocalAddr == htonl(INADDR_LOOPBACK)) finding.Binding = UdpPortBinding::Loopback;
  }
  // A system without IPv6 has no such table, and no IPv6 socket either.
  std::optional<std::vector<std::uint8_t>> table6 = UdpListenerTable(AF_INET6, error);
  if (!table6) {
    if (error == ERROR_NOT_SUPPORTED) return finding;
    return {UdpPortBinding::Unknown, "GetExtendedUdpTable AF_INET6: " + win32::SystemMessage(error)};
  }
  static const std::uint8_t kAny6[16] = {};
  static const std::uint8_t kLoopbackMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const auto* rows6 = reinterpret_cast<const MIB_UDP6TABLE*>(table6->data());
  for (DWORD i = 0; i < rows6->dwNumEntries; ++i) {
    const MIB_UDP6ROW& row = rows6->table[i];
    if ((row.dwLocalPort & 0xFFFFu) != wanted_port) continue;
    if (std::memcmp(&row.dwLocalAddr, kAny6, sizeof kAny6) == 0) return {UdpPortBinding::EveryAddress, ""};
    if (std::memcmp(&row.dwLocalAddr, kLoopbackMapped, sizeof kLoopbackMapped) == 0) {
      finding.Binding = UdpPortBinding::Loopback;
    }
  }
  return finding;
}

}  // namespace vorbaxen::platform
