// Writes the seed corpus of net_bit_stream with the layer's own writers: a
// plan byte, then bits, values, texts and network ids of every wire form.
//
// Usage: net_bit_stream_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "network/NetworkId.h"
#include "FuzzSeedFile.h"
#include "network/StateSyncStream.h"
#include "network/library/NetBitStream.h"

using namespace orrery;

namespace {

void WriteSeed(const std::string& folder, const char* name, uint8_t plan, const net::NetBitStream& stream) {
  fuzz::WriteSeedFile(folder, name, plan, stream.Data(), stream.ByteCount());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  net::NetBitStream ids;
  for (const NetworkId& id : {NetworkId{15, 1023, 1}, NetworkId{16, 1, 1}, NetworkId{0, 0x3FFF, 0},
                              NetworkId{0, 0x4000, 0}, NetworkId{0x7FFF, 0x3FFF, 1}}) {
    id.Write(ids);
  }
  WriteSeed(folder, "ids", 4, ids);
  net::NetBitStream texts;
  texts.WriteText("");
  texts.WriteText("gr\xC3\xBC\xC3\x9F");
  texts.WriteText(std::string(300, 'x'));
  WriteSeed(folder, "texts", 3, texts);
  net::NetBitStream mixed;
  mixed.Write1();
  mixed.WriteBits(0x2ABC, 14);
  mixed.WriteText("call");
  NetworkId{3, 17, 1}.Write(mixed);
  mixed.WriteBits(0xDEADBEEFu, 32);
  WriteSeed(folder, "mixed", 0, mixed);
  // A delta state written by the state synchronisation stream: the plan,
  // the previous state's size and bytes, then the stream.
  std::vector<uint8_t> previous;
  {
    net::NetBitStream scratch;
    StateSyncStream first(scratch, &previous, nullptr, 0, false);
    bool b = true;
    int32_t i = 7;
    float f = 1.5f;
    std::string text = "state";
    NetworkId id = MakeSceneId(3);
    first.SerializeBool(b);
    first.SerializeI32(i);
    first.SerializeFloat(f, 0.1f);
    first.SerializeText(text);
    first.SerializeNetworkId(id);
  }
  net::NetBitStream delta;
  std::vector<uint8_t> next;
  StateSyncStream second(delta, &next, previous.data(), previous.size(), false);
  bool b = false;
  int32_t i = 7;
  float f = 2.5f;
  std::string text = "changed";
  NetworkId id = MakeAllocatedId(5000);
  second.SerializeBool(b);
  second.SerializeI32(i);
  second.SerializeFloat(f, 0.1f);
  second.SerializeText(text);
  second.SerializeNetworkId(id);
  std::vector<uint8_t> seed = {0, static_cast<uint8_t>(previous.size())};
  seed.insert(seed.end(), previous.begin(), previous.end());
  seed.insert(seed.end(), delta.Data(), delta.Data() + delta.ByteCount());
  net::NetBitStream wrapped(seed.data() + 1, seed.size() - 1, true);
  WriteSeed(folder, "state_delta", seed[0], wrapped);
  return 0;
}
