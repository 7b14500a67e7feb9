// Objects the system owns whose own behaviour arrives with later work: the
// channel slots, channel and sound groups, the software mixer, the emulated
// voices and the pending graph requests. Each holds what the system object
// reads and writes today.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/system/AudioZone.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSystem;
struct DspNode;

struct AudioChannelGroup {
  AudioListNode link;  // in the system's list of groups
  AudioSystem* system = nullptr;
  char* name = nullptr;  // pool copy, or null
  DspNode* unit = nullptr;  // own unit with a software mixer, else null
  AudioChannelGroup* parent = nullptr;
  float volume = 1.0f;
};

struct AudioSoundGroup {
  AudioListNode link;
  AudioSystem* system = nullptr;
  char* name = nullptr;
};

// A sound as the entry points see it; created by sound creation.
struct AudioSound {
  int32_t openState = 0;  // 0 ready, 7 ready to play while still opening, others loading
  void* userData = nullptr;
  uint32_t mode = 0;
};
inline constexpr int32_t kAudioSoundReady = 0;
inline constexpr int32_t kAudioSoundPlayableWhileOpening = 7;


// One channel slot. The slot's current handle carries its reuse count; each
// new sound or DSP played on the slot advances it.
struct AudioChannel {
  AudioListNode link;  // free list or in-use list
  AudioSystem* system = nullptr;
  int32_t index = 0;
  uint32_t handle = 0;
  AudioChannelGroup* group = nullptr;
  void* userData = nullptr;
  bool paused = false;
  bool busy = false;
};

// Builds the handle of a channel slot of a system.
inline constexpr uint32_t MakeChannelHandle(int32_t systemIndex, int32_t channelIndex, uint32_t reuseCount) {
  return (static_cast<uint32_t>(systemIndex & 0xF) << 28) | (static_cast<uint32_t>(channelIndex & 0xFFF) << 16) |
         (reuseCount & 0xFFFF);
}

enum DspRequestKind : int32_t {
  kDspRequestAddInput = 0,
  kDspRequestAddInputChecked = 1,
  kDspRequestDisconnect = 2,
  kDspRequestDisconnectAllInputs = 3,
  kDspRequestDisconnectAllOutputs = 4,
  kDspRequestDisconnectAll = 5,
  kDspRequestInsertAtInput = 6,
  kDspRequestInsertAtInputKeepChain = 7,
  kDspRequestRunReleaseHook = 8,
  kDspRequestInsertAfter = 9,
  kDspRequestFreeNode = 10,
};

struct DspGraphRequest {
  AudioListNode link;  // pending or free list
  int32_t kind = 0;
  DspNode* target = nullptr;
  DspNode* source = nullptr;
  int32_t slot = 0;
};
inline constexpr int32_t kDspGraphRequestCount = 512;

}  // namespace orrery
