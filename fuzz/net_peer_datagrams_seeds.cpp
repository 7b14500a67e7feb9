// Writes the seed corpus of net_peer_datagrams with the layer's own
// writers: each handshake message, a ping and its answer, named calls with
// and without a timestamp and a relay header; each seed is the reader's
// selector byte followed by the message.
//
// Usage: net_peer_datagrams_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "network/library/NetHandshake.h"
#include "FuzzSeedFile.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetSeal.h"
#include "network/library/NetUnconnected.h"

using namespace orrery::net;

namespace {

void WriteSeed(const std::string& folder, const char* name, uint8_t selector, const std::vector<uint8_t>& bytes) {
  orrery::fuzz::WriteSeedFile(folder, name, selector, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  const std::string folder = argv[1];
  HandshakeChallenge challenge;
  challenge.uniqueId = 0x1122334455667788ull;
  challenge.challenge.fill(0x42);
  challenge.seenIp = 0x7F000001u;
  challenge.seenPort = 40000;
  challenge.timeMs = 1000;
  WriteSeed(folder, "challenge", 0, WriteChallenge(challenge));
  HandshakeResponse response;
  response.uniqueId = 9;
  response.proof = PasswordProof("secret", challenge.challenge, 9, challenge.uniqueId);
  WriteSeed(folder, "response", 1, WriteResponse(response));
  WriteSeed(folder, "accept", 1, WriteAccept(HandshakeAccept{1, 2}));
  WriteSeed(folder, "refuse", 1, WriteRefuse(RefuseReason::kNoFreeSlots));
  WriteSeed(folder, "time_probe", 1, WriteTimeProbe(5000));
  WriteSeed(folder, "time_reply", 1, WriteTimeReply(5000, 7000));
  WriteSeed(folder, "ping", 2, WriteUnconnected(UnconnectedKind::kPing, 77));
  WriteSeed(folder, "pong", 2, WriteUnconnected(UnconnectedKind::kPong, 77));
  const uint8_t arguments[] = {0xA5, 0x80, 0x11};
  std::vector<uint8_t> call;
  WriteNamedCall(call, "SetColour", arguments, 20, false, 0);
  WriteSeed(folder, "call", 3, call);
  std::vector<uint8_t> timed;
  WriteNamedCall(timed, "t", arguments, 3, true, 123456);
  WriteSeed(folder, "call_timestamped", 3, timed);
  std::vector<uint8_t> relayed;
  WriteRelayedNamedCall(relayed, 133, NetAddress{0xC0A80114u, 25000}, "Go", arguments, 9, false, 0);
  WriteSeed(folder, "call_relayed", 4, std::vector<uint8_t>(relayed.begin() + 1, relayed.end()));
  WriteSeed(folder, "kind", 5, WriteAccept(HandshakeAccept{}));
  // A sealed packet under the fuzz target's fixed key, on channel 1.
  SealKey key;
  key.fill(0x5A);
  const uint8_t program[] = {129, 0, 1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> sealed;
  SealPacket(key, 1, kSealSequenced, 3, program, sizeof program, sealed);
  WriteSeed(folder, "sealed", 6, sealed);
  std::vector<uint8_t> counters;
  for (uint64_t counter : {5ull, 2ull, 5ull, 3000ull, 3ull}) {
    for (int i = 7; i >= 0; --i) counters.push_back(static_cast<uint8_t>(counter >> (8 * i)));
  }
  WriteSeed(folder, "replay_window", 7, counters);
  return 0;
}
