// Reverb zones: spheres in the world with reverb properties of their own,
// blended by distance around listener 0 into the system's ambient reverb
// every update. The system's two built-in reverb objects (the system
// reverb with four instances, the ambient reverb) are zones of type 1 that
// own the reverb units; zones the program makes are of type 2 and carry
// only their records and an instance-0 send table.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/system/AudioReverbProperties.h"
#include "audio/engine/text/AudioText.h"

namespace orrery {

class AudioSystem;
class MemoryUsageTracker;
struct DspNode;
class DspConnection;

inline constexpr int32_t kZoneHoldsLevel = 1;   // the two built-in objects
inline constexpr int32_t kZoneBlended = 2;      // zones the program makes
// Parameter 0 (dry level, dB) of a new reverb unit: fed by sends alone, it
// gives no dry sound of its own.
inline constexpr float kReverbUnitDryLevel = -80.0f;
// Influence of a zone at a fraction t of its range: level K_BASE^(t K_SCALE).
inline constexpr double kZoneLevelBase = 10.0;
inline constexpr double kZoneLevelScale = -2.0;
// Below this weight a zone adds nothing to the blend.
inline constexpr float kZoneWeightThreshold = 0.001f;

// One channel's send into an instance's reverb: the channel's reverb
// property words (the third carries the instance bit 16 << instance in
// bits 4-7), the send's connection and level.
struct AudioReverbSend {
  uint32_t properties[4];
  DspConnection* connection;
  float level;
};

struct AudioReverbInstance {
  DspNode* unit = nullptr;
  AudioReverbSend* sends = nullptr;  // one per channel of the system
  int32_t sendCount = 0;
  AudioReverbProperties properties{};
};

struct AudioZone {
  AudioListNode link;  // in the system's zone list (zones the program makes)
  AudioReverbInstance instances[kReverbInstances];
  AudioSystem* system = nullptr;
  int32_t type = kZoneBlended;
  bool global = false;
  bool positioned = false;
  bool active = true;
  float position[3] = {0.0f, 0.0f, 0.0f};
  float minDistance = 0.0f;
  float maxDistance = 0.0f;
  float range = 0.0f;
  float level = 0.0f;

  // A zone of the given type with the reverb-off record in every instance.
  void Init(AudioSystem* owner, int32_t zoneType);
  // Send tables and units go, the zone leaves the list and the blend runs
  // again; the zone is freed when asked (from the engine pool).
  AudioResult Release(bool freeZone);
  AudioResult Set3DAttributes(const float* where, float minimum, float maximum);
  AudioResult SetProperties(const AudioReverbProperties* record);
  AudioResult GetProperties(AudioReverbProperties* record) const;
  AudioResult SetActive(bool on);
  AudioResult GetActive(bool* on) const;
  // The instance's send table (one reset entry per channel) and, on a
  // built-in object, its reverb unit.
  AudioResult CreateReverbInstance(int32_t instance);
  AudioResult CountMemory(MemoryUsageTracker* tracker);
  // The influence on a listener at a position: level and blend weight.
  void Influence(const float* listener, float* levelOut, float* weight) const;

  // ---- the send table (71 for an instance above 3 or without a table, 37
  // for a channel outside the system's channels) ----
  AudioResult GetSend(int32_t instance, int32_t channel, uint32_t* properties, DspConnection** connection) const;
  // The instance bit is forced into bits 4-7 of the third word; a null
  // connection keeps the one there.
  AudioResult SetSend(int32_t instance, int32_t channel, const uint32_t* properties, DspConnection* connection);
  AudioResult ClearSendConnection(int32_t instance, int32_t channel);
  AudioResult SetSendLevel(int32_t instance, int32_t channel, float sendLevel);
  AudioResult GetSendLevel(int32_t instance, int32_t channel, float* sendLevel) const;
  AudioResult ResetSend(int32_t instance, int32_t channel);

  // Frees what the instances hold (send tables, units).
  void FreeInstances();

 private:
  AudioResult SendAt(int32_t instance, int32_t channel, AudioReverbSend** out) const;
};

// What a system keeps of reverb: its two built-in objects, the zones the
// program made, the ambient record and the reverb-active flag.
struct AudioReverbState {
  AudioZone systemReverb;
  AudioZone ambient;
  AudioListNode zones;
  AudioReverbProperties ambientRecord{};
  bool reverbActive = false;
  bool ready = false;
};

}  // namespace orrery
