// The UDP socket of the platform contract on Linux.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_failure.h"
#include "platform/linux/descriptor.h"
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
  // The handle is given up before the close, so that when a failure raises, the destructor does
  // not close the same number again.
  int descriptor = static_cast<int>(std::exchange(handle_, kNoHandle));
  if (::close(descriptor) != 0) RaiseFailure("close(socket)", errno);
}

namespace {

// The whole of a file of /proc, read in one piece after another: its size
// is not known before.
std::optional<std::string> ReadProcFile(const char* path, int& error_number) {
  Descriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    error_number = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(file.Number(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_number = errno;
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The address octets of a socket's line, as the kernel prints them: 32-bit
// words in hexadecimal, each the word's value in the machine's own byte
// order, so that its octets in memory are the address's octets in order.
std::optional<std::vector<std::uint8_t>> AddressOctets(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> octets;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t word = 0;
    for (char digit : hex.substr(at, 8)) {
      int value = digit >= '0' && digit <= '9' ? digit - '0' : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10 : -1;
      if (value < 0) return std::nullopt;
      word = (word << 4) | static_cast<std::uint32_t>(value);
    }
    std::uint8_t in_memory[4];
    std::memcpy(in_memory, &word, sizeof word);
    octets.insert(octets.end(), in_memory, in_memory + 4);
  }
  return octets;
}

// The binding of one line of /proc/net/udp or udp6 to the port, given as the
// kernel prints it (four capital hexadecimal digits): Nothing for another
// port, for a connected socket (which takes its peer's datagrams alone) and
// for an address that a datagram to 127.0.0.1 does not reach.
UdpPortBinding LineBinding(std::string_view line, std::string_view port_hex) {
  // "  sl  local_address rem_address   st ..."; the heading line has no colon
  // in its second field.
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; fields.size() < 4;) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  if (fields.size() < 4) return UdpPortBinding::Nothing;
  std::string_view local = fields[1];
  std::size_t colon = local.find(':');
  if (colon == std::string_view::npos || local.substr(colon + 1) != port_hex) return UdpPortBinding::Nothing;
  // The state of a UDP socket that is not connected, in the kernel's
  // numbering of states.
  constexpr std::string_view kUnconnected = "07";
  if (fields[3] != kUnconnected) return UdpPortBinding::Nothing;
  std::optional<std::vector<std::uint8_t>> octets = AddressOctets(local.substr(0, colon));
  if (!octets) return UdpPortBinding::Nothing;
  static const std::vector<std::uint8_t> kAny4 = {0, 0, 0, 0};
  static const std::vector<std::uint8_t> kLoopback4 = {127, 0, 0, 1};
  static const std::vector<std::uint8_t> kAny6(16, 0);
  static const std::vector<std::uint8_t> kLoopbackMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  if (*octets == kAny4 || *octets == kAny6) return UdpPortBinding::EveryAddress;
  if (*octets == kLoopback4 || *octets == kLoopbackMapped) return UdpPortBinding::Loopback;
  return UdpPortBinding::Nothing;
}

}  // namespace

UdpPortFinding FindUdpPortBinding(std::uint16_t port) {
  UdpPortFinding finding{UdpPortBinding::Nothing, ""};
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", static_cast<unsigned>(port));
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    int error_number = 0;
    std::optional<std::string> table = ReadProcFile(path, error_number);
    // Without IPv6 there is no udp6 table, and no IPv6 socket either.
    if (!table && error_number == ENOENT && std::string_view(path) == "/proc/net/udp6") continue;
    if (!table) return {UdpPortBinding::Unknown, std::string("open ") + path + ": " + std::strerror(error_number)};
    std::string_view rest = *table;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      UdpPortBinding binding = LineBinding(rest.substr(0, end), port_hex);
      if (binding == UdpPortBinding::EveryAddress) return {binding, ""};
      if (binding == UdpPortBinding::Loopback) finding.Binding = binding;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return finding;
}

}  // namespace vorbaxen::platform
