/*
 * Gives units the helpers they need around their processing: passing masked channels through,
 * setting defaults, switching bypass and activity, counting memory and keeping a history ring.
 * Setters that change what the pull reads take the mixer lock, because the pull runs under it on
 * the mixer thread. Work that must wait for the mixer goes into the graph's queue and runs at the
 * next flush. The history is allocated here, filled by the pull while its pointer is set, and
 * given back here to the pool it came from.
 */
#include "audio/engine/mix/DspUnitSupport.h"

#include <cstring>

#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"

namespace orrery {

// Tells the unit whether it still has to process: true means yes, for the channels in the mask.
// With no channel selected the input is copied through and the answer is false. Invalid arguments
// also give false, but then nothing is written.
bool DspPassMaskedChannels(const float* in, float* out, uint32_t length, int32_t channels, uint32_t mask) {
  if (in == nullptr || out == nullptr || channels < 1 || channels > 32) return false;
  // 32 channels are handled apart because shifting a 32-bit value by 32 is undefined in C++. For 2
  // channels the result is 3.
  const uint32_t all = channels == 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
  const uint32_t used = mask & all;
  const size_t stride = static_cast<size_t>(channels);
  if (used == 0) {
    // memmove, because a unit may pass the same or overlapping blocks for input and output.
    std::memmove(out, in, sizeof(float) * stride * length);
    return false;
  }
  if (used == all) return true;
  // Only the unselected channels are copied. With 2 channels and mask 1, channel 1 is passed
  // through here and channel 0 is left for the unit to write.
  for (int32_t c = 0; c < channels; ++c) {
    if (used & (1u << c)) continue;
    for (uint32_t f = 0; f < length; ++f) out[f * stride + static_cast<size_t>(c)] = in[f * stride + static_cast<size_t>(c)];
  }
  return true;
}

// ---------------------------------------------------------------- node operations of the unit framework

AudioResult DspNode::ApplyParameterDefaults() {
  // Defaults go through SetParameter, so they are clamped and reach the unit like any other
  // change. The first failure ends the loop, and parameters before it keep their defaults.
  if (description.parameterCount > 0 && description.parameters == nullptr) return kAudioInvalidArgument;
  for (int32_t i = 0; i < description.parameterCount; ++i) {
    const AudioResult result = SetParameter(i, description.parameters[i].defaultValue);
    if (result != kAudioOk) return result;
  }
  return kAudioOk;
}

AudioResult DspNode::SetBypass(bool on) {
  // The mixer thread changes the same flag word (idle) under the mixer lock.
  AudioLockScope mixer(graph != nullptr ? graph->GetMixerLock() : nullptr);
  if (on)
    flags |= kDspNodeBypass;
  else
    flags &= ~kDspNodeBypass;
  return kAudioOk;
}

AudioResult DspNode::SetActive(bool on) {
  // The same flag word is changed by the pull, so an unlocked read-modify-write here could lose
  // one of the two changes.
  AudioLockScope mixer(graph != nullptr ? graph->GetMixerLock() : nullptr);
  if (on)
    flags |= kDspNodeActive;
  else
    flags &= ~kDspNodeActive;
  return kAudioOk;
}

AudioResult DspNode::GetBypass(bool* on) const {
  if (on == nullptr) return kAudioInvalidArgument;
  *on = (flags & kDspNodeBypass) != 0;
  return kAudioOk;
}

AudioResult DspNode::SetChannelMask(uint32_t mask) {
  // Units read the mask inside the pull, which runs under the mixer lock.
  AudioLockScope mixer(graph != nullptr ? graph->GetMixerLock() : nullptr);
  // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
  channelMask = mask & 0xFFFFu;
  return kAudioOk;
}

AudioResult DspNode::GetChannelMask(uint32_t* mask) const {
  if (mask == nullptr) return kAudioInvalidArgument;
  *mask = channelMask;
  return kAudioOk;
}

AudioResult DspNode::QueueDeferredUpdate() {
  if (graph == nullptr) {
    // Outside a graph no mixer reads the unit: the update is made at once.
    if (description.applyDeferred == nullptr) return kAudioOk;
    return description.applyDeferred(this);
  }
  // Execute later calls applyDeferred for this request, in order with the structural edits queued
  // around it.
  return graph->Queue(this, nullptr, nullptr, kDspEditRunHook, 0);
}

AudioResult DspNode::GetInfo(char* name, uint32_t* version, int32_t* channels, int32_t* infoValue1,
                             int32_t* infoValue2) const {
  if (name != nullptr) {
    // The copy stops at the terminator or at kDspNameBytes - 1, so `name` needs room for
    // kDspNameBytes bytes.
    size_t n = 0;
    while (n < kDspNameBytes - 1 && description.name[n] != '\0') ++n;
    std::memcpy(name, description.name, n);
    name[n] = '\0';
  }
  if (version != nullptr) *version = description.version;
  if (channels != nullptr) *channels = description.channels;
  if (infoValue1 != nullptr) *infoValue1 = description.infoValue1;
  if (infoValue2 != nullptr) *infoValue2 = description.infoValue2;
  return kAudioOk;
}

// Runs the unit once on the caller's block and throws the output away, so only the unit's own
// state moves on. The scratch block takes the output, and the limits on channels and length keep
// the write inside it.
AudioResult DspNode::ReadDiscard(const float* in, uint32_t length, int32_t inChannels, int32_t outChannels) {
  if (description.read == nullptr) return kAudioNotSupported;
  if (graph == nullptr) return kAudioNotInitialised;
  const int32_t room = graph->GetBufferChannels();
  if (in == nullptr || inChannels < 1 || inChannels > room || outChannels < 1 || outChannels > room ||
      length > graph->GetBlockLength())
    return kAudioInvalidArgument;
  // The scratch block is the mixer's: the lock keeps the pull off it.
  AudioLockScope mixer(graph->GetMixerLock());
  return description.read(this, const_cast<float*>(in), graph->GetScratch(), length, inChannels, outChannels);
}

AudioResult DspNode::RunAuxiliary(void* handle, bool on) {
  if (description.auxiliaryCallback == nullptr) return kAudioNotSupported;
  return description.auxiliaryCallback(this, handle, on);
}

AudioResult DspNode::CountMemory(MemoryUsageTracker* tracker) {
  // The bytes really asked of the pool; a node not made by the engine
  // counts its own size.
  MemoryAdd(tracker, kMemoryTypeDsp, allocationSize != 0 ? allocationSize : sizeof(DspNode));
  if (privateBuffer != nullptr && graph != nullptr)
    MemoryAdd(tracker, kMemoryTypeDsp, static_cast<int64_t>(graph->BufferBytes()));
  if (description.getMemoryUsed == nullptr) return kAudioOk;
  return description.getMemoryUsed(this, tracker);
}

AudioResult DspNode::CountMemoryWithHistory(MemoryUsageTracker* tracker) {
  const AudioResult result = CountMemory(tracker);
  if (history != nullptr && graph != nullptr) {
    // A history from the history pool is not added to this node's count. Only one allocated from
    // the engine's pool is, at 4 bytes per float sample.
    HistoryBufferPool* pool = graph->GetHistoryPool();
    if (pool == nullptr || !pool->Contains(history))
      MemoryAdd(tracker, kMemoryTypeDsp,
                static_cast<int64_t>(kDspHistoryFrames) * 4 * graph->GetBufferChannels());
  }
  return result;
}

AudioResult DspNode::CountMemoryOnce(MemoryUsageTracker* tracker) {
  // A tracker that has already counted this node gets nothing more, so a node reached by several
  // paths is not added twice.
  if (!counted.Report(tracker)) return kAudioOk;
  return CountMemoryWithHistory(tracker);
}

// ---------------------------------------------------------------- history

AudioResult DspNode::EnableHistory() {
  if (graph == nullptr) return kAudioNotInitialised;
  AudioLockScope mixer(graph->GetMixerLock());
  // Tested under the lock, so two callers cannot both allocate. Switching on twice keeps the ring
  // and its contents.
  if (history != nullptr) return kAudioOk;
  historyWrite = 0;
  const int32_t channels = graph->GetBufferChannels();
  void* block = nullptr;
  if (HistoryBufferPool* pool = graph->GetHistoryPool()) {
    // One 16384-frame block a channel.
    const AudioResult result = pool->Alloc(&block, channels);
    if (result != kAudioOk) return result;
    std::memset(block, 0, sizeof(float) * kDspHistoryFrames * static_cast<size_t>(channels));
  } else {
    block = GetEnginePool().Alloc(sizeof(float) * kDspHistoryFrames * static_cast<size_t>(channels), __FILE__,
                                  __LINE__, kMemoryTypeDspBuffers, true);
    if (block == nullptr) return kAudioOutOfMemory;
  }
  // The pointer is set last. The pull writes as soon as it is not null, and a failed allocation
  // leaves the history off.
  history = static_cast<float*>(block);
  return kAudioOk;
}

AudioResult DspNode::DisableHistory() {
  if (history == nullptr) return kAudioOk;
  AudioLockScope mixer(graph != nullptr ? graph->GetMixerLock() : nullptr);
  // The block must go back where it came from. That is judged by whether the graph has a history
  // pool now, so this must not change while a history is held.
  HistoryBufferPool* pool = graph != nullptr ? graph->GetHistoryPool() : nullptr;
  if (pool != nullptr)
    pool->Free(history);
  else
    GetEnginePool().Free(history, __FILE__, __LINE__);
  history = nullptr;
  return kAudioOk;
}

// Hands out the live ring without copying or locking. The buffer is null while the history is off,
// though the length is still given. The write position is the next frame to be written, which is
// the oldest one once the ring has filled.
AudioResult DspNode::GetHistory(float** buffer, uint32_t* writePosition, uint32_t* length) const {
  if (buffer != nullptr) *buffer = history;
  if (writePosition != nullptr) *writePosition = historyWrite;
  if (length != nullptr) *length = kDspHistoryFrames;
  return kAudioOk;
}

}  // namespace orrery
