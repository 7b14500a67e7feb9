/*
 * Registers the process once for Linux's private expedited membarrier and issues it on demand; in
 * other builds registration reports false and the barrier does nothing.
 */
#include "core/threads/ProcessBarrier.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

namespace orrery {

namespace {

#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

bool RegisterProcess() {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  // A negative result means the query itself failed; otherwise it is a bit mask of supported
  // commands.
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}
#else
bool RegisterProcess() { return false; }
#endif

}  // namespace

bool EnableProcessBarrier() {
  // The static's initialisation runs once even when threads race here, so later calls reuse the
  // first answer.
  static const bool available = RegisterProcess();
  return available;
}

void ProcessBarrier() {
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
  Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
#endif
}

}  // namespace orrery
