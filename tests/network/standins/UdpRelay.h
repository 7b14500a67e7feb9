// A stand-in of the tests: a small UDP forwarder on 127.0.0.1 between one
// client and one server, which can drop, duplicate and reorder datagrams,
// stop forwarding, and lets a test look at every datagram it carried.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orrery::net::testing {

class UdpRelay {
 public:
  struct Faults {
    uint32_t dropPercent = 0;
    uint32_t duplicatePercent = 0;
    uint32_t reorderPercent = 0;
    uint32_t seed = 1;
  };

  // Forwards to the server at 127.0.0.1:serverPort.
  UdpRelay(uint16_t serverPort, Faults faults);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  bool Ok() const { return socket_ >= 0; }
  // The port clients send to.
  uint16_t Port() const { return port_; }
  // While off, every datagram is swallowed.
  void SetForwarding(bool on) { forwarding_.store(on); }
  // Copies of every datagram that arrived at the relay, either way.
  std::vector<std::vector<uint8_t>> Seen() const;
  uint64_t DroppedCount() const { return dropped_.load(); }
  // An attacker on the path: sees each datagram about to be forwarded
  // (direction 0 to the server, 1 to the client), may change it, and may add
  // datagrams to send after it the same way.
  using Tamper = std::function<void(std::vector<uint8_t>& bytes, int direction,
                                    std::vector<std::vector<uint8_t>>& alsoSend)>;
  void SetTamper(Tamper tamper);

 private:
  void Run();

  int socket_ = -1;
  uint16_t port_ = 0;
  uint16_t serverPort_ = 0;
  Faults faults_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> forwarding_{true};
  std::atomic<uint64_t> dropped_{0};
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> seen_;
  Tamper tamper_;
  std::thread thread_;
};

}  // namespace orrery::net::testing
