// The audio engine's two sound-device outputs over the platform's audio
// devices. Output type 6: SDL's audio thread pulls each buffer from the
// engine's mix entry. Output type 3: a polled output, whose device plays
// what the engine's own mixer thread queues: the block feed mixes into a
// ring of the output's and each filled region is queued, and the play
// position is what the device has taken from the queue (a ring's worth of
// silence is queued first, so the feed always has played blocks to refill).
#pragma once

#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

const AudioOutputDescription* GetDevicePullOutputDescription();
const AudioOutputDescription* GetDeviceQueueOutputDescription();

}  // namespace orrery
