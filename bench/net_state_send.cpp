// The per-frame state send of a server manager: 1,000 synchronised
// transforms in delta mode to two players (the delta writing and the packets
// handed to the networking layer, one per transform and player), against a
// flat hand-written writer of the same bits handing the same packets to the
// same layer. Goal: at most 1.5x. Before the timed rounds both send a first
// frame (whole states) and a second (changes) from the same positions, and
// what the two players receive from each is compared byte for byte (the
// send time's eight bytes aside).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NetBenchEntities.h"
#include "PeerMedian.h"
#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {
namespace {

using net::NetAddress;
using net::NetPacket;

constexpr int kComponents = 1000;
constexpr int kPlayers = 2;

// The flat writer: the state message's bits into a plain byte buffer, most
// significant bit first.
struct FlatBits {
  uint8_t bytes[64];
  size_t bits = 0;
  void Clear() {
    std::memset(bytes, 0, sizeof bytes);
    bits = 0;
  }
  void Put(uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits)
      if ((value >> i) & 1u) bytes[bits / 8] |= static_cast<uint8_t>(0x80u >> (bits % 8));
  }
  size_t ByteCount() const { return (bits + 7) / 8; }
};

struct FlatObject {
  uint32_t number = 0;
  float sent[10] = {};
  bool initialSent = false;
};

struct Session {
  NetworkPeerManager* server = nullptr;
  net::testing::RawPlayer raws[kPlayers];
  NetAddress playerAddresses[kPlayers];
  std::vector<EntityObject*> entities;
  std::vector<TransformComponent*> transforms;
  std::vector<NetworkSyncComponent*> syncs;
  std::vector<FlatObject> flat;
  int frame = 0;
  bool ok = false;
  std::string error;
};

// Every player's packets taken and dropped (or kept), until each has count.
bool DrainPlayers(Session& s, size_t count, std::vector<std::vector<uint8_t>>* kept) {
  size_t got[kPlayers] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = true;
    for (int p = 0; p < kPlayers; ++p) {
      while (NetPacket* packet = s.raws[p].peer.Receive()) {
        if (kept != nullptr) kept[p].push_back(packet->data);
        ++got[p];
        s.raws[p].peer.ReleasePacket(packet);
      }
      done = done && got[p] >= count;
    }
    if (done) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void Move(Session& s) {
  ++s.frame;
  const float step = 0.01f * static_cast<float>(s.frame);
  for (int i = 0; i < kComponents; ++i)
    s.transforms[static_cast<size_t>(i)]->SetLocalPosition(Vector3(static_cast<float>(i) + step, 1.0f, step * 2));
}

// Ours: the frame update's send (the send rate lets every update send).
double SendOurs(Session& s) {
  const auto start = std::chrono::steady_clock::now();
  s.server->Update();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The flat writer: for each transform the header (timestamp, id, the view
// id's compact form), the ten floats against what it sent last (a change
// bit, then the float's bits when it moved by the threshold or more), and
// the packet handed to the layer for each player.
double SendFlat(Session& s) {
  const auto start = std::chrono::steady_clock::now();
  net::NetPeer& peer = s.server->Peer();
  FlatBits out;
  for (int i = 0; i < kComponents; ++i) {
    FlatObject& object = s.flat[static_cast<size_t>(i)];
    const TransformComponent& transform = *s.transforms[static_cast<size_t>(i)];
    const Vector3 p = transform.GetLocalPosition();
    const Quaternion r = transform.GetLocalRotation();
    const Vector3 k = transform.GetLocalScale();
    const float values[10] = {p.x, p.y, p.z, r.x, r.y, r.z, r.w, k.x, k.y, k.z};
    const bool initial = !object.initialSent;
    if (initial) std::memset(object.sent, 0, sizeof object.sent);
    out.Clear();
    out.Put(27, 8);
    out.Put(net::NetTimeMs(), 64);
    out.Put(initial ? 128 : 127, 8);
    out.Put(0b01, 2);
    out.Put(object.number, 14);
    bool changed = false;
    for (int v = 0; v < 10; ++v) {
      const float threshold = v >= 3 && v < 7 ? kSyncRotationThreshold : kSyncVectorThreshold;
      if (std::fabs(values[v] - object.sent[v]) < threshold) {
        out.Put(0, 1);
      } else {
        uint32_t raw;
        std::memcpy(&raw, &values[v], 4);
        out.Put(1, 1);
        out.Put(raw, 32);
        object.sent[v] = values[v];
        changed = true;
      }
    }
    if (!initial && !changed) continue;
    object.initialSent = true;
    for (int player = 0; player < kPlayers; ++player)
      peer.Send(out.bytes, out.ByteCount(), 1, net::kReliableOrdered, 0, s.playerAddresses[player], false);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What ours and the flat writer sent from the same positions: the same
// bytes, the send time aside.
bool SameBytes(std::vector<std::vector<uint8_t>> (&ours)[kPlayers],
               std::vector<std::vector<uint8_t>> (&flat)[kPlayers], std::string& why) {
  for (int p = 0; p < kPlayers; ++p) {
    if (ours[p].size() != static_cast<size_t>(kComponents) || flat[p].size() != ours[p].size()) {
      why = "player " + std::to_string(p) + " got " + std::to_string(ours[p].size()) + " and " +
            std::to_string(flat[p].size()) + " packets";
      return false;
    }
    for (size_t i = 0; i < ours[p].size(); ++i) {
      std::vector<uint8_t> a = ours[p][i], b = flat[p][i];
      if (a.size() != b.size() || a.size() < 9) {
        why = "packet " + std::to_string(i) + " differs in length";
        return false;
      }
      for (size_t t = 1; t < 9; ++t) a[t] = b[t] = 0;
      if (a != b) {
        why = "packet " + std::to_string(i) + " differs";
        return false;
      }
    }
  }
  return true;
}

Session& TheSession() {
  static Session* session = [] {
    auto* s = new Session;
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    s->server = MakePeerManager();
    SetManagerByIndex(kManagerSlotNetworkPeers, s->server);
    s->server->SetMinimumFreeViewIds(kComponents + 50);
    if (s->server->InitializeServer(4, 0, false) != 0) {
      s->error = "no server";
      return s;
    }
    s->server->SetSendRate(1e-6f);
    for (int p = 0; p < kPlayers; ++p) {
      if (!net::testing::JoinRawPlayer(*s->server, {s->server}, s->raws[p])) {
        s->error = "a raw player did not join";
        return s;
      }
      s->playerAddresses[p] = s->server->Players()[static_cast<size_t>(p)].address;
    }
    for (int i = 0; i < kComponents; ++i) {
      const bench::SyncedTransform made = bench::MakeSyncedTransform();
      EntityObject* entity = made.entity;
      TransformComponent* transform = made.transform;
      NetworkSyncComponent* sync = made.sync;
      const NetworkId id = s->server->AllocateViewId();
      if (id.IsEmpty() || id.isSceneId != 0 || id.number > 0x3FFF) {
        s->error = "no id the flat writer's compact form holds";
        return s;
      }
      sync->SetViewId(id);
      s->entities.push_back(entity);
      s->transforms.push_back(transform);
      s->syncs.push_back(sync);
      FlatObject flat;
      flat.number = id.number;
      s->flat.push_back(flat);
    }
    // Every update sends from here on.
    s->server->SetSendRate(1e9f);
    std::vector<std::vector<uint8_t>> ours[kPlayers], flat[kPlayers];
    for (int round = 0; round < 2; ++round) {
      for (int p = 0; p < kPlayers; ++p) {
        ours[p].clear();
        flat[p].clear();
      }
      Move(*s);
      SendOurs(*s);
      if (!DrainPlayers(*s, kComponents, ours)) {
        s->error = "the players did not get the manager's states";
        return s;
      }
      SendFlat(*s);
      if (!DrainPlayers(*s, kComponents, flat)) {
        s->error = "the players did not get the flat writer's states";
        return s;
      }
      if (!SameBytes(ours, flat, s->error)) {
        s->error = (round == 0 ? "whole states: " : "changes: ") + s->error;
        return s;
      }
    }
    s->ok = true;
    return s;
  }();
  return *session;
}

bench::PeerFigures gFlat;

double MicrosecondsPerFrame(double seconds, int64_t frames) {
  return frames > 0 ? seconds * 1e6 / static_cast<double>(frames) : 0.0;
}

// One frame: the transforms move (not timed), the send, and the players take
// what arrived (not timed) so that the layer's queues stay short.
template <typename Send>
void RunFrames(benchmark::State& state, Session& s, Send send, double& seconds) {
  for (auto _ : state) {
    Move(s);
    seconds += send(s);
    if (!DrainPlayers(s, kComponents, nullptr)) {
      state.SkipWithError("the players did not get every state");
      return;
    }
  }
}

void BM_FlatWriter(benchmark::State& state) {
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double seconds = 0.0;
  RunFrames(state, s, &SendFlat, seconds);
  const double perFrame = MicrosecondsPerFrame(seconds, state.iterations());
  gFlat.Add(perFrame, state.iterations());
  state.counters["us_per_frame"] = perFrame;
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_PeerManagerStateSend(benchmark::State& state) {
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double seconds = 0.0;
  RunFrames(state, s, &SendOurs, seconds);
  const double perFrame = MicrosecondsPerFrame(seconds, state.iterations());
  state.counters["us_per_frame"] = perFrame;
  state.counters["x_flat"] = gFlat.RatioOf(perFrame);
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_FlatWriter)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PeerManagerStateSend)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
