// The sockets of the profiling link: the platform layer's loopback TCP
// wrapper, installed by the shell. Every call is non-blocking; 53 answers a
// call that would block. The engine has no socket code of its own.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"

namespace orrery {

using AudioSocket = int64_t;
inline constexpr AudioSocket kAudioNoSocket = -1;

struct AudioSocketFunctions {
  // A listening socket on the loopback interface (127.0.0.1) alone.
  AudioResult (*listen)(uint16_t port, AudioSocket* listener) = nullptr;
  // 53 when no connection waits.
  AudioResult (*accept)(AudioSocket listener, AudioSocket* client) = nullptr;
  // 53 when nothing can be sent now; sent may be below length.
  AudioResult (*send)(AudioSocket socket, const void* data, uint32_t length, uint32_t* sent) = nullptr;
  // 53 when nothing has arrived; 26 when the peer closed or the connection
  // failed.
  AudioResult (*receive)(AudioSocket socket, void* buffer, uint32_t length, uint32_t* received) = nullptr;
  AudioResult (*close)(AudioSocket socket) = nullptr;
  // The port a listening socket is bound to.
  AudioResult (*localPort)(AudioSocket socket, uint16_t* port) = nullptr;
};

// Null (or an incomplete set) leaves the link without sockets: its open
// answers 80.
void SetAudioSocketFunctions(const AudioSocketFunctions* functions);
const AudioSocketFunctions* GetAudioSocketFunctions();

}  // namespace orrery
