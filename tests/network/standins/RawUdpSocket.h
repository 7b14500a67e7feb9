// A stand-in of the tests: a plain UDP socket on 127.0.0.1 (a port the
// system picks) that sends and receives datagrams outside ENet, with every
// wait bounded.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::net::testing {

class RawUdpSocket {
 public:
  RawUdpSocket();
  ~RawUdpSocket();
  RawUdpSocket(const RawUdpSocket&) = delete;
  RawUdpSocket& operator=(const RawUdpSocket&) = delete;

  bool Ok() const { return socket_ >= 0; }
  uint16_t Port() const { return port_; }
  bool SendTo(uint16_t port, const std::vector<uint8_t>& bytes);
  // One datagram within boundMs; false when none came.
  bool Receive(std::vector<uint8_t>& bytes, uint16_t& fromPort, int boundMs);

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace orrery::net::testing
