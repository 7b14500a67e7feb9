// Network instantiation and destruction: a prefab of the asset map cloned
// on every peer with the view ids of its synchronised objects, and objects
// destroyed by view id. An instantiation or destruction from a client is
// outside input: it must name a registered prefab, carry only ids the
// server handed that client, and destroy only that client's objects.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectCloning.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/StateSyncStream.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/sync/NetworkScriptHooks.h"
#include "network/sync/NetworkSyncComponent.h"
#include "script/ScriptObjectQueries.h"

namespace orrery {

using net::NetAddress;
using net::NetBitStream;

namespace {

// OnInstantiate uses this class id to pick the script behaviours out of a clone's hierarchy.
constexpr int32_t kScriptBehaviourClassId = 114;

// While this is null, OnInstantiate takes the result as 0 and logs each behaviour as having no
// script instance.
NetworkCreatedHook gCreatedHook = nullptr;

// Reduces a reference to an entity or to one of its components to the entity, so that callers
// accept either. Null and objects of other classes give null.
EntityObject* EntityOf(ObjectBase* object) {
  if (object == nullptr) return nullptr;
  if (IsClassDerivedFrom(object->GetClassId(), EntityObject::kClassId)) return static_cast<EntityObject*>(object);
  if (ComponentBase* component = AsComponent(object)) return component->GetEntity();
  return nullptr;
}

// The components of a hierarchy that derive from the class, depth first:
// an entity's components in order, then its children in order. An explicit
// stack; every entity is visited at most once.
std::vector<ComponentBase*> ComponentsInHierarchy(EntityObject* root, int32_t classId) {
  std::vector<ComponentBase*> found;
  std::vector<EntityObject*> stack;
  std::vector<EntityObject*> visited;
  if (root != nullptr) stack.push_back(root);
  while (!stack.empty()) {
    EntityObject* entity = stack.back();
    stack.pop_back();
    // A child link that led back to an entity already seen would otherwise keep the loop running
    // for ever.
    if (std::find(visited.begin(), visited.end(), entity) != visited.end()) continue;
    visited.push_back(entity);
    TransformComponent* transform = nullptr;
    for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
      ComponentBase* component = entity->GetComponentAt(i);
      if (component == nullptr) continue;
      if (IsClassDerivedFrom(component->GetClassId(), classId)) found.push_back(component);
      if (transform == nullptr && component->GetClassId() == TransformComponent::kClassId)
        transform = static_cast<TransformComponent*>(component);
    }
    // Children hang on the transform, so an entity without one adds its own components and ends
    // this branch.
    if (transform == nullptr) continue;
    // Children are pushed last to first because the stack pops the newest: for children A and B it
    // pushes B, then A, and walks all of A's subtree before B. View ids are matched to
    // synchronised objects by their position in this walk, so sender and receiver must keep the
    // same order.
    for (int32_t c = transform->GetChildCount() - 1; c >= 0; --c) {
      TransformComponent* child = transform->GetChild(c);
      if (child != nullptr && child->GetEntity() != nullptr) stack.push_back(child->GetEntity());
    }
  }
  return found;
}

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool UsableRotation(const Quaternion& q) {
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) return false;
  // The squares are summed in double, so large finite floats cannot overflow to infinity. The
  // bound refuses a rotation of almost no length: all zeros give 0 and fail, while (0, 0, 0, 1)
  // gives 1 and passes.
  return double{q.x} * q.x + double{q.y} * q.y + double{q.z} * q.z + double{q.w} * q.w > 1e-12;
}

}  // namespace

void SetNetworkCreatedHook(NetworkCreatedHook hook) { gCreatedHook = hook; }
NetworkCreatedHook GetNetworkCreatedHook() { return gCreatedHook; }

// Draws one view id for each synchronised object of the prefab, writes the arguments, sends them
// as a buffered call to all, then feeds the same bits to its own OnInstantiate. The local clone is
// thus built by the same decoding as the remote ones. Returns that clone, or null when a check
// fails.
ObjectBase* NetworkPeerManager::NetworkInstantiate(ObjectBase* prefab, const Vector3& position,
                                                   const Quaternion& rotation, int32_t group) {
  if (!IsServer() && !IsClient()) {
    LogPrintf("%s\n", net::kInstantiateNotConnectedLog);
    return nullptr;
  }
  EntityObject* entity = EntityOf(prefab);
  if (entity == nullptr) {
    LogPrintf("Network: %s is neither an entity nor a component; nothing is instantiated\n",
              prefab != nullptr ? prefab->GetName() : "(null)");
    return nullptr;
  }
  AssetId assetId;
  if (!FindAssetId(entity->GetInstanceId(), assetId)) {
    LogPrintf("Network: %s is not in the asset map; nothing is instantiated\n", entity->GetName());
    return nullptr;
  }
  // The group is used as a bit number in 32-bit masks, hence 0 to 31.
  if (group < 0 || group > 31) {
    ORRERY_ERROR(net::kBadGroupReport);
    return nullptr;
  }
  int32_t componentIndex = net::kInstantiateWholeEntity;
  // The cast holds because EntityOf gave an entity for something that is not that entity, which
  // leaves only a component.
  if (prefab != entity) componentIndex = entity->GetComponentIndex(static_cast<ComponentBase*>(prefab));
  // The index travels as one byte, so a component that is not found or lies beyond 255 cannot be
  // sent.
  if (componentIndex < 0 || componentIndex > 255) {
    LogPrintf("Network: the component of %s cannot be named in an instantiation\n", entity->GetName());
    return nullptr;
  }
  const size_t count = ComponentsInHierarchy(entity, NetworkSyncComponent::kClassId).size();
  std::vector<NetworkId> ids;
  ids.reserve(count);
  for (size_t i = 0; i < count; ++i) ids.push_back(AllocateViewId());

  NetBitStream arguments;
  // The flag false makes this stream write; OnInstantiate passes true to read. The order of the
  // fields below must stay the same as the order of the reads there.
  StateSyncStream values(arguments, false);
  int32_t groupValue = group;
  // The Serialize calls serve reading as well as writing and so take variables they could change;
  // the parameters are copied into locals for them.
  values.SerializeI32(groupValue);
  for (uint32_t word : assetId) {
    int32_t value = static_cast<int32_t>(word);
    values.SerializeI32(value);
  }
  uint8_t index = static_cast<uint8_t>(componentIndex);
  values.SerializeU8(index);
  Vector3 p = position;
  Quaternion q = rotation;
  values.SerializeVector(p, 0.0f);
  values.SerializeQuaternion(q, 0.0f);
  int32_t n = static_cast<int32_t>(ids.size());
  values.SerializeI32(n);
  for (NetworkId& id : ids) values.SerializeNetworkId(id);
  if (values.WriteFailed()) return nullptr;
  SendRemoteCall(net::kCallInstantiate, net::kCallToAll | net::kCallBuffered, arguments,
                 ids.empty() ? NetworkId{} : ids[0], group);
  // The last argument marks the call as local, which skips the checks of the sender.
  return OnInstantiate(arguments.Data(), arguments.BitCount(), peer_->OwnAddress(), net::NetTimeMs(), true);
}

// Handles both received instantiations and this peer's own. It checks the sender, decodes and
// bounds the arguments, finds the prefab, and on a server checks the ids; only then does it clone,
// hand out the ids, wake the clones, tell the scripts and pass the call on. A return before the
// cloning leaves the scene as it was.
ObjectBase* NetworkPeerManager::OnInstantiate(const uint8_t* data, size_t bitCount, const NetAddress& sender,
                                              uint64_t timestampMs, bool local) {
  // A null record marks a local call from here on, since a received call without a player record
  // is refused below.
  const NetworkPlayerRecord* record = local ? nullptr : FindPlayerByAddress(sender);
  if (!local) {
    // With the proxy in use, the server's messages arrive from the proxy's address instead of the
    // server's own.
    const bool fromServer = IsClient() && (IsProxyEnabled() ? IsProxy(sender) : sender == serverAddress_);
    if (IsClient() && !fromServer) {
      Refuse("an instantiation on a client from a system that is not its server", sender);
      return nullptr;
    }
    if (!IsServer() && !IsClient()) {
      Refuse("an instantiation outside a session", sender);
      return nullptr;
    }
    if (record == nullptr) {
      Refuse("an instantiation from a system that is not a player", sender);
      return nullptr;
    }
  }
  // The bit count is rounded up to whole bytes: 17 bits give (17 + 7) / 8 = 3 bytes.
  NetBitStream stream(data, (bitCount + 7) / 8, false);
  StateSyncStream values(stream, true);
  int32_t group = 0;
  values.SerializeI32(group);
  AssetId assetId{};
  for (uint32_t& word : assetId) {
    int32_t value = 0;
    values.SerializeI32(value);
    word = static_cast<uint32_t>(value);
  }
  uint8_t componentIndex = 0;
  values.SerializeU8(componentIndex);
  Vector3 position;
  Quaternion rotation;
  values.SerializeVector(position, 0.0f);
  values.SerializeQuaternion(rotation, 0.0f);
  int32_t n = 0;
  values.SerializeI32(n);
  // Every id takes at least 16 bits: a count beyond what remains is refused
  // before anything is allocated for it.
  if (!values.IsReadOk() || n < 0 || static_cast<size_t>(n) > stream.BitsLeft() / 16 || group < 0 || group > 31 ||
      !Finite(position) || !UsableRotation(rotation)) {
    Refuse("a malformed instantiation", sender);
    return nullptr;
  }
  // The count is bounded by what the stream still holds: with 40 bits left, 40 / 16 = 2 ids pass
  // and a count of 3 is refused.
  std::vector<NetworkId> ids(static_cast<size_t>(n));
  for (NetworkId& id : ids) values.SerializeNetworkId(id);
  // An id may take more than the 16 bits assumed above, so the stream can still run out while the
  // ids are read.
  if (!values.IsReadOk()) {
    Refuse("a malformed instantiation", sender);
    return nullptr;
  }
  // The player's mask has one bit for each group: with a mask of binary 101, groups 0 and 2 are
  // taken and group 1 is dropped. A call dropped here is not passed on either.
  if (record != nullptr && ((record->receiveGroups >> group) & 1u) == 0) {
    LogInfo("Network: an instantiation in group %d from %s is not taken\n", group, sender.ToText().c_str());
    return nullptr;
  }
  ObjectBase* asset = ResolveAsset(assetId);
  EntityObject* prefab = EntityOf(asset);
  if (prefab == nullptr) {
    LogPrintf("Network: an instantiation names asset %08x%08x%08x%08x, which the asset map lacks\n", assetId[0],
              assetId[1], assetId[2], assetId[3]);
    return nullptr;
  }
  ObjectBase* source = prefab;
  if (componentIndex != net::kInstantiateWholeEntity) {
    // The index comes from the message and can be as high as 255, so it is checked against the
    // prefab's own component count.
    if (componentIndex >= prefab->GetComponentCount()) {
      LogPrintf("Network: an instantiation of %s names component %u of %d\n", prefab->GetName(),
                static_cast<unsigned>(componentIndex), prefab->GetComponentCount());
      return nullptr;
    }
    source = prefab->GetComponentAt(componentIndex);
    if (source == nullptr) return nullptr;
  }
  // Counted over the whole entity even when a single component is named, just as
  // NetworkInstantiate counts when it draws the ids.
  const size_t syncCount = ComponentsInHierarchy(prefab, NetworkSyncComponent::kClassId).size();
  if (IsServer() && record != nullptr) {
    // A client's instantiation carries ids the server handed that client,
    // no more than the prefab has synchronised objects.
    if (ids.size() > syncCount) {
      Refuse("an instantiation with more ids than its prefab has synchronised objects", sender);
      return nullptr;
    }
    for (const NetworkId& id : ids) {
      // Scene ids, number 0 and ids allotted to another player are refused, so a client cannot
      // take over the id of someone else's object.
      if (id.isSceneId != 0 || id.number == 0 || allocator_.OwnerOf(id) != record->playerId) {
        Refuse("an instantiation with ids that are not the sender's", sender);
        return nullptr;
      }
    }
  }
  ClonePairMap map;
  ObjectBase* clone = CloneObjectPlaced(source, position, rotation, map);
  EntityObject* cloneEntity = EntityOf(clone);
  if (cloneEntity == nullptr) return nullptr;
  const std::vector<ComponentBase*> syncs = ComponentsInHierarchy(cloneEntity, NetworkSyncComponent::kClassId);
  const size_t given = std::min(syncs.size(), ids.size());
  // Ids go to the synchronised objects by position in the walk, and before WakeClones, so that the
  // clones wake with their ids in place. With 3 ids for 2 objects the first two are set and the
  // surplus is only logged.
  for (size_t i = 0; i < given; ++i) static_cast<NetworkSyncComponent*>(syncs[i])->SetViewId(ids[i]);
  if (ids.size() > syncs.size()) {
    LogPrintf("Network: an instantiation of %s carries %zu ids for %zu synchronised objects\n", prefab->GetName(),
              ids.size(), syncs.size());
  } else if (ids.size() < syncs.size()) {
    LogPrintf("Network: %zu synchronised objects of %s are left without ids\n", syncs.size() - ids.size(),
              prefab->GetName());
  }
  WakeClones(map);
  // The record cannot be null for a received call, because that case was refused at the top.
  const int32_t senderId = local ? ownPlayerId_ : record->playerId;
  const double seconds = static_cast<double>(timestampMs) / 1000.0;
  // Scripts are told after the clones are awake. A result of 0 is logged and does not undo the
  // instantiation.
  for (ComponentBase* behaviour : ComponentsInHierarchy(cloneEntity, kScriptBehaviourClassId)) {
    const int32_t result = gCreatedHook != nullptr ? gCreatedHook(behaviour, senderId, seconds) : 0;
    if (result == 0) {
      LogPrintf("Network: the script behaviour of %s has no script instance to tell of its instantiation\n",
                behaviour->GetEntity() != nullptr ? behaviour->GetEntity()->GetName() : "(no entity)");
    }
  }
  // This comes last, so a refused or failed instantiation is never passed on. The original bits
  // are handed over rather than written anew.
  RelayOrBufferReceivedCall(net::kCallInstantiate, net::kCallToAll | net::kCallBuffered, data, bitCount,
                            ids.empty() ? NetworkId{} : ids[0], group, sender, timestampMs);
  return clone;
}

// Destroys the whole entity that carries the component, by instance id and after a delay. A
// component without an entity is left alone.
void NetworkPeerManager::DestroySynced(NetworkSyncComponent& component) {
  EntityObject* entity = component.GetEntity();
  if (entity == nullptr) return;
  DestroyObjectWithDelay(entity->GetInstanceId(), net::kNetworkDestroyDelay);
}

// Destroys the object here first and then tells the other side: a server calls all, a client calls
// its server. An unknown id is reported and nothing is sent; outside a session the destruction
// stays local.
void NetworkPeerManager::NetworkDestroy(const NetworkId& id) {
  LogInfo("Network: destroying %s\n", id.ToText().c_str());
  NetworkSyncComponent* component = FindSyncComponent(id);
  if (component == nullptr) {
    ORRERY_ERROR(net::kDestroyUnknownIdReport);
    return;
  }
  // The group is read before the destruction, while the component is certain to exist.
  const int32_t group = component->GetGroup();
  DestroySynced(*component);
  NetBitStream arguments;
  NetworkId written = id;
  if (!written.Write(arguments)) return;
  if (IsServer()) {
    SendCallToAll(net::kCallDestroy, arguments.Data(), arguments.BitCount(), NetAddress::Unassigned(), group,
                  net::NetTimeMs());
  } else if (IsClient()) {
    SendCallToServer(net::kCallDestroy, arguments.Data(), arguments.BitCount(), group, net::NetTimeMs());
  }
}

// A client takes destructions only from its server or the proxy; a server takes them from a known
// player, and only for ids allotted to that player. The server then passes the call on.
void NetworkPeerManager::OnDestroy(const uint8_t* data, size_t bitCount, const NetAddress& sender) {
  const NetworkPlayerRecord* record = FindPlayerByAddress(sender);
  const bool fromServer = IsClient() && (IsProxyEnabled() ? IsProxy(sender) : sender == serverAddress_);
  if ((IsClient() && !fromServer) || (!IsClient() && !IsServer())) {
    Refuse("a destruction from a system that is not this client's server", sender);
    return;
  }
  if (record == nullptr) {
    Refuse("a destruction from a system that is not a player", sender);
    return;
  }
  NetBitStream stream(data, (bitCount + 7) / 8, false);
  NetworkId id;
  if (!id.Read(stream)) {
    Refuse("a malformed destruction", sender);
    return;
  }
  LogDetail("Network: %s destroys %s\n", sender.ToText().c_str(), id.ToText().c_str());
  // Only the server checks ownership; a client relies on the check its server has made.
  if (IsServer() && allocator_.OwnerOf(id) != record->playerId) {
    Refuse("a destruction of an object the sender does not own", sender);
    return;
  }
  NetworkSyncComponent* component = FindSyncComponent(id);
  // Group 0 stands in when no object has the id, since a server passes the destruction on even
  // then.
  int32_t group = 0;
  if (component == nullptr) {
    LogPrintf("Network: no synchronised object has %s to destroy\n", id.ToText().c_str());
  } else {
    group = component->GetGroup();
    DestroySynced(*component);
  }
  if (IsServer()) SendCallToAll(net::kCallDestroy, data, bitCount, sender, group, net::NetTimeMs());
}

// A client may name only itself here. The ids come from both lists of synchronised objects and are
// filtered by the owner the allocator gives.
void NetworkPeerManager::DestroyPlayerObjects(int32_t playerId) {
  if (IsClient() && playerId != ownPlayerId_) {
    LogPrintf("Network: a client destroys only its own objects, not those of player %d\n", playerId);
    return;
  }
  // The ids are copied out first and destroyed after the walk, so the lists are not changed while
  // they are being iterated.
  std::vector<NetworkId> owned;
  for (IntrusiveList* list : {&syncStateList_, &syncCallOnlyList_}) {
    list->ForEach([&](IntrusiveListNode& node) {
      const NetworkId& id = static_cast<SyncListNode&>(node).owner->GetViewId();
      if (allocator_.OwnerOf(id) == playerId) owned.push_back(id);
    });
  }
  if (owned.empty()) {
    LogPrintf("%s (player %d)\n", net::kNoPlayerObjectsReport, playerId);
    return;
  }
  for (const NetworkId& id : owned) NetworkDestroy(id);
}

}  // namespace orrery
