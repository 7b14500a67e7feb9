// The mixing channels an output (or a player) plays sounds on: a table of
// channel objects made once, from which playback takes free channels and to
// which they return. A channel that is in use or already taken is never
// handed out twice; a request that cannot be met in full takes nothing.
#pragma once

#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery {

inline constexpr uint32_t kMixChannelInUse = 0x10;
inline constexpr uint32_t kMixChannelTaken = 0x100;
inline constexpr uint32_t kMixChannelFreeAgain = 0x80;
inline constexpr uint32_t kMixChannelReserved = 0x1000;
inline constexpr uint32_t kMixChannelMemoryType = 0x20;
// More channels than this are refused before anything is sized.
inline constexpr int32_t kMixChannelMaxCount = 4096;

class MixChannelPool;

// What the owner hands each channel as it is placed (the system's voice
// set-up, for the software output's channels); may be null.
using MixChannelSetup = AudioResult (*)(void* channel, void* ownerData);

class MixChannel {
 public:
  virtual ~MixChannel() = default;
  // Called once when the channel is placed in its pool.
  virtual AudioResult Init(int32_t index, void* owner, void* ownerData, MixChannelSetup setup);
  // Whether a sound still plays on the channel: a playing channel is not
  // taken.
  virtual bool IsPlaying() const { return false; }
  // Called when the pool is released.
  virtual void Release() {}

  uint32_t flags = 0;
  int32_t index = -1;
  void* owner = nullptr;
  MixChannelPool* pool = nullptr;
};

class MixChannelPool {
 public:
  MixChannelPool() = default;
  MixChannelPool(const MixChannelPool&) = delete;
  MixChannelPool& operator=(const MixChannelPool&) = delete;

  // A pool in the engine pool (43 when that fails); Release frees it.
  static AudioResult Create(MixChannelPool** out);
  // 37 for a negative count or one above kMixChannelMaxCount; 43 when the
  // table cannot be made.
  AudioResult Init(void* ownerData, void* owner, int32_t count);
  // Releases every placed channel, frees the table and the pool itself.
  AudioResult Release();
  // 37 for an index out of range or a null channel.
  AudioResult Place(int32_t index, MixChannel* channel, MixChannelSetup setup);
  // index -1: any free channels, in table order; otherwise that channel
  // (one only: more gives 10). Taken channels are marked in use and taken.
  // When fewer than wanted are free, those taken are given back, found is
  // the number that were free and the result is 10. out must hold wanted
  // entries; 37 for a null out or found, or wanted below 1.
  AudioResult GetChannels(MixChannel** out, int32_t index, int32_t wanted, int32_t* found, bool allowReserved);
  int32_t GetCount() const { return count_; }
  AudioResult GetTable(MixChannel*** out) const;
  // Its own size and a table entry per channel, once per accounting pass.
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker);

 private:
  void* owner_ = nullptr;
  int32_t count_ = 0;
  MixChannel** table_ = nullptr;
  void* ownerData_ = nullptr;
  uint32_t spare_[2] = {};
  MemoryReportOnce reported_;
};

}  // namespace orrery
