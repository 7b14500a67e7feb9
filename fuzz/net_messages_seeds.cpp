// Writes the seed corpus of net_messages with the session's own writers:
// each message of the session (acceptance, hello, removal, proxy request,
// register and reply, relayed packets with each inner message) and the
// layer's notices, addressed to each kind of manager from each sender.
//
// Usage: net_messages_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"
#include "network/library/NatTraversalClient.h"
#include "network/library/NatTypeDetectionClient.h"
#include "network/peer/PeerMessages.h"

using namespace orrery;
using net::NetBitStream;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> messages;
  auto add = [&](const std::string& name, const NetBitStream& stream) {
    messages.emplace_back(name, std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount()));
  };
  NetBitStream s;
  net::AcceptanceMessage acceptance;
  acceptance.newPlayerId = 2;
  acceptance.blockSize = 50;
  acceptance.blocks = {1, 2};
  net::WriteAcceptance(s, acceptance);
  add("acceptance", s);
  s.Reset();
  net::WriteHello(s);
  add("hello", s);
  const std::vector<uint8_t> hello = messages.back().second;
  s.Reset();
  net::RemoveBufferedCallsMessage removal;
  removal.id = MakeAllocatedId(77);
  net::WriteRemoveBufferedCalls(s, removal);
  add("removal", s);
  s.Reset();
  net::WriteProxyConnect(s, net::NetAddress{0x7F000001u, 41002}, true);
  add("proxy_request", s);
  s.Reset();
  net::WriteProxyRegister(s);
  add("proxy_register", s);
  s.Reset();
  net::WriteProxyReply(s, 1, 31000);
  add("proxy_reply", s);
  const net::NetAddress relayedSender{0x0A000001u, 999};
  messages.emplace_back("relayed_hello", net::WrapRelayed(135, relayedSender, hello.data(), hello.size()));
  const uint8_t gone[] = {19};
  messages.emplace_back("relayed_gone", net::WrapRelayed(135, relayedSender, gone, 1));
  const uint8_t state[] = {27, 0, 0, 0, 0, 0, 0, 0, 9, 127, 0x40, 0x05, 1, 2};
  messages.emplace_back("relayed_state", net::WrapRelayed(135, relayedSender, state, sizeof state));
  messages.emplace_back("state", std::vector<uint8_t>(state, state + sizeof state));
  for (uint8_t notice : {1, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 28})
    messages.emplace_back("notice_" + std::to_string(notice), std::vector<uint8_t>{notice});
  messages.emplace_back("nat_69", std::vector<uint8_t>{69, 0, 0, 0, 0, 0, 0, 0, 42});
  messages.emplace_back("nat_73", std::vector<uint8_t>{73, 0x80});
  messages.emplace_back("nat_74", std::vector<uint8_t>{74, 1});
  // The NAT plug-ins' messages and the tester's replies.
  messages.emplace_back("route_request", net::WriteNatRouteRequest(net::NetUniqueId{42}));
  messages.emplace_back("route_open",
                        net::WriteNatRouteAnswer(net::NatRouteOutcome::kOpen, net::NetAddress{0x7F000001u, 41002}, {}));
  messages.emplace_back("route_unknown",
                        net::WriteNatRouteAnswer(net::NatRouteOutcome::kUnknownId, {}, net::NetUniqueId{42}));
  messages.emplace_back("route_notice", net::WriteNatRouteNotice(net::NetAddress{0x7F000001u, 41001}, {7}));
  messages.emplace_back("tester_result", std::vector<uint8_t>{108, 3});
  messages.emplace_back("tester_unreachable", std::vector<uint8_t>{254});
  messages.emplace_back("probes_sent", std::vector<uint8_t>{net::kNatTypeProbesSent});
  messages.emplace_back("probe", std::vector<uint8_t>{net::kProbePacketId, 0, 0, 0, 0, 0, 0, 1, 1});
  // Selector: the low three bits pick the manager (0 server, 2 server with
  // the proxy, 3 client, 5 client through the proxy, 6 neither), the next
  // ones the sender (0 plain, 1 server, 2 facilitator, 3 proxy, 4 tester,
  // 5 former directory).
  // The top bit marks the packet as outside any connection (for the
  // plug-ins).
  for (const auto& [name, bytes] : messages) {
    for (uint8_t manager : {0, 2, 3, 5, 6}) {
      for (uint8_t sender : {0, 1, 3}) {
        const uint8_t selector = static_cast<uint8_t>(manager | (sender << 3) | (name == "probe" ? 0x80 : 0));
        const std::string file = name + "_m" + std::to_string(manager) + "_s" + std::to_string(sender);
        fuzz::WriteSeedFile(folder, file.c_str(), selector, bytes.data(), bytes.size());
      }
    }
  }
  return 0;
}
