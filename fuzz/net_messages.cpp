// Feeds fuzzed packets into the dispatcher of a peer manager that is a
// server, one that is a client, one that is a client through the proxy and
// one that is neither, from a sender in each role (a plain address, the
// server, the facilitator, the proxy, the tester, the former directory
// address): the first byte picks the manager and the sender, the rest is
// the packet (the top bit marks it as outside any connection). The message
// readers, those of the NAT plug-ins and the tester among them, then read
// the same bytes on their own, and the two plug-ins take it as from the
// facilitator or the test server.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "NetworkFuzzSession.h"
#include "network/NetworkConstants.h"
#include "network/library/NetPeer.h"
#include "network/library/NatTraversalClient.h"
#include "network/library/NatTypeDetectionClient.h"
#include "network/peer/ConnectionTester.h"
#include "network/peer/PeerMessages.h"

using namespace orrery;
using net::NetAddress;

namespace {

constexpr size_t kMaxPacketBytes = 4096;

const NetAddress kSenders[] = {
    {0x7F000001u, 41001},  // a plain address
    {0x7F000001u, 41002},  // the server of the clients
    {0x7F000001u, 41003},  // the facilitator
    {0x7F000001u, 41004},  // the proxy
    {0x7F000001u, 41005},  // the tester
    {0x7F000001u, 41006},  // the former directory
};

struct Managers {
  NetworkPeerManager* server = nullptr;
  NetworkPeerManager* proxiedServer = nullptr;
  NetworkPeerManager* client = nullptr;
  NetworkPeerManager* proxiedClient = nullptr;
  NetworkPeerManager* none = nullptr;
};

void Configure(NetworkPeerManager& m) {
  m.SetFacilitatorAddress(kSenders[2]);
  m.SetProxyAddress(kSenders[3]);
  m.SetTesterAddress(kSenders[4]);
  m.SetFormerAddresses(kSenders[5], NetAddress::Unassigned());
  m.SetMaxConnections(4);
}

net::NetPacket Packet(const NetAddress& sender, const uint8_t* data, size_t size) {
  net::NetPacket packet;
  packet.sender = sender;
  packet.senderId = net::NetUniqueId{5};
  packet.data.assign(data, data + size);
  packet.bitLength = size * 8;
  return packet;
}

// A client of the sender, made by handing its acceptance to the dispatcher
// (no network).
void MakeClient(NetworkPeerManager& m, const NetAddress& server) {
  if (m.IsClient()) return;
  const uint8_t accepted = 14;
  m.Dispatch(Packet(server, &accepted, 1));
  net::NetBitStream stream;
  net::AcceptanceMessage acceptance;
  acceptance.newPlayerId = 3;
  acceptance.blockSize = 50;
  acceptance.blocks = {1, 2};
  net::WriteAcceptance(stream, acceptance);
  m.Dispatch(Packet(server, stream.Data(), stream.ByteCount()));
}

Managers& Start() {
  static Managers managers;
  fuzz::StartSessionObjectModel();
  managers.server = ProduceObjectOfClass<NetworkPeerManager>();
  managers.proxiedServer = ProduceObjectOfClass<NetworkPeerManager>();
  managers.client = ProduceObjectOfClass<NetworkPeerManager>();
  managers.proxiedClient = ProduceObjectOfClass<NetworkPeerManager>();
  managers.none = ProduceObjectOfClass<NetworkPeerManager>();
  for (NetworkPeerManager* m : {managers.server, managers.proxiedServer, managers.client, managers.proxiedClient,
                                managers.none}) {
    Configure(*m);
  }
  managers.server->InitializeServer(4, 0, false);
  managers.proxiedServer->SetProxyEnabled(true);
  managers.proxiedServer->InitializeServer(4, 0, false);
  managers.proxiedClient->SetProxyEnabled(true);
  return managers;
}

void ReadAlone(const uint8_t* data, size_t size) {
  net::AcceptanceMessage acceptance;
  if (net::ReadAcceptance(data, size, acceptance) && acceptance.blocks.size() > net::kMaxAcceptanceBlocks)
    __builtin_trap();
  net::ReadHello(data, size);
  net::RemoveBufferedCallsMessage removal;
  net::ReadRemoveBufferedCalls(data, size, removal);
  net::ProxyConnectMessage proxy;
  if (net::ReadProxyConnect(data, size, proxy) && proxy.password.size() > net::kMaxSessionPasswordBytes)
    __builtin_trap();
  uint32_t value = 0;
  uint16_t port = 0;
  net::ReadProxyReply(data, size, value, port);
  net::RelayedPacket relayed;
  if (net::ReadRelayedPacket(data, size, relayed) && relayed.innerOffset >= size) __builtin_trap();
  // The NAT plug-ins' messages and the tester's reply.
  net::NetUniqueId id;
  net::NetAddress address;
  net::NatRouteOutcome outcome = net::NatRouteOutcome::kFailed;
  net::ReadNatRouteRequest(data, size, id);
  net::ReadNatRouteAnswer(data, size, outcome, address, id);
  net::ReadNatRouteNotice(data, size, address, id);
  if (size >= 2) {
    const int32_t status = TesterStatusForResultByte(data[1]);
    if (status != -2 && (status < 2 || status > 8)) __builtin_trap();
    if (net::ClassifyNatProbes(data[1]) > 4) __builtin_trap();
  }
}

// The plug-ins take the packet as from the facilitator or the test server
// (their peer is not started: what they send is refused).
void FeedPlugins(const NetAddress& sender, const uint8_t* data, size_t size, bool unconnected) {
  static net::NetPeer peer;
  static net::NatTraversalClient traversal;
  static net::NatTypeDetectionClient detection;
  traversal.SetFacilitator(sender);
  net::NetPacket packet = Packet(sender, data, size);
  packet.unconnected = unconnected;
  traversal.OnReceive(peer, packet);
  detection.OnReceive(peer, packet);
  while (net::NetPacket* notice = peer.Receive()) peer.ReleasePacket(notice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Managers& managers = Start();
  if (size < 2 || size > kMaxPacketBytes) return 0;
  const uint8_t selector = data[0];
  const NetAddress& sender = kSenders[(selector >> 3) % 6];
  NetworkPeerManager* target = nullptr;
  switch (selector & 7) {
    case 0:
    case 1: target = managers.server; break;
    case 2: target = managers.proxiedServer; break;
    case 3:
    case 4:
      MakeClient(*managers.client, kSenders[1]);
      target = managers.client;
      break;
    case 5:
      MakeClient(*managers.proxiedClient, kSenders[3]);
      target = managers.proxiedClient;
      break;
    default: target = managers.none; break;
  }
  target->Dispatch(Packet(sender, data + 1, size - 1));
  if (target->PlayerCount() > 8) __builtin_trap();  // four players at most, plus relayed ones within it
  ReadAlone(data + 1, size - 1);
  FeedPlugins(sender, data + 1, size - 1, (selector & 0x80) != 0);
  return 0;
}
