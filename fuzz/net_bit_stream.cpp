// Reads a network message's values from fuzzed bytes through the bit
// stream: single bits, n-bit values, bytes, texts and network ids, in an
// order the input's first byte picks, over a view and over a copy; then the
// state synchronisation stream reads the same bytes in plain mode and in
// delta mode against a previous state taken from the input.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "network/NetworkId.h"
#include "network/StateSyncStream.h"
#include "network/library/NetBitStream.h"

using namespace orrery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t plan = data[0];
  net::NetBitStream view(data + 1, size - 1, false);
  net::NetBitStream copy(data + 1, size - 1, true);
  for (net::NetBitStream* stream : {&view, &copy}) {
    // Each step consumes input or fails, so the loop is bounded by the size.
    for (size_t step = 0; step < size * 8 + 8; ++step) {
      bool ok = true;
      switch ((plan + step) % 6) {
        case 0: {
          bool bit = false;
          ok = stream->ReadBit(bit);
          break;
        }
        case 1: {
          uint32_t value = 0;
          ok = stream->ReadBits(value, 1 + static_cast<uint32_t>(step % 32));
          break;
        }
        case 2: {
          uint8_t bytes[5];
          ok = stream->ReadBytes(bytes, 1 + step % 5);
          break;
        }
        case 3: {
          std::string text;
          ok = stream->ReadText(text);
          if (ok && text.size() > 4096) __builtin_trap();
          break;
        }
        case 4: {
          NetworkId id;
          ok = id.Read(*stream);
          if (ok) {
            net::NetBitStream again;
            if (!id.Write(again)) __builtin_trap();  // whatever is read can be written back
          }
          break;
        }
        case 5: ok = stream->SkipBits(step % 9); break;
      }
      if (!ok && stream->BitsLeft() == 0) break;
      if (!ok) {
        // Skip one bit so that a failing read does not stop the others.
        if (!stream->SkipBits(1)) break;
      }
    }
  }
  // The previous state: its size from the second byte, its bytes next.
  const size_t previousSize = size > 1 ? std::min<size_t>(data[1], size - 2 > 0 ? size - 2 : 0) : 0;
  const uint8_t* previous = size > 2 ? data + 2 : nullptr;
  const size_t streamStart = std::min(size, 2 + previousSize);
  for (int delta = 0; delta < 2; ++delta) {
    net::NetBitStream in(data + streamStart, size - streamStart, false);
    std::vector<uint8_t> newState;
    StateSyncStream reader = delta ? StateSyncStream(in, &newState, previous, previousSize, true)
                                   : StateSyncStream(in, true);
    for (size_t step = 0; step < size + 4 && in.BitsLeft() > 0; ++step) {
      bool b = false;
      uint8_t u8 = 0;
      uint16_t u16 = 0;
      int32_t i32 = 0;
      float f = 0;
      Vector3 v;
      Quaternion q;
      NetworkId id;
      std::string text;
      uint8_t block[4];
      switch ((plan + step * 7) % 10) {
        case 0: reader.SerializeBool(b); break;
        case 1: reader.SerializeU8(u8); break;
        case 2: reader.SerializeU16(u16); break;
        case 3: reader.SerializeI32(i32); break;
        case 4: reader.SerializeFloat(f, 0.1f); break;
        case 5: reader.SerializeVector(v, 0.01f); break;
        case 6: reader.SerializeQuaternion(q, 0.0f); break;
        case 7: reader.SerializeNetworkId(id); break;
        case 8:
          reader.SerializeText(text);
          if (text.size() > 4096) __builtin_trap();
          break;
        case 9: reader.SerializeBytes(block, 1 + step % 4); break;
      }
      if (!reader.IsReadOk()) break;
    }
    // The new state grows by at most the largest value per step.
    if (newState.size() > (size + 4) * 4100) __builtin_trap();
  }
  return 0;
}
