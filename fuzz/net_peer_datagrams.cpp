// The networking layer's readers of peer bytes on fuzzed input: the four
// handshake messages, the unconnected ping and its answer, the named-call
// framing and the message address form. The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "network/library/NetHandshake.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetUnconnected.h"

using namespace orrery::net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 6) {
    case 0: {
      HandshakeChallenge message;
      if (ReadChallenge(body, length, message) == HandshakeFault::kNone && length != kChallengeMessageBytes) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      HandshakeResponse message;
      ReadResponse(body, length, message);
      HandshakeAccept accept;
      ReadAccept(body, length, accept);
      RefuseReason reason;
      ReadRefuse(body, length, reason);
      HandshakeTime time;
      ReadTimeProbe(body, length, time);
      ReadTimeReply(body, length, time);
      break;
    }
    case 2: {
      uint64_t token = 0;
      ReadUnconnected(body, length, token);
      break;
    }
    case 3: {
      NamedCallFrame frame;
      if (ReadNamedCall(body, length, frame) == nullptr) {
        // The arguments lie inside the input.
        if (frame.arguments < body || frame.arguments + (frame.argumentBits + 7) / 8 > body + length) {
          __builtin_trap();
        }
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < (frame.argumentBits + 7) / 8; ++i) sum = sum + frame.arguments[i];
      }
      break;
    }
    case 4: {
      NetAddress address;
      ReadMessageAddress(body, length, address);
      break;
    }
    case 5: {
      HandshakeKind kind;
      ReadHandshakeKind(body, length, kind);
      break;
    }
  }
  return 0;
}
