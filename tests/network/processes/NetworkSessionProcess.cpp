// A helper program of the network tests: a second (or third) process with
// one peer manager and no script runtime. Every wait is bounded.
//
// `network_session_process <port>` joins the server at 127.0.0.1:<port>,
// checks what its acceptance gave it, then leaves. Exit code: 10 + its own
// player id once it joined and left; 2 bad usage; 3 the connect call
// failed; 4 no acceptance within the bound; 5 the acceptance left it with
// other than one player record (the server's) or fewer than 100 free view
// ids.
//
// `network_session_process level <level file> host` or `... level <level
// file> join <port>` loads a level built by the content tool (objects of
// local ids 1 up to the file's last, with a physics world for its bodies)
// and hosts a session on a free port or joins one. It prints `port <n>`
// once hosting or `joined <player id>` once accepted, then takes commands,
// one a line, from its standard input, while its manager runs a frame
// every few milliseconds:
//   move x y z               the entity "Mover"'s local position
//   push px py pz vx vy vz ax ay az
//                            the body of "Pushed": position, velocity and
//                            angular velocity
//   animate time weight      the first playback state of "Animated"'s clip
//                            player: enabled, that time and blend
//   report                   one line per object with its values, one line
//                            of the state messages this peer received by
//                            view id number ("seen <n> <ids...>", the
//                            message ids in the order they came), then "end"
//   quit                     leaves the session; exit code 0
// Exit codes of this form: 0 after quit; 2 bad usage; 6 the level did not
// load; 7 no session within the bound; 8 standard input closed first.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "core/transform/TransformComponent.h"
#include "network/NetworkId.h"
#include "network/library/NetBitStream.h"
#include "network/library/NetPeer.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/PeerMessages.h"
#include "network/sync/NetworkSyncComponent.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "physics/PhysicsClassEntries.h"
#include "physics/PhysicsWorld.h"
#include "physics/RigidBodyComponent.h"

using namespace orrery;

namespace {

constexpr auto kSessionBound = std::chrono::seconds(10);
constexpr int kFrameMs = 3;

void StartObjectModel(bool withLevels) {
  SetMainThreadId(GetCurrentThreadId());
  InstallNetworkClassEntries();
  if (withLevels) {
    InstallPhysicsClassEntries();
    InstallAnimationClassEntries();
  }
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
  if (withLevels && !HasInstanceIdMap()) CreateInstanceIdMap();
}

int JoinAndLeave(int port) {
  StartObjectModel(false);
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
  if (manager->Connect("127.0.0.1", port, 0, "") != 0) return 3;
  const auto deadline = std::chrono::steady_clock::now() + kSessionBound;
  while (!manager->IsClient() && std::chrono::steady_clock::now() < deadline) {
    manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!manager->IsClient()) return 4;
  int64_t free = 0;
  for (const auto& range : manager->GetViewIdAllocator().FreeRanges()) free += range.count;
  if (manager->PlayerCount() != 1 || manager->Players()[0].playerId != 0 || free < 100) return 5;
  const int32_t own = manager->OwnPlayerId();
  manager->Disconnect(200);
  DestroyObjectAndFree(manager);
  return 10 + own;
}

// Level objects get instance ids of their own; other files' references
// resolve to none.
InstanceId LevelInstanceId(int32_t localId) { return 700000 + localId * 2; }
InstanceId ResolveLevelReference(int32_t fileIndex, int32_t localId) {
  return fileIndex == 0 ? LevelInstanceId(localId) : 0;
}

bool LoadLevel(const char* path, std::vector<ObjectBase*>& objects) {
  SetFileReferenceHooks(&ResolveLevelReference, nullptr);
  ObjectStoreFile file;
  CompanionDataFile* const none[3] = {nullptr, nullptr, nullptr};
  if (!file.OpenFromPath(path, none, kObjectStoreFileBlockSize, 4, 0, 0)) return false;
  LoadedObjectQueue queue;
  for (int32_t localId = 1; localId <= file.HighestLocalId(); ++localId) {
    if (!file.HasObject(localId)) continue;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    if (!file.ReadObject(localId, LevelInstanceId(localId), true, false, layout, converted, object)) return false;
    objects.push_back(object);
    queue.Add(object);
  }
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();
  return true;
}

template <typename T>
T* ComponentOf(const char* entityName, int32_t classId) {
  for (int32_t localId = 1; localId < 64; ++localId) {
    ObjectBase* object = FindObjectByIdLocked(LevelInstanceId(localId));
    if (object == nullptr || object->GetClassId() != EntityObject::kClassId) continue;
    auto* entity = static_cast<EntityObject*>(object);
    if (std::strcmp(entity->GetName(), entityName) != 0) continue;
    return static_cast<T*>(entity->FindComponentOfClass(classId));
  }
  return nullptr;
}

// Every state message (127 or 128) this peer is handed, by the view id's
// number, in the order they came; the manager still gets each.
class StateLog : public net::NetPlugin {
 public:
  bool OnReceive(net::NetPeer& /*peer*/, const net::NetPacket& packet) override {
    const uint8_t id = net::PacketId(packet.data.data(), packet.data.size());
    if (id != 127 && id != 128) return false;
    const size_t offset = packet.data.size() > 9 && packet.data[0] == 27 ? 10 : 1;
    if (packet.data.size() <= offset) return false;
    net::NetBitStream stream(packet.data.data() + offset, packet.data.size() - offset, false);
    NetworkId viewId;
    if (viewId.Read(stream)) seen[viewId.number].push_back(id);
    return false;
  }
  std::map<uint32_t, std::vector<int>> seen;
};

void Report(const StateLog& log) {
  if (auto* t = ComponentOf<TransformComponent>("Mover", TransformComponent::kClassId)) {
    const Vector3 p = t->GetLocalPosition();
    const Quaternion r = t->GetLocalRotation();
    const Vector3 s = t->GetLocalScale();
    std::printf("Mover %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", p.x, p.y, p.z, r.x, r.y, r.z, r.w, s.x,
                s.y, s.z);
  }
  if (auto* b = ComponentOf<RigidBodyComponent>("Pushed", RigidBodyComponent::kClassId)) {
    const Vector3 p = b->GetPosition();
    const Quaternion r = b->GetRotation();
    const Vector3 v = b->GetVelocity();
    const Vector3 a = b->GetAngularVelocity();
    std::printf("Pushed %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", p.x, p.y, p.z, r.x, r.y,
                r.z, r.w, v.x, v.y, v.z, a.x, a.y, a.z);
  }
  if (auto* c = ComponentOf<ClipPlayerComponent>("Animated", ClipPlayerComponent::kClassId)) {
    if (c->GetStateCount() > 0) {
      AnimationPlaybackState* state = c->GetStateAt(0);
      std::printf("Animated %d %.9g %.9g\n", state->IsEnabled() ? 1 : 0, state->GetWeight(),
                  static_cast<double>(state->GetTime()));
    }
  }
  for (const auto& [number, ids] : log.seen) {
    std::printf("seen %u", number);
    for (int id : ids) std::printf(" %d", id);
    std::printf("\n");
  }
  std::printf("end\n");
  std::fflush(stdout);
}

bool Command(const std::string& line, const StateLog& log, bool& quit) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "move") {
    float x = 0, y = 0, z = 0;
    in >> x >> y >> z;
    if (auto* t = ComponentOf<TransformComponent>("Mover", TransformComponent::kClassId))
      t->SetLocalPosition(Vector3(x, y, z));
  } else if (word == "push") {
    float v[9] = {};
    for (float& f : v) in >> f;
    if (auto* b = ComponentOf<RigidBodyComponent>("Pushed", RigidBodyComponent::kClassId)) {
      b->SetPosition(Vector3(v[0], v[1], v[2]));
      b->SetVelocity(Vector3(v[3], v[4], v[5]));
      b->SetAngularVelocity(Vector3(v[6], v[7], v[8]));
    }
  } else if (word == "animate") {
    float time = 0, weight = 0;
    in >> time >> weight;
    auto* c = ComponentOf<ClipPlayerComponent>("Animated", ClipPlayerComponent::kClassId);
    if (c != nullptr && c->GetStateCount() > 0) {
      AnimationPlaybackState* state = c->GetStateAt(0);
      state->SetEnabled(true);
      state->SetTime(time);
      state->SetWeight(weight);
    }
  } else if (word == "report") {
    Report(log);
  } else if (word == "quit") {
    quit = true;
  } else {
    return false;
  }
  return true;
}

int RunLevelSession(const char* levelPath, bool host, int port) {
  StartObjectModel(true);
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
  SetManagerByIndex(kManagerSlotNetworkPeers, manager);
  PhysicsWorld* world = ProduceObjectOfClass<PhysicsWorld>();
  world->Reset();
  world->AfterLoad(kAfterLoadDefault);
  SetManagerByIndex(kManagerSlotPhysics, world);
  std::vector<ObjectBase*> objects;
  if (!LoadLevel(levelPath, objects)) return 6;
  // On before the session starts: the first state message arrives with the
  // acceptance.
  StateLog log;
  manager->Peer().AttachPlugin(&log);
  if (host) {
    if (manager->InitializeServer(4, 0, false) != 0) return 7;
    std::printf("port %d\n", manager->OwnPort());
  } else {
    if (manager->Connect("127.0.0.1", port, 0, "") != 0) return 7;
    const auto deadline = std::chrono::steady_clock::now() + kSessionBound;
    while (!manager->IsClient() && std::chrono::steady_clock::now() < deadline) {
      manager->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!manager->IsClient()) return 7;
    std::printf("joined %d\n", manager->OwnPlayerId());
  }
  std::fflush(stdout);
  std::string pending;
  bool quit = false;
  int code = 8;
  while (!quit) {
    manager->Update();
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, kFrameMs) > 0) {
      char buffer[512];
      const ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while (!quit && (end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!Command(line, log, quit)) {
          std::printf("unknown %s\n", line.c_str());
          std::fflush(stdout);
        }
      }
      if (quit) code = 0;
    }
  }
  manager->Peer().DetachPlugin(&log);
  manager->Disconnect(200);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return JoinAndLeave(std::atoi(argv[1]));
  if (argc >= 4 && std::strcmp(argv[1], "level") == 0) {
    if (std::strcmp(argv[3], "host") == 0 && argc == 4) return RunLevelSession(argv[2], true, 0);
    if (std::strcmp(argv[3], "join") == 0 && argc == 5) return RunLevelSession(argv[2], false, std::atoi(argv[4]));
  }
  return 2;
}
