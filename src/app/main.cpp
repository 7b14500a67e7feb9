// The player's entry point. Until content can be played, it starts the core
// runtime's services and exits cleanly.
#include "app/PlayerVersion.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/threads/PlatformThread.h"
#include "core/threads/ThreadIds.h"

int main(int, char**) {
  using namespace orrery;
  SetMainThreadId(GetCurrentThreadId());
  GetMemoryManager().ThreadInitialize(kMainThreadTempAllocatorSize);
  LogPrintf("Orrery player %s\n", GetPlayerVersion());
  GetMemoryManager().ThreadCleanup();
  return 0;
}
