/*
 * Answers the effect units' questions about the system their node belongs to, with fixed fallbacks
 * when the node or system is null or the system reports zero. Channel counts are also capped at
 * kDspUnitMaxChannels, so a unit can size its history by them. An aligned buffer is held as two
 * pointers: the raw one goes back to the pool, the aligned one is what the unit reads and writes.
 */
#include "audio/engine/dsp/DspUnitHelpers.h"

#include <cstdio>

#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

int32_t DspUnitRate(const DspNode* node) {
  int32_t rate = 0;
  if (node != nullptr && node->system != nullptr)
    node->system->GetSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
  return rate > 0 ? rate : 48000;
}

uint32_t DspUnitBlockLength(const DspNode* node) {
  uint32_t length = 0;
  if (node != nullptr && node->system != nullptr) node->system->GetDspBufferSize(&length, nullptr);
  return length > 0 ? length : 1024;
}

int32_t DspUnitInputChannels(const DspNode* node) {
  int32_t inputs = 0;
  if (node != nullptr && node->system != nullptr)
    node->system->GetSoftwareFormat(nullptr, nullptr, nullptr, &inputs, nullptr, nullptr);
  if (inputs < 1) inputs = 2;
  return inputs > kDspUnitMaxChannels ? kDspUnitMaxChannels : inputs;
}

int32_t DspUnitWiderChannels(const DspNode* node) {
  int32_t outputs = 0, inputs = 0;
  if (node != nullptr && node->system != nullptr)
    node->system->GetSoftwareFormat(nullptr, nullptr, &outputs, &inputs, nullptr, nullptr);
  int32_t wider = outputs > inputs ? outputs : inputs;
  if (wider < 1) wider = 2;
  return wider > kDspUnitMaxChannels ? kDspUnitMaxChannels : wider;
}

AudioLock* DspUnitDspLock(const DspNode* node) {
  return node != nullptr && node->system != nullptr ? node->system->GetDspLock() : nullptr;
}

float DspClampToDescriptor(const DspNode* node, int32_t index, float value) {
  if (node == nullptr || node->description.parameters == nullptr || index < 0 ||
      index >= node->description.parameterCount)
    return value == value ? value : 0.0f;
  const DspParameterDescriptor& entry = node->description.parameters[index];
  // The negated test is also true for NaN, which therefore becomes the minimum; written as value <
  // minimum, NaN would pass both tests and be returned.
  if (!(value >= entry.minimum)) return entry.minimum;
  if (value > entry.maximum) return entry.maximum;
  return value;
}

void DspFormatValue(char* text, const char* format, double value) {
  if (text == nullptr) return;
  std::snprintf(text, kDspValueTextBytes, format, value);
}

void* DspAllocAligned(size_t bytes, void** raw) {
  *raw = GetEnginePool().Alloc(bytes + 16, __FILE__, __LINE__, kMemoryTypeDspBuffers, true);
  if (*raw == nullptr) return nullptr;
  // Rounds up to a multiple of 16, so an address ending in 8 moves up by 8. The shift is at most
  // 15 bytes, which the 16 extra bytes asked for above cover.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(*raw) + 15) & ~uintptr_t{15};
  return reinterpret_cast<void*>(at);
}

void DspFreeAligned(void** raw, void** aligned) {
  if (*raw != nullptr) GetEnginePool().Free(*raw, __FILE__, __LINE__);
  *raw = nullptr;
  *aligned = nullptr;
}

}  // namespace orrery
