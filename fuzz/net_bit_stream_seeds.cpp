// Writes the seed corpus of net_bit_stream with the layer's own writers: a
// plan byte, then bits, values, texts and network ids of every wire form.
//
// Usage: net_bit_stream_seeds <output folder>
#include <cstdio>
#include <string>

#include "network/NetworkId.h"
#include "network/library/NetBitStream.h"

using namespace orrery;

namespace {

void WriteSeed(const std::string& folder, const char* name, uint8_t plan, const net::NetBitStream& stream) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(&plan, 1, 1, file);
  std::fwrite(stream.Data(), 1, stream.ByteCount(), file);
  std::fclose(file);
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
  return 0;
}
