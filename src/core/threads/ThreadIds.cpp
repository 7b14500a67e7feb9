/*
 * Identifies threads by kernel id, sleeps, and asks the system for a thread's CPU time and the
 * processor count. Each thread fetches its id once and keeps it in a thread-local, which the
 * identity checks then reuse. The main thread's id is a shared atomic; until SetMainThreadId
 * stores a nonzero id, IsMainThread is false on every thread.
 */
#include "core/threads/ThreadIds.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orrery {

namespace {
std::atomic<ThreadId> gMainThreadId{0};
thread_local ThreadId tCurrentThreadId = 0;
}  // namespace

ThreadId GetCurrentThreadId() {
  if (tCurrentThreadId == 0) tCurrentThreadId = static_cast<ThreadId>(syscall(SYS_gettid));
  return tCurrentThreadId;
}

bool IsProcessInitialThread() { return GetCurrentThreadId() == static_cast<ThreadId>(getpid()); }

bool IsCurrentThread(ThreadId threadId) { return GetCurrentThreadId() == threadId; }

void SetMainThreadId(ThreadId threadId) { gMainThreadId.store(threadId, std::memory_order_release); }

ThreadId GetMainThreadId() { return gMainThreadId.load(std::memory_order_acquire); }

bool IsMainThread() {
  ThreadId main = GetMainThreadId();
  return main != 0 && IsCurrentThread(main);
}

int64_t SleepMilliseconds(double seconds) {
  // The negated test sends NaN to 0 as well. 0.0019 s truncates to 1 ms, and 0.0005 s to 0, which
  // SleepSeconds turns into a yield.
  if (!(seconds > 0.0)) return 0;
  return static_cast<int64_t>(seconds * 1000.0);
}

void SleepSeconds(double seconds) {
  int64_t ms = SleepMilliseconds(seconds);
  if (ms <= 0) {
    sched_yield();  // a zero sleep still gives up the time slice
    return;
  }
  timespec request{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  // A signal ends nanosleep early and leaves the remaining time in request, so the loop sleeps
  // only the rest.
  while (nanosleep(&request, &request) != 0 && errno == EINTR) {
  }
}

double GetThreadCpuTime(ThreadId threadId) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", threadId);
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0.0;
  char buffer[1024];
  size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  buffer[length] = '\0';
  // The command name is in parentheses and may hold spaces: start after the
  // last ')'. Fields after it: state(3) ... utime(14) stime(15).
  char* p = nullptr;
  for (char* c = buffer; *c != '\0'; ++c)
    if (*c == ')') p = c;
  if (p == nullptr) return 0.0;
  unsigned long long user = 0, system = 0;
  // The name is field 2, so the space right after ')' opens field 3 and each later space the next
  // one.
  int field = 2;
  for (char* c = p + 1; *c != '\0'; ++c) {
    if (*c != ' ') continue;
    ++field;
    if (field == 14) user = std::strtoull(c + 1, nullptr, 10);
    if (field == 15) {
      system = std::strtoull(c + 1, nullptr, 10);
      break;
    }
  }
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return 0.0;
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

int GetProcessorCount() {
  cpu_set_t set;
  // The affinity mask can hold fewer processors than are online; the online count is only the
  // fallback.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace orrery
