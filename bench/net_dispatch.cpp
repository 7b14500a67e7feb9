// Messages per second through the peer manager's pump and dispatcher: a
// recorded stream of 100,000 packets from a player (state updates for 1,000
// transform components it owns, and every tenth packet a remote call to a
// native handler) handed to the manager's peer as the layer hands over what
// arrives, then taken by the manager's frame update. The peer is a flat loop
// over the same recorded packets that reads the id byte (and the timestamp),
// and calls the same component read and the same handler directly. Goal: at
// most 1.3x.
//
// The stream is recorded once: a raw player of the test helpers joins a
// server manager on 127.0.0.1 and sends it, and a plug-in on the server's
// peer keeps a copy of every packet as the layer handed it over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetBenchEntities.h"
#include "PeerMedian.h"
#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "network/StateSyncStream.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery {
namespace {

using net::NetAddress;
using net::NetBitStream;
using net::NetPacket;

constexpr int kComponents = 1000;
constexpr int kPackets = 100000;
constexpr int kCallEvery = 10;
constexpr const char* kCallName = "BenchNativeCall";

// The native handler of the remote calls: three floats, summed.
struct HandlerTally {
  uint64_t calls = 0;
  double sum = 0.0;
};
HandlerTally gTally;

void NativeCallHandler(const uint8_t* data, size_t bitCount, const NetAddress& /*sender*/, uint64_t timestampMs,
                       const std::string& /*name*/) {
  NetBitStream stream(data, (bitCount + 7) / 8, false);
  for (int i = 0; i < 3; ++i) {
    uint32_t bits = 0;
    if (!stream.ReadBits(bits, 32)) return;
    float value;
    std::memcpy(&value, &bits, 4);
    gTally.sum += value;
  }
  gTally.sum += static_cast<double>(timestampMs & 1u);
  ++gTally.calls;
}

// Keeps a copy of every packet from one address and takes it, so that the
// manager sees none of them while the stream is recorded.
class Recorder : public net::NetPlugin {
 public:
  explicit Recorder(const NetAddress& from) : from_(from) {}
  bool OnReceive(net::NetPeer& /*peer*/, const NetPacket& packet) override {
    if (!(packet.sender == from_)) return false;
    packets.push_back(packet);
    return true;
  }
  std::vector<NetPacket> packets;

 private:
  NetAddress from_;
};

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// A state message as a player writes it: the timestamp, the id (128 whole,
// 127 changes), the view id and the ten floats of a transform in delta form
// (a change bit, then the 32 bits when set).
std::vector<uint8_t> StateMessage(uint8_t messageId, const NetworkId& id, const float (&values)[10],
                                  const bool (&changed)[10]) {
  NetBitStream stream;
  stream.WriteBits(27, 8);
  WriteBigEndian64(stream, net::NetTimeMs());
  stream.WriteBits(messageId, 8);
  id.Write(stream);
  for (int i = 0; i < 10; ++i) {
    stream.WriteBit(changed[i]);
    if (changed[i]) stream.WriteBits(BitsOf(values[i]), 32);
  }
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.ByteCount());
}

struct Session {
  NetworkPeerManager* server = nullptr;
  net::testing::RawPlayer raw;
  NetAddress rawAddress;
  std::vector<EntityObject*> entities;
  std::vector<TransformComponent*> transforms;
  std::vector<NetworkSyncComponent*> syncs;
  // The flat loop's table: a component by its view id's number.
  uint32_t firstNumber = 0;
  std::vector<NetworkSyncComponent*> byNumber;
  std::vector<NetPacket> recorded;
  bool ok = false;
  std::string error;
};

bool SendAll(Session& s, const std::vector<std::vector<uint8_t>>& states, int& stateIndex, int count) {
  for (int i = 0; i < count; ++i) {
    const int index = stateIndex + i;
    if (index % kCallEvery == kCallEvery - 1) {
      NetBitStream arguments;
      for (int k = 0; k < 3; ++k) arguments.WriteBits(BitsOf(0.25f * static_cast<float>(k + index % 7)), 32);
      if (!net::testing::RawPlayerCall(*s.server, s.raw, kCallName, arguments)) return false;
    } else {
      const std::vector<uint8_t>& bytes = states[static_cast<size_t>(index)];
      if (!s.raw.peer.Send(bytes.data(), bytes.size(), 1, net::kReliableOrdered, 0,
                           net::testing::ServerAt(*s.server), false))
        return false;
    }
  }
  stateIndex += count;
  return true;
}

Session& TheSession() {
  static Session* session = [] {
    auto* s = new Session;
    StartNetworkObjectModel();
    s->server = MakePeerManager();
    SetManagerByIndex(kManagerSlotNetworkPeers, s->server);
    s->server->SetMinimumFreeViewIds(kComponents + 50);
    if (s->server->InitializeServer(4, 0, false) != 0) {
      s->error = "no server";
      return s;
    }
    // The frame update takes packets only: no state is sent back.
    s->server->SetSendRate(1e-6f);
    SetLogLineHook(&net::testing::RecordLogLine);
    if (!net::testing::JoinRawPlayer(*s->server, {s->server}, s->raw)) {
      s->error = "the raw player did not join";
      return s;
    }
    s->rawAddress = s->server->Players()[0].address;
    const int32_t player = s->server->Players()[0].playerId;
    // The player's own ids, as its acceptance handed them out.
    std::vector<NetworkId> ids;
    for (uint32_t n = 1; n < (1u << 20) && ids.size() < kComponents; ++n) {
      const NetworkId id = MakeAllocatedId(n);
      if (s->server->GetViewIdAllocator().OwnerOf(id) == player) ids.push_back(id);
    }
    if (ids.size() != kComponents) {
      s->error = "the player holds too few ids";
      return s;
    }
    s->firstNumber = ids.front().number;
    s->byNumber.assign(ids.back().number - s->firstNumber + 1, nullptr);
    for (const NetworkId& id : ids) {
      const bench::SyncedTransform made = bench::MakeSyncedTransform();
      EntityObject* entity = made.entity;
      TransformComponent* transform = made.transform;
      NetworkSyncComponent* sync = made.sync;
      sync->SetViewId(id);
      s->entities.push_back(entity);
      s->transforms.push_back(transform);
      s->syncs.push_back(sync);
      s->byNumber[id.number - s->firstNumber] = sync;
    }
    s->server->Peer().RegisterCall(kCallName, &NativeCallHandler);

    // The stream: every component's whole state first, then changes of its
    // position (x and z move, the rest stays) in turn.
    std::vector<std::vector<uint8_t>> states(kPackets);
    int component = 0, round = 0;
    for (int i = 0; i < kPackets; ++i) {
      if (i % kCallEvery == kCallEvery - 1) continue;
      const float step = 0.01f * static_cast<float>(round + 1);
      const float values[10] = {static_cast<float>(component) + step, 1.0f, step * 2.0f, 0, 0, 0, 1, 1, 1, 1};
      const bool all[10] = {true, true, true, true, true, true, true, true, true, true};
      const bool moved[10] = {true, false, true, false, false, false, false, false, false, false};
      states[static_cast<size_t>(i)] = StateMessage(round == 0 ? 128 : 127, ids[static_cast<size_t>(component)],
                                                    values, round == 0 ? all : moved);
      if (++component == kComponents) {
        component = 0;
        ++round;
      }
    }
    Recorder recorder(s->rawAddress);
    s->server->Peer().AttachPlugin(&recorder);
    int sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (recorder.packets.size() < static_cast<size_t>(kPackets) && std::chrono::steady_clock::now() < deadline) {
      // A few thousand in flight at most, so that the layer's queues stay
      // short while the stream is recorded.
      if (sent < kPackets && static_cast<size_t>(sent) < recorder.packets.size() + 2000) {
        const int count = std::min(500, kPackets - sent);
        if (!SendAll(*s, states, sent, count)) {
          s->error = "the raw player could not send";
          break;
        }
      }
      s->server->Update();
      s->raw.seen.Poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    s->server->Peer().DetachPlugin(&recorder);
    s->recorded = std::move(recorder.packets);
    if (s->recorded.size() != static_cast<size_t>(kPackets)) {
      if (s->error.empty()) s->error = "the stream was not recorded whole";
      return s;
    }
    s->ok = true;
    return s;
  }();
  return *session;
}

std::vector<float> Positions(const Session& s) {
  std::vector<float> out;
  for (TransformComponent* t : s.transforms) {
    const Vector3 p = t->GetLocalPosition();
    out.insert(out.end(), {p.x, p.y, p.z});
  }
  return out;
}

void ResetTransforms(Session& s) {
  for (TransformComponent* t : s.transforms) t->SetLocalPosition(Vector3(-1, -1, -1));
}

// Ours: the recorded packets are queued on the peer as its service thread
// queues what arrives, a frame's worth at a time (one state of every
// component, and the calls among them), and each frame update takes and
// dispatches what waits; only the updates are timed.
constexpr int kPacketsPerFrame = kComponents;

// One frame update, timed; a function of its own so that a profile can be
// limited to it (valgrind --toggle-collect='*TimedUpdate*').
__attribute__((noinline)) double TimedUpdate(Session& s) {
  const auto start = std::chrono::steady_clock::now();
  s.server->Update();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double RunOurs(Session& s) {
  double seconds = 0.0;
  for (size_t first = 0; first < s.recorded.size(); first += kPacketsPerFrame) {
    const size_t end = std::min(s.recorded.size(), first + kPacketsPerFrame);
    for (size_t i = first; i < end; ++i) {
      const NetPacket& p = s.recorded[i];
      s.server->Peer().PostPluginNotice(p.data.data(), p.data.size(), p.sender, p.senderId);
    }
    seconds += TimedUpdate(s);
  }
  return seconds;
}

// The flat loop: the id byte (after the timestamp when there is one), the
// component by its view id's number, the same read; the named call's frame
// and the same handler.
__attribute__((noinline)) double RunFlat(Session& s) {
  const auto start = std::chrono::steady_clock::now();
  for (const NetPacket& p : s.recorded) {
    const uint8_t* data = p.data.data();
    const size_t size = p.data.size();
    uint8_t id = data[0];
    if (id == 27 && size > 9) id = data[9];
    if (id == net::kNamedCallId) {
      net::NamedCallFrame frame;
      if (net::ReadNamedCall(data, size, frame) == nullptr)
        NativeCallHandler(frame.arguments, frame.argumentBits, p.sender, frame.hasTimestamp ? frame.timestampMs : 0,
                          frame.name);
      continue;
    }
    NetBitStream stream(data, size, false);
    uint32_t word = 0;
    uint64_t timeMs = 0;
    stream.ReadBits(word, 8);
    if (word == 27) {
      ReadBigEndian64(stream, timeMs);
      stream.ReadBits(word, 8);
    }
    NetworkId viewId;
    if (!viewId.Read(stream)) continue;
    NetworkSyncComponent* component = s.byNumber[viewId.number - s.firstNumber];
    NetworkMessageInfo info;
    info.timestamp = static_cast<double>(timeMs) / 1000.0;
    info.sender = 1;
    info.viewId = viewId;
    component->ReadState(stream, info, static_cast<uint8_t>(word));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bench::PeerFigures gFlat;

double NanosecondsPerPacket(double seconds, int64_t runs) {
  return runs > 0 ? seconds * 1e9 / static_cast<double>(runs * kPackets) : 0.0;
}

// Both paths leave every transform where the last change put it and run the
// handler for every call.
bool SameOutcome(Session& s, std::string& why) {
  ResetTransforms(s);
  gTally = {};
  RunFlat(s);
  const std::vector<float> flat = Positions(s);
  const HandlerTally flatTally = gTally;
  ResetTransforms(s);
  gTally = {};
  RunOurs(s);
  const std::vector<float> ours = Positions(s);
  if (gTally.calls != flatTally.calls || gTally.calls != static_cast<uint64_t>(kPackets / kCallEvery) ||
      gTally.sum != flatTally.sum) {
    why = "the handler ran " + std::to_string(gTally.calls) + " times against " + std::to_string(flatTally.calls);
    return false;
  }
  if (ours != flat) {
    why = "the transforms differ";
    return false;
  }
  if (flat[0] == -1.0f) {
    why = "no state reached the transforms";
    return false;
  }
  return true;
}

void BM_FlatLoop(benchmark::State& state) {
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::string why;
  if (!SameOutcome(s, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) seconds += RunFlat(s);
  const double perPacket = NanosecondsPerPacket(seconds, state.iterations());
  gFlat.Add(perPacket, state.iterations());
  state.counters["ns_per_packet"] = perPacket;
  state.counters["packets_per_s"] = perPacket > 0 ? 1e9 / perPacket : 0.0;
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_PeerManagerDispatch(benchmark::State& state) {
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) seconds += RunOurs(s);
  const double perPacket = NanosecondsPerPacket(seconds, state.iterations());
  state.counters["ns_per_packet"] = perPacket;
  state.counters["packets_per_s"] = perPacket > 0 ? 1e9 / perPacket : 0.0;
  state.counters["x_flat"] = gFlat.RatioOf(perPacket);
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_FlatLoop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PeerManagerDispatch)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
