// The number of audio output and capture devices the system knows, through
// SDL2's audio side (started on first use). The audio engine's device-count
// probe.
#pragma once

#include <cstdint>

namespace orrery {

// Devices for output (capture false) or capture (capture true); -1 when the
// system's audio side cannot be started (no driver).
int32_t CountAudioDevices(bool capture);

}  // namespace orrery
