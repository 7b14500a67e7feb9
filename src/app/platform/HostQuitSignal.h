// Keeps the host's handler of SIGQUIT across a library start that installs
// its own: under Wine the server ends a process's threads with SIGQUIT, and
// a handler that only prints (the script runtime's thread dump) keeps them
// alive until the server kills the whole process.
#pragma once

namespace orrery {

// Takes the current handler; RestoreHostQuitSignal puts it back.
void SaveHostQuitSignal();
void RestoreHostQuitSignal();

}  // namespace orrery
