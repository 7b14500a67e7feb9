// A 64-byte reliable message and its echo between two peers of the
// networking layer on 127.0.0.1, against the same exchange over bare ENet
// hosts serviced in a loop (same packet, same flags); goal at most 1.5x of
// the median round trip. And 100,000 64-byte unreliable messages one way,
// against bare ENet; goal at most 1.25x. The layer sends each message at
// once (one datagram each); the one-way peer flushes every 64 messages, so a
// second peer flushes after every message, as the layer does, to show what
// the layer itself costs.
#include <enet/enet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "PeerMedian.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"

namespace orrery {
namespace {

using namespace orrery::net;

// Held in host byte order: 0x7F is 127 and the low byte is 1. NetAddress takes it as it stands,
// while ENet keeps hosts in network byte order, so EnetPair passes it through htonl.
constexpr uint32_t kLoopback = 0x7F000001u;
// Messages per benchmark iteration, so a one-way figure is the time of a whole batch and not of
// one message.
constexpr int kOneWayCount = 100000;

// Two connected peers of the layer.
struct LayerPair {
  NetPeer server, client;
  NetAddress serverAddress, clientAddress;
  // Stays false on each early return of the constructor, so a benchmark has to check it before it
  // uses the peers.
  bool ok = false;
  LayerPair() {
    NetSocketDescriptor socket;
    socket.host = "127.0.0.1";
    if (!server.Startup(2, 1, socket) || !client.Startup(1, 1, socket)) return;
    server.SetMaximumIncomingConnections(1);
    // No port was asked for in the descriptor, so the one in use is read back, which works only
    // after Startup. The host is set to loopback by hand.
    serverAddress = NetAddress{kLoopback, server.OwnAddress().port};
    clientAddress = NetAddress{kLoopback, client.OwnAddress().port};
    if (!client.Connect("127.0.0.1", serverAddress.port, nullptr, 0)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool accepted = false, incoming = false;
    // Each side learns of the connection from a notice in its own queue, so both are polled in
    // turn until both notices are in or ten seconds have passed.
    while (!(accepted && incoming) && std::chrono::steady_clock::now() < deadline) {
      if (NetPacket* p = client.Receive()) {
        // The first byte tells the kind of packet. Or-ing keeps the flag set when a later packet
        // is of another kind.
        accepted |= p->data[0] == kNoticeConnectionAccepted;
        client.ReleasePacket(p);
      }
      if (NetPacket* p = server.Receive()) {
        incoming |= p->data[0] == kNoticeNewIncomingConnection;
        server.ReleasePacket(p);
      }
    }
    ok = accepted && incoming;
  }
};

// Two connected bare ENet hosts.
struct EnetPair {
  ENetHost* server = nullptr;
  ENetHost* client = nullptr;
  ENetPeer* toServer = nullptr;
  ENetPeer* toClient = nullptr;
  bool ok = false;
  EnetPair() {
    enet_initialize();
    ENetAddress address;
    address.host = htonl(kLoopback);
    // Port 0 lets the system pick a free port, which is read back from the socket below.
    address.port = 0;
    // Two channels, since the benchmarks send on channel 1 and ENet numbers channels from 0. The
    // two zeros leave the bandwidth unlimited.
    server = enet_host_create(&address, 2, 2, 0, 0);
    client = enet_host_create(nullptr, 1, 2, 0, 0);
    if (server == nullptr || client == nullptr) return;
    // Both hosts need the checksum before the first datagram: it changes the header, and a host
    // without it would misread what the other sends.
    server->checksum = enet_crc32;
    client->checksum = enet_crc32;
    ENetAddress bound;
    enet_socket_get_address(server->socket, &bound);
    bound.host = htonl(kLoopback);
    toServer = enet_host_connect(client, &bound, 2, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ENetEvent event;
    // The server's side is known from its connect event, the client's from the peer's state, so
    // the client's events can be dropped. Both hosts must be serviced here, because the handshake
    // needs answers from each.
    while ((toClient == nullptr || toServer->state != ENET_PEER_STATE_CONNECTED) &&
           std::chrono::steady_clock::now() < deadline) {
      if (enet_host_service(server, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) toClient = event.peer;
      enet_host_service(client, &event, 1);
    }
    ok = toClient != nullptr && toServer->state == ENET_PEER_STATE_CONNECTED;
  }
  // Either host is null if its creation failed. The two ENetPeer pointers belong to the hosts and
  // go with them.
  ~EnetPair() {
    if (client != nullptr) enet_host_destroy(client);
    if (server != nullptr) enet_host_destroy(server);
  }
  // Services a host until it hands over a packet; false after the bound.
  static bool ReceiveOne(ENetHost* host, std::vector<uint8_t>* bytes = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
      // A timeout of 0 polls without sleeping, so no wait of the system's is added to the measured
      // trip. Events other than a received packet are passed over.
      if (enet_host_service(host, &event, 0) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
        // Copied out first, because the packet belongs to the receiver and is destroyed on the
        // next line.
        if (bytes != nullptr) bytes->assign(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
        return true;
      }
    }
    return false;
  }
};

// Waits for one packet of the layer; false after the bound.
NetPacket* ReceiveOne(NetPeer& peer) {
  // Gives null once five seconds pass. A packet that is returned must go back through
  // ReleasePacket of the same peer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (NetPacket* p = peer.Receive()) return p;
    // Gives up the core between polls so that other threads can run.
    std::this_thread::yield();
  }
  return nullptr;
}

// The ENet benchmarks add their figures here and the layer's benchmarks take their ratios from
// them, so the ENet ones are registered first.
bench::PeerFigures gRoundTrip, gOneWay, gOneWayEachSent;

// Half a second over 10,000 iterations gives 50,000 ns. With no iterations it gives 0 instead of
// dividing by zero.
double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(64, 0x5A);
  // The first byte is where a packet of the layer carries its kind, as LayerPair reads it, so it
  // is set apart from the filling.
  m[0] = 200;
  return m;
}

void BM_EnetRoundTrip(benchmark::State& state) {
  EnetPair pair;
  // An error set before the loop keeps the loop from running, so an unconnected pair is not sent
  // to.
  if (!pair.ok) state.SkipWithError("no ENet connection");
  const std::vector<uint8_t> message = Message();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // ENet takes over a packet it has queued, so each trip creates a new one, which copies the
    // message.
    enet_peer_send(pair.toServer, 1, enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
    // enet_peer_send only queues. Without the flush nothing would leave, since the wait below
    // services the server alone, and it would run into its time bound.
    enet_host_flush(pair.client);
    std::vector<uint8_t> got;
    if (!EnetPair::ReceiveOne(pair.server, &got)) state.SkipWithError("lost");
    enet_peer_send(pair.toClient, 1, enet_packet_create(got.data(), got.size(), ENET_PACKET_FLAG_RELIABLE));
    // Needed for the same reason: the next wait services only the client.
    enet_host_flush(pair.server);
    if (!EnetPair::ReceiveOne(pair.client)) state.SkipWithError("lost");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gRoundTrip.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_LayerRoundTrip(benchmark::State& state) {
  LayerPair pair;
  if (!pair.ok) state.SkipWithError("no connection");
  const std::vector<uint8_t> message = Message();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pair.client.Send(message.data(), message.size(), 1, kReliableOrdered, 0, pair.serverAddress, false);
    NetPacket* got = ReceiveOne(pair.server);
    if (got == nullptr) {
      state.SkipWithError("lost");
      // SkipWithError does not leave a range-for loop by itself, and the null packet would be read
      // below.
      break;
    }
    pair.server.Send(got->data.data(), got->data.size(), 1, kReliableOrdered, 0, pair.clientAddress, false);
    // Released only after the echo is sent, since Send reads its bytes from this packet.
    pair.server.ReleasePacket(got);
    NetPacket* back = ReceiveOne(pair.client);
    if (back == nullptr) {
      state.SkipWithError("lost");
      break;
    }
    pair.client.ReleasePacket(back);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_enet"] = gRoundTrip.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_EnetOneWay(benchmark::State& state) {
  EnetPair pair;
  if (!pair.ok) state.SkipWithError("no ENet connection");
  const std::vector<uint8_t> message = Message();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOneWayCount; ++i) {
      // Flags of 0 make the packet unreliable but sequenced, the counterpart of
      // kUnreliableSequenced in the layer's run.
      enet_peer_send(pair.toServer, 1, enet_packet_create(message.data(), message.size(), 0));
      // True at i = 63, 127 and so on, after each full group of 64.
      if (i % 64 == 63) enet_host_flush(pair.client);
      ENetEvent event;
      // The server is emptied as the sending goes on, so that datagrams do not pile up in its
      // socket buffer. What arrives is not counted, as unreliable messages may be lost.
      while (enet_host_service(pair.server, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      }
    }
    // 100,000 is 1,562 groups of 64 and 32 more; this sends those last 32.
    enet_host_flush(pair.client);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gOneWay.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_EnetOneWayEachSent(benchmark::State& state) {
  EnetPair pair;
  if (!pair.ok) state.SkipWithError("no ENet connection");
  const std::vector<uint8_t> message = Message();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOneWayCount; ++i) {
      enet_peer_send(pair.toServer, 1, enet_packet_create(message.data(), message.size(), 0));
      // One flush for each message, so nothing is left over to flush after the loop.
      enet_host_flush(pair.client);
      ENetEvent event;
      while (enet_host_service(pair.server, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gOneWayEachSent.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_LayerOneWay(benchmark::State& state) {
  LayerPair pair;
  if (!pair.ok) state.SkipWithError("no connection");
  const std::vector<uint8_t> message = Message();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOneWayCount; ++i) {
      // No flush follows, unlike in the ENet runs. The server's queue is emptied after each send,
      // as there.
      pair.client.Send(message.data(), message.size(), 1, kUnreliableSequenced, 0, pair.serverAddress, false);
      while (NetPacket* p = pair.server.Receive()) pair.server.ReleasePacket(p);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_enet"] = gOneWay.RatioOf(NanosecondsPerRun(state, seconds));
  // The same time is set against both ENet runs: the ratio above includes the gain ENet has from
  // grouping messages, this one leaves it out.
  state.counters["x_enet_each_sent"] = gOneWayEachSent.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_EnetRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_LayerRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
// A fixed count, since one iteration is already a batch of 100,000 messages.
BENCHMARK(BM_EnetOneWay)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EnetOneWayEachSent)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LayerOneWay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
