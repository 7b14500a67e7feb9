// The script filter: an effect unit of the engine whose read callback hands
// each block to a script behaviour's audio-filter method, on the engine's
// mixing thread. One record per behaviour that has the method; the
// behaviour keeps it while it lives. The layer that knows script behaviours
// installs the call (SetScriptFilterCall): this library only holds the
// behaviour as an opaque pointer.
//
// What the method returns replaces the block; when it raises (or the call
// cannot be made) the block passes unchanged. A disabled behaviour's unit is
// bypassed, so the engine does not call it at all.
//
// Without a clip, an emitter plays the first script filter of its entity as
// its source: the unit then gets silence in and its output is the sound.
//
// Creation and release on the main thread; the read callback on the mixer.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/engine/AudioEngineApi.h"

namespace orrery {

class SoundEmitterComponent;

// Runs the behaviour's audio-filter method over count interleaved samples
// in place; false when nothing was written back. framesPerSecond is the
// mixer's rate, the clock by which a method that keeps raising is reported
// at most once a second of sound.
using ScriptFilterCall = bool (*)(void* behaviour, float* samples, int32_t count, int32_t channels,
                                  int32_t framesPerSecond);
// Whether the behaviour is enabled (main thread): a unit made again after
// an engine restart is bypassed unless it is.
using ScriptFilterEnabled = bool (*)(void* behaviour);
void SetScriptFilterCall(ScriptFilterCall call, ScriptFilterEnabled enabled);

struct ScriptFilterRecord {
  // Tells a script filter's user data from anything else a unit may carry.
  static constexpr uint32_t kMark = 0x53465452u;
  uint32_t mark = kMark;
  DspNode* dsp = nullptr;
  void* behaviour = nullptr;
  std::atomic<uint8_t> busy{0};
  // The mixer's rate when the unit was made (a restart makes it again).
  int32_t framesPerSecond = 0;
  // The emitter that plays the unit as its source, or null.
  SoundEmitterComponent* emitter = nullptr;
};

// A record with its unit made bypassed on the manager's system (null unit
// when there is no system or the engine refuses, reported).
ScriptFilterRecord* CreateScriptFilter(void* behaviour);
// Makes the unit again when it is missing (after an engine restart).
DspNode* EnsureScriptFilterUnit(ScriptFilterRecord* record);
// Stops the emitter that plays it, releases the unit (reported) and, when
// the record goes too, frees it.
void ReleaseScriptFilterUnit(ScriptFilterRecord* record);
void DestroyScriptFilter(ScriptFilterRecord* record);
// The record of a unit made here, or null.
ScriptFilterRecord* ScriptFilterOfUnit(DspNode* unit);
// Every record's unit released (the manager's shutdown).
void ReleaseAllScriptFilterUnits();

}  // namespace orrery
