// A helper program of the network tests: a second process with one peer
// manager and no script runtime. It joins the server at 127.0.0.1:<port>,
// checks what its acceptance gave it, then leaves. Every wait is bounded.
//
// Exit code: 10 + its own player id once it joined and left; 2 bad usage;
// 3 the connect call failed; 4 no acceptance within the bound; 5 the
// acceptance left it with other than one player record (the server's) or
// fewer than 100 free view ids.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/ThreadIds.h"
#include "network/peer/NetworkPeerManager.h"

using namespace orrery;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int port = std::atoi(argv[1]);
  SetMainThreadId(GetCurrentThreadId());
  InstallNetworkClassEntries();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  RunClassPostDeviceHooks();
  BuildMessageDispatchTable();
  NetworkPeerManager* manager = ProduceObjectOfClass<NetworkPeerManager>();
  if (manager->Connect("127.0.0.1", port, 0, "") != 0) return 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
