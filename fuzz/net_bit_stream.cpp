// Reads a network message's values from fuzzed bytes through the bit
// stream: single bits, n-bit values, bytes, texts and network ids, in an
// order the input's first byte picks, over a view and over a copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "network/NetworkId.h"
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
  return 0;
}
