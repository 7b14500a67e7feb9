// Writes the seed corpus of net_dns_replies: replies as a name server sends
// them (RFC 1035), each once for the reader alone (selector 0) and once for
// a whole resolution of www.example.org (selector 1).
//
// Usage: net_dns_replies_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"

namespace {

struct Reply {
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v >> 16));
    U16(static_cast<uint16_t>(v));
  }
  void Name(const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
      size_t dot = dotted.find('.', start);
      if (dot == std::string::npos) dot = dotted.size();
      U8(static_cast<uint8_t>(dot - start));
      for (size_t i = start; i < dot; ++i) U8(static_cast<uint8_t>(dotted[i]));
      start = dot + 1;
    }
    U8(0);
  }
  // The header and the question for www.example.org (its name at 12).
  explicit Reply(uint16_t answers, uint16_t flags = 0x8180) {
    U16(0xBEEF);
    U16(flags);
    U16(1);
    U16(answers);
    U16(0);
    U16(0);
    Name("www.example.org");
    U16(1);
    U16(1);
  }
  void Address(uint16_t namePointer, uint32_t ip) {
    U16(namePointer);
    U16(1);
    U16(1);
    U32(60);
    U16(4);
    U32(ip);
  }
  void Alias(uint16_t namePointer, const std::string& target) {
    U16(namePointer);
    U16(5);
    U16(1);
    U32(60);
    Reply name(0);
    name.b.clear();
    name.Name(target);
    U16(static_cast<uint16_t>(name.b.size()));
    b.insert(b.end(), name.b.begin(), name.b.end());
  }
};

void Write(const std::string& folder, const std::string& name, const Reply& reply) {
  orrery::fuzz::WriteSeedFile(folder, (name + "_read").c_str(), 0, reply.b.data(), reply.b.size());
  orrery::fuzz::WriteSeedFile(folder, (name + "_resolve").c_str(), 1, reply.b.data(), reply.b.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  Reply address(1);
  address.Address(0xC00C, 0xC0000207);
  Write(folder, "address", address);
  Reply chain(2);
  const size_t aliasAt = chain.b.size() + 12;  // the alias's data, after its fixed fields
  chain.Alias(0xC00C, "edge.example.org");
  chain.Address(static_cast<uint16_t>(0xC000 | aliasAt), 0x0A000001);
  Write(folder, "alias_then_address", chain);
  Reply self(1);
  self.Alias(0xC00C, "www.example.org");
  Write(folder, "alias_to_itself", self);
  Reply missing(0, 0x8183);
  Write(folder, "no_such_name", missing);
  return 0;
}
