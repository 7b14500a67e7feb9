/*
 * Hands out mixing channels from a table of pointers whose length is fixed by Init. A pool goes
 * through Create, Init and a Place for each slot before GetChannels can find a channel in it.
 * Whether a channel is free is kept in its own flag bits, which Take and GiveBack change. The
 * channel objects belong to whoever placed them: Release calls their Release method but frees only
 * the table and the pool.
 */
#include "audio/engine/output/MixChannelPool.h"

#include <new>

#include "audio/engine/AudioEngineGlobals.h"

namespace orrery {

namespace {

constexpr uint32_t kPoolMemoryType = 0x1000;

// The reserved mark is cleared too, so flags 0x1080 (reserved, free again) become 0x110.
void Take(MixChannel* channel) {
  channel->flags |= kMixChannelInUse | kMixChannelTaken;
  channel->flags &= ~(kMixChannelFreeAgain | kMixChannelReserved);
}

void GiveBack(MixChannel* channel) {
  channel->flags &= ~(kMixChannelInUse | kMixChannelTaken);
  channel->flags |= kMixChannelFreeAgain;
}

}  // namespace

AudioResult MixChannel::Init(int32_t channelIndex, void* channelOwner, void* ownerData, MixChannelSetup setup) {
  index = channelIndex;
  owner = channelOwner;
  return setup != nullptr ? setup(this, ownerData) : kAudioOk;
}

AudioResult MixChannelPool::Create(MixChannelPool** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(sizeof(MixChannelPool), __FILE__, __LINE__, kPoolMemoryType, true);
  if (block == nullptr) return kAudioOutOfMemory;
  *out = new (block) MixChannelPool();
  return kAudioOk;
}

AudioResult MixChannelPool::Init(void* ownerData, void* owner, int32_t count) {
  if (count < 0 || count > kMixChannelMaxCount) return kAudioInvalidArgument;
  owner_ = owner;
  ownerData_ = ownerData;
  // The count stays 0 until the table exists, so Release after a failed Init walks no entries.
  count_ = 0;
  if (count == 0) return kAudioOk;
  table_ = static_cast<MixChannel**>(GetEnginePool().Alloc(sizeof(MixChannel*) * static_cast<size_t>(count), __FILE__,
                                                          __LINE__, kPoolMemoryType, true));
  if (table_ == nullptr) return kAudioOutOfMemory;
  count_ = count;
  return kAudioOk;
}

// Channels are released while the table still reaches them. The pool then frees itself, so no
// caller may touch it afterwards.
AudioResult MixChannelPool::Release() {
  for (int32_t i = 0; i < count_; ++i) {
    if (table_[i] != nullptr) table_[i]->Release();
  }
  if (table_ != nullptr) GetEnginePool().Free(table_, __FILE__, __LINE__);
  table_ = nullptr;
  count_ = 0;
  this->~MixChannelPool();
  GetEnginePool().Free(this, __FILE__, __LINE__);
  return kAudioOk;
}

AudioResult MixChannelPool::Place(int32_t index, MixChannel* channel, MixChannelSetup setup) {
  if (index < 0 || index >= count_ || channel == nullptr) return kAudioInvalidArgument;
  // The entry and the back pointer are set before Init runs, so a channel whose setup fails is
  // still in the table and still gets its Release call.
  table_[index] = channel;
  channel->pool = this;
  return channel->Init(index, owner_, ownerData_, setup);
}

AudioResult MixChannelPool::GetChannels(MixChannel** out, int32_t index, int32_t wanted, int32_t* found,
                                        bool allowReserved) {
  if (out == nullptr || found == nullptr || wanted < 1) return kAudioInvalidArgument;
  *found = 0;
  if (index != -1) {
    if (index < 0 || index >= count_) return kAudioInvalidArgument;
    if (wanted > 1) return kAudioNoFreeChannel;
    MixChannel* channel = table_[index];
    if (channel == nullptr) return kAudioInvalidArgument;
    Take(channel);
    out[0] = channel;
    *found = 1;
    return kAudioOk;
  }
  int32_t taken = 0;
  // Channels are marked while the search runs, so a short result has to be undone: with wanted 3
  // and two free, both are taken, then given back, and found is 2.
  for (int32_t i = 0; i < count_ && taken < wanted; ++i) {
    MixChannel* channel = table_[i];
    if (channel == nullptr) continue;
    if ((channel->flags & (kMixChannelInUse | kMixChannelTaken)) != 0) continue;
    if ((channel->flags & kMixChannelReserved) != 0 && !allowReserved) continue;
    if (channel->IsPlaying()) continue;
    Take(channel);
    out[taken++] = channel;
  }
  if (taken == wanted) {
    *found = wanted;
    return kAudioOk;
  }
  // out keeps the pointers of the channels given back, so the caller must not use them after this
  // result.
  for (int32_t i = 0; i < taken; ++i) GiveBack(out[i]);
  *found = taken;
  return kAudioNoFreeChannel;
}

AudioResult MixChannelPool::GetTable(MixChannel*** out) const {
  if (out == nullptr) return kAudioInvalidArgument;
  *out = table_;
  return kAudioOk;
}

AudioResult MixChannelPool::GetMemoryUsed(MemoryUsageTracker* tracker) {
  if (!reported_.Report(tracker)) return kAudioOk;
  MemoryAdd(tracker, kMixChannelMemoryType,
            static_cast<int64_t>(sizeof(MixChannelPool) + sizeof(MixChannel*) * static_cast<size_t>(count_)));
  return kAudioOk;
}

}  // namespace orrery
