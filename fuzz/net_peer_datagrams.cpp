// The networking layer's readers of peer bytes on fuzzed input: the four
// handshake messages, the unconnected ping and its answer, the named-call
// framing, the message address form, the opening of sealed packets and the
// replay window. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/library/NetHandshake.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetSeal.h"
#include "network/library/NetUnconnected.h"

using namespace orrery::net;

// The key the seed tool seals its seed with.
constexpr uint8_t kFuzzSealKeyByte = 0x5A;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 8) {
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
    case 6: {
      // Sealed with the seed tool's fixed key on channel 1; a packet that
      // opens has its plain bytes exactly as long as the seal allows.
      SealKey key;
      key.fill(kFuzzSealKeyByte);
      SealClass deliveryClass{};
      uint64_t counter = 0;
      std::vector<uint8_t> plain;
      if (OpenPacket(key, 1, body, length, deliveryClass, counter, plain) == OpenFault::kNone &&
          plain.size() + kSealOverheadBytes != length) {
        __builtin_trap();
      }
      break;
    }
    case 7: {
      // Counters of one delivery class, 8 bytes each: each taken at most once.
      ReplayWindow window;
      std::vector<uint64_t> taken;
      for (size_t at = 0; at + 8 <= length && taken.size() < 4096; at += 8) {
        uint64_t counter = 0;
        for (size_t i = 0; i < 8; ++i) counter = (counter << 8) | body[at + i];
        if (window.Take(counter)) {
          for (uint64_t earlier : taken) {
            if (earlier == counter) __builtin_trap();
          }
          taken.push_back(counter);
        }
      }
      break;
    }
  }
  return 0;
}
