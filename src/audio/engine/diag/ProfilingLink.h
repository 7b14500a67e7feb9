// The profiling link: a small TCP server on the loopback interface that a
// profiling tool on the same machine connects to. Inside the system's
// update, every 50 ms of update time, it accepts one waiting connection,
// lets each report source send what is due, reads the clients' subscription
// messages and flushes their queued reports; clients whose connection failed
// are dropped at the end of that processing.
//
// Peers are not trusted: at most kProfilingMaxClients are served (further
// connections are closed at once); a message whose size is below the header
// or above the receive buffer drops its client; nothing in the update
// sleeps or blocks: a message that arrives in pieces is kept and completed
// on later updates, and a client that leaves a message unfinished for
// kProfilingStallMs is dropped.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/diag/AudioSockets.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSystem;
class MemoryUsageTracker;

inline constexpr uint16_t kProfilingDefaultPort = 9264;
inline constexpr uint32_t kProfilingIntervalMs = 50;
inline constexpr uint32_t kProfilingHeaderBytes = 12;
inline constexpr uint32_t kProfilingReceiveBytes = 16372;
inline constexpr int32_t kProfilingSlotCount = 32;
inline constexpr int32_t kProfilingMaxClients = 4;
inline constexpr uint32_t kProfilingStallMs = 2000;
inline constexpr uint8_t kProfilingFreeSlot = 255;
inline constexpr uint32_t kProfilingClientDead = 0x1;
inline constexpr uint32_t kProfilingLinkBytes = 48;

// The 12-byte header of every message, little-endian on the wire.
struct ProfilingHeader {
  uint32_t size = 0;
  uint32_t time = 0;
  uint8_t key1 = 0;
  uint8_t key2 = 0;
  uint8_t kindByte0 = 0;
  uint8_t kindByte1 = 0;
};

struct ProfilingSlot {
  uint8_t key1 = kProfilingFreeSlot;
  uint8_t key2 = 0;
  uint32_t intervalMs = 0;
  uint32_t lastQueuedTime = 0;
  uint32_t capacity = 0;
  uint8_t* buffer = nullptr;
  uint32_t used = 0;
  uint32_t sent = 0;
};

struct ProfilingClient {
  AudioListNode link;
  uint32_t flags = 0;
  AudioSocket socket = kAudioNoSocket;
  int32_t sendCursor = 0;
  ProfilingSlot slots[kProfilingSlotCount];
  // The message being received: its bytes so far (header, then payload),
  // and the link time its first byte came.
  uint8_t* inbound = nullptr;
  uint32_t inboundFill = 0;
  uint32_t inboundStartMs = 0;
};

class ProfilingReportSource;

// A source's place in the link's list (the node first, so the list's node
// leads back to its source).
struct ProfilingSourceLink {
  AudioListNode node;
  ProfilingReportSource* owner = nullptr;
};

class ProfilingReportSource {
 public:
  ProfilingReportSource();
  virtual ~ProfilingReportSource() = default;
  virtual AudioResult Initialise() = 0;
  // Frees the source (it may not be used afterwards).
  virtual AudioResult Destroy() = 0;
  virtual AudioResult Send(AudioSystem* system, uint32_t elapsedMs) = 0;
  // Bytes the source holds, for the memory report.
  virtual uint32_t MemoryBytes() const = 0;

  ProfilingSourceLink link;
  uint32_t word = 0;
  uint32_t intervalMs = 0;  // 0: every processing
  uint32_t accumulatedMs = 0;
  // The engine-global slot that points to this source (cleared at destroy).
  ProfilingReportSource** globalSlot = nullptr;
};

class ProfilingLink {
 public:
  // Opens the link on the port (0: kProfilingDefaultPort) unless one exists.
  static AudioResult Start(uint16_t port);
  static AudioResult Stop();
  // 79 without a link.
  static AudioResult Update(AudioSystem* system, uint32_t elapsedMs);
  static ProfilingLink* Get();

  AudioResult AddSource(ProfilingReportSource* source);
  // Queues a report packet (its header's time is filled in) to every client
  // subscribed to its keys whose slot is empty and whose interval passed.
  AudioResult Publish(uint8_t* packet);
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker);
  // The port the link listens on.
  uint16_t GetPort() const { return port_; }
  int32_t GetClientCount() const;

 private:
  ProfilingLink() = default;
  AudioResult Open(uint16_t port);
  AudioResult Destroy();
  AudioResult Process(AudioSystem* system, uint32_t accumulated);
  AudioResult ClientUpdate(ProfilingClient* client, uint32_t now);
  void Receive(ProfilingClient* client, uint32_t now);
  AudioResult Flush(ProfilingClient* client);
  void Subscribe(ProfilingClient* client, uint8_t key1, uint8_t key2, uint32_t intervalMs);
  void DestroyClient(ProfilingClient* client);
  uint32_t LinkTime() const;

  AudioSocket listener_ = kAudioNoSocket;
  AudioListNode clients_;
  AudioListNode sources_;
  AudioLock lock_;
  uint32_t elapsedMs_ = kProfilingIntervalMs;
  uint32_t startTime_ = 0;
  uint16_t port_ = 0;
  const AudioSocketFunctions* sockets_ = nullptr;
};

}  // namespace orrery
