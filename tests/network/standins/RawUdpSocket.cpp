/*
 * Wraps one blocking IPv4 datagram socket on loopback. The constructor binds it and learns its
 * port, and sends and receives then run on the caller's thread against that descriptor. When setup
 * fails the descriptor is -1, which is what Ok() tests.
 */
#include "network/standins/RawUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orrery::net::testing {

RawUdpSocket::RawUdpSocket() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so bind lets the system choose; getsockname then writes
  // the chosen port back into the same struct, in network byte order.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(socket_);
    socket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

RawUdpSocket::~RawUdpSocket() {
  if (socket_ >= 0) ::close(socket_);
}

bool RawUdpSocket::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

bool RawUdpSocket::Receive(std::vector<uint8_t>& bytes, uint16_t& fromPort, int boundMs) {
  pollfd descriptor{socket_, POLLIN, 0};
  // The wait is bounded here because recvfrom on a blocking socket has no limit of its own; a
  // timeout (0) and an error (-1) both return false.
  if (::poll(&descriptor, 1, boundMs) <= 0) return false;
  uint8_t buffer[65536];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t size = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (size < 0) return false;
  bytes.assign(buffer, buffer + size);
  fromPort = ntohs(from.sin_port);
  return true;
}

}  // namespace orrery::net::testing
