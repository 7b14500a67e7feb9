// The engine's instances of plug-ins: an output, a codec and a DSP node, each
// carrying its own copy of the description it was made from. Only what the
// registry and the system object use lives here yet; the graph, the codec
// framework and the output framework fill in the rest.
#pragma once

#include <cstdint>

#include "audio/engine/plugin/PluginDescriptions.h"

namespace orrery {

// What every output callback receives first.
struct AudioOutputState {
  void* pluginData = nullptr;           // the plug-in's own fields
  const void* engineCallbacks = nullptr;  // set before every call
  AudioOutput* output = nullptr;
};

struct AudioOutput {
  AudioOutputDescription description;
  AudioOutputState state;
  AudioSystem* system = nullptr;
  int32_t hardwareChannels = 0;  // as last reported by the plug-in
  int32_t cachedDriverCount = -1;  // -1: ask the plug-in again
  int32_t cachedRecordDriverCount = -1;
  bool opened = false;   // init answered and no close since
  bool started = false;  // started (the engine's mixer thread, for a polling output)
  bool hasRecordings = false;
  uint32_t allocationSize = 0;
};

// One sub-sound's format as a codec reports it.
struct AudioWaveFormat {
  char name[256] = {};
  int32_t format = 0;
  int32_t channels = 0;
  int32_t rate = 0;
  uint32_t lengthSamples = 0;
  uint32_t lengthBytes = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t mode = 0;
  uint32_t channelMask = 0;
  uint32_t blockAlign = 0;
};

struct AudioCodec {
  AudioCodecDescription description;
  AudioWaveFormat* waveFormats = nullptr;  // what the codec stored at open
  int32_t waveFormatCount = 0;
  void* pluginData = nullptr;
  uint32_t allocationSize = 0;
};

// The answer given when a codec has no wave-format callback of its own.
AudioResult DefaultGetWaveFormat(AudioCodec* state, int32_t subSound, AudioWaveFormat* out);

// Node flag bits.
inline constexpr uint32_t kDspNodeActive = 0x2;
inline constexpr uint32_t kDspNodeBypass = 0x4;

struct DspNode {
  DspDescription description;
  int32_t nodeClass = kDspNodeEffect;
  uint32_t flags = 0;
  void* state = nullptr;  // the unit's state word: the node itself while create runs
  AudioSystem* system = nullptr;
  uint32_t allocationSize = 0;
  uint32_t liveTag = 0;  // set while the node is alive
};

// Smallest allocation of each node class (the node base of its class).
uint32_t DspNodeBaseSize(int32_t nodeClass);

}  // namespace orrery
