#pragma once

// The network benchmarks' synchronised objects: an active entity with a
// transform and a sync component sending changes, as a level's would be.

#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "network/sync/NetworkSyncComponent.h"

namespace orrery::bench {

struct SyncedTransform {
  EntityObject* entity = nullptr;
  TransformComponent* transform = nullptr;
  NetworkSyncComponent* sync = nullptr;
};

inline SyncedTransform MakeSyncedTransform() {
  SyncedTransform made;
  made.entity = ProduceObjectOfClass<EntityObject>();
  made.entity->SetName("synced");
  made.transform = ProduceObjectOfClass<TransformComponent>();
  made.transform->Reset();
  made.entity->AttachComponent(made.transform);
  made.entity->Activate();
  made.sync = ProduceObjectOfClass<NetworkSyncComponent>();
  made.sync->Reset();
  made.sync->SetSyncMode(NetworkSyncComponent::kSyncDelta);
  made.entity->AttachComponent(made.sync);
  made.sync->AfterReset();
  return made;
}

}  // namespace orrery::bench
