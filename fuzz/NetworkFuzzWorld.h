// The world of the state-and-call fuzz target and its seed tool: a peer
// manager made a client of a server address without a network (the server's
// acceptance handed to its dispatcher), synchronised objects of each kind
// the target writes into, a prefab in the asset map, and the remote-call
// name the calls use.
#pragma once

#include <vector>

#include "NetworkFuzzSession.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/transform/TransformComponent.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/sync/NetworkCallRegistry.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::fuzz {

inline constexpr const char* kFuzzCallName = "FuzzCall";
inline const net::NetAddress kFuzzServer{0x7F000001u, 40002};
inline constexpr NetworkPeerManager::AssetId kFuzzPrefab = {1, 2, 3, 4};

struct FuzzWorld {
  NetworkPeerManager* manager = nullptr;
  // Delta transform (scene id 1), whole-state transform (2), an observed
  // object of no replicated kind (3), and nothing observed (4).
  std::vector<NetworkSyncComponent*> synced;
  EntityObject* prefab = nullptr;
};

inline net::NetPacket FuzzPacket(std::vector<uint8_t> bytes) {
  net::NetPacket packet;
  packet.sender = kFuzzServer;
  packet.senderId = net::NetUniqueId{7};
  packet.data = std::move(bytes);
  packet.bitLength = packet.data.size() * 8;
  return packet;
}

inline EntityObject* FuzzEntity(const char* name, int32_t syncs, bool active) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  transform->Reset();
  entity->AttachComponent(transform);
  if (active) entity->Activate();
  for (int32_t i = 0; i < syncs; ++i) {
    auto* sync = ProduceObjectOfClass<NetworkSyncComponent>();
    sync->Reset();
    entity->AttachComponent(sync);
    sync->AfterReset();
  }
  return entity;
}

inline FuzzWorld MakeFuzzWorld() {
  StartSessionObjectModel();
  FuzzWorld world;
  world.manager = ProduceObjectOfClass<NetworkPeerManager>();
  SetManagerByIndex(kManagerSlotNetworkPeers, world.manager);
  RegisterRemoteCallName(kFuzzCallName, nullptr);
  world.manager->Dispatch(FuzzPacket({net::kNoticeConnectionAccepted}));
  std::vector<uint8_t> acceptance = {129};
  for (uint32_t w : {1u, 0u, 4u, 50u, 1u, 1u})
    for (int s = 24; s >= 0; s -= 8) acceptance.push_back(static_cast<uint8_t>(w >> s));
  world.manager->Dispatch(FuzzPacket(acceptance));
  const int32_t modes[4] = {NetworkSyncComponent::kSyncDelta, NetworkSyncComponent::kSyncWhole,
                            NetworkSyncComponent::kSyncDelta, NetworkSyncComponent::kSyncDelta};
  for (int i = 0; i < 4; ++i) {
    EntityObject* entity = FuzzEntity("synced", 1, true);
    auto* sync = static_cast<NetworkSyncComponent*>(entity->GetComponentAt(1));
    sync->SetSyncMode(modes[i]);
    sync->SetEnabled(false);
    sync->SetEnabled(true);  // into the list of its mode
    sync->SetViewId(MakeSceneId(static_cast<uint32_t>(i + 1)));
    if (i == 2) sync->SetObserved(ObjectRef(entity->GetInstanceId()));
    if (i == 3) sync->SetObserved(ObjectRef());
    world.synced.push_back(sync);
  }
  world.prefab = FuzzEntity("prefab", 2, false);
  for (int32_t i = 0; i < world.prefab->GetComponentCount(); ++i) world.prefab->GetComponentAt(i)->SetPersistent(true);
  world.prefab->SetPersistent(true);
  world.prefab->RequestActivation(true);
  world.manager->SetAssetEntry(kFuzzPrefab, ObjectRef(world.prefab->GetInstanceId()));
  return world;
}

}  // namespace orrery::fuzz
