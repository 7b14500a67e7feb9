// The host directory client on fuzzed input. The first byte picks: 0 the
// table reply reader alone; otherwise the input (after that byte) is handed
// to a client's packet handler as a packet from the directory, with the
// byte modulo 6 choosing its id among 78, 79, 80, 200, 201 and 202 (the last
// three go to the handler of the directory's own messages, past the check
// of their sender, which no fuzzed packet could pass without a
// connection). The client's host list never exceeds its cap, and a reply
// that the reader takes holds no more than its bytes allow.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NetworkFuzzSession.h"
#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"
#include "network/NetworkConstants.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/library/NetPeer.h"
#include "network/library/NetTableClient.h"

using namespace orrery;

namespace {

void QuietLine(int, const char*, va_list) {}

constexpr uint8_t kIds[6] = {78, 79, 80, 200, 201, 202};

struct World {
  NetworkPeerManager* peers = nullptr;
  NetworkServiceManager* services = nullptr;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    fuzz::StartSessionObjectModel();
    SetLogLineHook(&QuietLine);
    w->peers = ProduceObjectOfClass<NetworkPeerManager>();
    SetManagerByIndex(kManagerSlotNetworkPeers, w->peers);
    w->services = ProduceObjectOfClass<NetworkServiceManager>();
    SetManagerByIndex(kManagerSlotNetworkServices, w->services);
    w->services->SetDirectoryAddressText("127.0.0.1");
    w->services->SetDirectoryPort(23466);
    return w;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  if (data[0] == 0) {
    net::TableReply reply;
    if (net::ReadTableReply(body, length, reply) == nullptr) {
      size_t rows = 0, cells = 0;
      for (const auto& page : reply.pages) {
        rows += page.size();
        for (const auto& row : page) cells += row.size();
      }
      // A page costs two bytes, a row one, a cell three.
      if (reply.pages.size() * 2 + rows + cells * 3 > length + 2) __builtin_trap();
    }
    return 0;
  }
  World& world = TheWorld();
  net::NetPacket packet;
  packet.sender = net::NetAddress{0x7F000001u, 23466};
  packet.data.push_back(kIds[data[0] % 6]);
  packet.data.insert(packet.data.end(), body, body + length);
  packet.bitLength = packet.data.size() * 8;
  if (packet.data[0] >= 200) {
    world.services->HandleDirectoryMessage(packet);
  } else {
    world.services->HandlePacket(packet);
  }
  if (world.services->PollHostList().size() > net::kMaxDirectoryHosts) __builtin_trap();
  world.services->ClearHostList();
  return 0;
}
