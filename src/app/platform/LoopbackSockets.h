// Non-blocking TCP sockets bound to the loopback interface only, for the
// audio engine's profiling link (a tool on the same machine connects to a
// running player; nothing outside it can).
#pragma once

#include "audio/engine/diag/AudioSockets.h"

namespace orrery {

const AudioSocketFunctions* GetLoopbackSocketFunctions();

}  // namespace orrery
