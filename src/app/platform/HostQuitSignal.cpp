/*
 * Reads the SIGQUIT action without changing it, and writes it back only if that read succeeded.
 */
#include "app/platform/HostQuitSignal.h"

#include <signal.h>

#include <cstring>

namespace orrery {

namespace {
struct sigaction gSaved;
bool gHaveSaved = false;
}  // namespace

void SaveHostQuitSignal() { gHaveSaved = sigaction(SIGQUIT, nullptr, &gSaved) == 0; }

void RestoreHostQuitSignal() {
  if (gHaveSaved) sigaction(SIGQUIT, &gSaved, nullptr);
}

}  // namespace orrery
