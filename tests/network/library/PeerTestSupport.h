// Helpers of the peer tests: peers on 127.0.0.1 on ports the system picks,
// and bounded waits that collect what each peer receives.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/library/NetPeer.h"

namespace orrery::net::testing {

inline constexpr uint32_t kLoopback = 0x7F000001u;

// Log lines recorded while a test runs (install `RecordLogLine` as the log
// hook), for tests that look for the one line a refused or dropped message
// gives. The peers' threads log too, hence the lock.
inline std::mutex& RecordedLogLinesLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<std::string>& RecordedLogLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void RecordLogLine(int, const char* format, va_list arguments) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  std::lock_guard<std::mutex> lock(RecordedLogLinesLock());
  RecordedLogLines().emplace_back(buffer);
}
inline size_t LogLinesWith(const std::string& text) {
  std::lock_guard<std::mutex> lock(RecordedLogLinesLock());
  size_t n = 0;
  for (const std::string& line : RecordedLogLines()) n += line.find(text) != std::string::npos;
  return n;
}
inline void ClearLogLines() {
  std::lock_guard<std::mutex> lock(RecordedLogLinesLock());
  RecordedLogLines().clear();
}

// Copies of everything a peer handed over.
class Collector {
 public:
  explicit Collector(NetPeer& peer) : peer_(peer) {}
  void Poll() {
    while (NetPacket* packet = peer_.Receive()) {
      packets.push_back(*packet);
      peer_.ReleasePacket(packet);
    }
  }
  bool Has(uint8_t id) const {
    for (const NetPacket& packet : packets) {
      if (!packet.data.empty() && packet.data[0] == id) return true;
    }
    return false;
  }
  std::vector<uint8_t> FirstBytes() const {
    std::vector<uint8_t> ids;
    for (const NetPacket& packet : packets) ids.push_back(packet.data.empty() ? 0 : packet.data[0]);
    return ids;
  }
  std::vector<NetPacket> packets;

 private:
  NetPeer& peer_;
};

// Polls the collectors until done() or the bound passes; answers done().
inline bool WaitFor(std::vector<Collector*> collectors, const std::function<bool()>& done, uint32_t boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (true) {
    for (Collector* c : collectors) c->Poll();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Keeps polling for a while so that late packets show up (used where a test
// checks that something does NOT arrive).
inline void Settle(std::vector<Collector*> collectors, uint32_t ms) {
  WaitFor(collectors, [] { return false; }, ms);
}

inline NetAddress LoopbackAt(const NetPeer& peer) { return NetAddress{kLoopback, peer.OwnAddress().port}; }

inline bool StartLoopback(NetPeer& peer, int32_t slots, int32_t incoming, uint32_t silenceMs = 0) {
  NetSocketDescriptor socket;
  socket.host = "127.0.0.1";
  if (!peer.Startup(slots, 5, socket)) return false;
  peer.SetMaximumIncomingConnections(incoming);
  if (silenceMs != 0) peer.SetSilenceTimeoutMs(silenceMs);
  return true;
}

}  // namespace orrery::net::testing
