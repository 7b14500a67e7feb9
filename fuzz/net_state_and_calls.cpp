// State updates, instantiations, destructions, view-id replies and remote
// calls from a client's server, from fuzzed bytes: the first byte picks
//   0: a packet handed to the client's dispatcher as from its server (state
//      messages 127 and 128 into objects of each kind in both modes, the
//      session's named calls and remote calls through the layer's framing);
//   1: a call's arguments decoded against a parameter list taken from the
//      input (a count byte, that many kind bytes, then the argument bits).
// Clones an instantiation makes are destroyed after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "NetworkFuzzWorld.h"
#include "network/sync/RemoteCallArguments.h"

using namespace orrery;

namespace {

constexpr size_t kMaxInputBytes = 1 << 16;

int32_t DecodingDispatch(EntityObject*, const std::string&, net::NetBitStream& arguments,
                         const NetworkMessageInfo& info) {
  // Every remote call is read as an integer and the message details.
  CallArgumentArena arena(CallArenaLimit(arguments.ByteCount()));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  return DecodeCallArguments(arguments, {CallParamKind::kInt32, CallParamKind::kMessageDetails}, info, arena, decoded,
                             reason)
             ? 1
             : -1;
}

fuzz::FuzzWorld& World() {
  static fuzz::FuzzWorld world = [] {
    fuzz::FuzzWorld made = fuzz::MakeFuzzWorld();
    SetNetworkCallDispatchHook(&DecodingDispatch);
    return made;
  }();
  return world;
}

bool IsFixed(const fuzz::FuzzWorld& world, const NetworkSyncComponent* component) {
  for (const NetworkSyncComponent* s : world.synced)
    if (s == component) return true;
  return false;
}

void DestroyClones(fuzz::FuzzWorld& world) {
  std::vector<EntityObject*> roots;
  world.manager->SyncAllList().ForEach([&](IntrusiveListNode& node) {
    NetworkSyncComponent* component = static_cast<SyncListNode&>(node).owner;
    EntityObject* entity = component->GetEntity();
    if (IsFixed(world, component) || entity == nullptr || entity == world.prefab || entity->IsPersistent()) return;
    bool seen = false;
    for (EntityObject* r : roots) seen = seen || r == entity;
    if (!seen) roots.push_back(entity);
  });
  for (EntityObject* entity : roots) {
    std::vector<ObjectBase*> components;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) components.push_back(entity->GetComponentAt(i));
    for (auto it = components.rbegin(); it != components.rend(); ++it) DestroyObjectAndFree(*it);
    DestroyObjectAndFree(entity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzWorld& world = World();
  if (size < 1 || size > kMaxInputBytes) return 0;
  if (data[0] % 2 == 0) {
    world.manager->Dispatch(fuzz::FuzzPacket(std::vector<uint8_t>(data + 1, data + size)));
    DestroyClones(world);
    return 0;
  }
  if (size < 2) return 0;
  const size_t count = data[1] % 17;
  if (size < 2 + count) return 0;
  std::vector<CallParamKind> params;
  for (size_t i = 0; i < count; ++i)
    params.push_back(static_cast<CallParamKind>(data[2 + i] % (static_cast<uint8_t>(CallParamKind::kUnsupported) + 1)));
  const uint8_t* bytes = data + 2 + count;
  const size_t byteCount = size - 2 - count;
  net::NetBitStream stream(bytes, byteCount, false);
  CallArgumentArena arena(CallArenaLimit(byteCount));
  std::vector<DecodedCallArgument> decoded;
  const char* reason = nullptr;
  NetworkMessageInfo info;
  const bool ok = DecodeCallArguments(stream, params, info, arena, decoded, reason);
  if (ok && decoded.size() != params.size()) __builtin_trap();
  if (!ok && reason == nullptr) __builtin_trap();
  if (arena.BytesUsed() > CallArenaLimit(byteCount)) __builtin_trap();
  return 0;
}
