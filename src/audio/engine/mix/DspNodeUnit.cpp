// What a node offers of its unit: reset, parameters, position (upstream
// too), defaults, identity, the peak meter and the description.
#include <cmath>
#include <cstring>

#include "audio/engine/mix/DspGraph.h"

namespace orrery {

namespace {

// `room` includes the terminator: "gain" into room 4 becomes "gai". A null source gives an empty
// string, and without room nothing is written.
void CopyText(char* to, const char* from, int32_t room) {
  if (to == nullptr || room <= 0) return;
  int32_t i = 0;
  if (from != nullptr)
    for (; i < room - 1 && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

}  // namespace

AudioResult DspNode::Reset() {
  if (description.reset == nullptr) return kAudioNotSupported;
  return description.reset(this);
}

// Clamps the value to the descriptor's range before the unit sees it, so a unit need not check for
// itself. An index without a descriptor is refused, since there would be no range to apply.
AudioResult DspNode::SetParameter(int32_t index, float value) {
  if (index < 0 || index >= description.parameterCount || description.parameters == nullptr)
    return kAudioInvalidArgument;
  if (description.setParameter == nullptr) return kAudioNotSupported;
  const DspParameterDescriptor& entry = description.parameters[index];
  if (!(value >= entry.minimum)) value = entry.minimum;  // NaN goes to the minimum
  if (value > entry.maximum) value = entry.maximum;
  return description.setParameter(this, index, value);
}

// The unit writes into a local buffer larger than its text, and only a terminated copy cut to
// `textLength` goes out. On failure the caller's value and text are left untouched. No descriptor
// table is needed here, unlike in SetParameter.
AudioResult DspNode::GetParameter(int32_t index, float* value, char* text, int32_t textLength) {
  if (index < 0 || index >= description.parameterCount) return kAudioInvalidArgument;
  if (description.getParameter == nullptr) return kAudioNotSupported;
  float got = 0.0f;
  char unitText[kDspParameterTextBytes + 16] = {};
  const AudioResult result = description.getParameter(this, index, &got, unitText);
  if (result != kAudioOk) return result;
  unitText[kDspParameterTextBytes] = '\0';  // the unit may fill all 16
  if (value != nullptr) *value = got;
  if (text != nullptr && textLength > 0)
    CopyText(text, unitText, textLength < kDspParameterTextBytes + 1 ? textLength : kDspParameterTextBytes + 1);
  return kAudioOk;
}

AudioResult DspNode::GetNumParameters(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = description.parameterCount;
  return kAudioOk;
}

AudioResult DspNode::GetParameterInfo(int32_t index, char* name, char* label, char* descriptionText,
                                      int32_t descriptionLength, float* minimum, float* maximum) const {
  if (index < 0 || index >= description.parameterCount || description.parameters == nullptr)
    return kAudioInvalidArgument;
  const DspParameterDescriptor& entry = description.parameters[index];
  // Names and labels are fixed-width fields that may fill every byte without a terminator. The
  // extra zero byte here ends them. `name` and `label` come without a length, so the caller must
  // give room for kDspParameterTextBytes + 1 bytes each.
  char bounded[kDspParameterTextBytes + 1] = {};
  if (name != nullptr) {
    std::memcpy(bounded, entry.name, kDspParameterTextBytes);
    std::memcpy(name, bounded, std::strlen(bounded) + 1);
  }
  if (label != nullptr) {
    std::memset(bounded, 0, sizeof(bounded));
    std::memcpy(bounded, entry.label, kDspParameterTextBytes);
    std::memcpy(label, bounded, std::strlen(bounded) + 1);
  }
  if (descriptionText != nullptr) CopyText(descriptionText, entry.description, descriptionLength);
  if (minimum != nullptr) *minimum = entry.minimum;
  if (maximum != nullptr) *maximum = entry.maximum;
  return kAudioOk;
}

// Passes a new position to the unit and, with `recurse`, to everything upstream first. If this
// node reads A and A reads B, the order is B, A, this node. Only this node's own result is
// returned. The walk uses the graph's shared stack and mark and takes no lock here, so the caller
// must keep other walks away.
AudioResult DspNode::SetPosition(uint32_t position, bool recurse) {
  if (recurse && graph != nullptr) {
    // Every upstream node once, deepest first along each path.
    const uint32_t mark = graph->NextWalkMark();
    walkMark = mark;
    graph->ClearStack();
    if (!graph->Push(this)) return kAudioOutOfMemory;
    while (DspGraph::Frame* top = graph->Top()) {
      // The node is taken from the frame before Pop gives the frame up. The position is set on the
      // way back, when all inputs of the node have been walked.
      DspNode* node = top->node;
      if (top->next == &node->inputs) {
        graph->Pop();
        if (node != this && node->description.setPosition != nullptr) {
          node->description.setPosition(node, position);
        }
        continue;
      }
      DspConnectionLink* link = top->next;
      top->next = link->next;
      DspNode* input = link->owner->GetInputNode();
      if (input == nullptr || input->walkMark == mark) continue;
      input->walkMark = mark;
      // Nodes already finished keep the new position, while this node has not been given it yet.
      if (!graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
  }
  if (description.setPosition == nullptr) return kAudioOk;
  return description.setPosition(this, position);
}

AudioResult DspNode::SetDefaults(float frequency, float volume, float pan, int32_t priority) {
  // The negated tests also catch NaN, which becomes the lowest value. Volume ends up in 0 to 1 and
  // priority in 0 to 256, so 300 is stored as 256. The frequency is stored as given.
  if (!(volume >= 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  if (!(pan >= kDspPanLowest)) pan = kDspPanLowest;
  if (pan > 1.0f) pan = 1.0f;
  if (priority < 0) priority = 0;
  if (priority > 256) priority = 256;
  defaultFrequency = frequency;
  defaultVolume = volume;
  defaultPan = pan;
  defaultPriority = priority;
  return kAudioOk;
}

AudioResult DspNode::GetDefaults(float* frequency, float* volume, float* pan, int32_t* priority) const {
  // Each null pointer is skipped, so a caller can ask for just the values it wants.
  if (frequency != nullptr) *frequency = defaultFrequency;
  if (volume != nullptr) *volume = defaultVolume;
  if (pan != nullptr) *pan = defaultPan;
  if (priority != nullptr) *priority = defaultPriority;
  return kAudioOk;
}

AudioResult DspNode::GetUserData(void** data) const {
  if (data == nullptr) return kAudioInvalidArgument;
  *data = description.userData;
  return kAudioOk;
}

AudioResult DspNode::GetType(int32_t* type) const {
  if (type == nullptr) return kAudioInvalidArgument;
  *type = description.builtinType;
  return kAudioOk;
}

AudioResult DspNode::GetAuxValue(uint32_t* value) const {
  if (value == nullptr) return kAudioInvalidArgument;
  *value = auxValue;
  return kAudioOk;
}

// Measures the peak of each channel in an interleaved block and stores it as a 5-bit code, on
// `target` if given, else on this node. Sixteen channels need 80 bits, exactly the ten bytes that
// the packing below can index.
AudioResult DspNode::MeasurePeaks(const float* block, uint32_t frames, int32_t channels, DspNode* target) {
  if (channels < 0 || channels > 16) return kAudioInvalidArgument;
  DspNode* meter = target != nullptr ? target : this;
  std::memset(meter->peakCodes, 0, sizeof(meter->peakCodes));
  // No block means silence: the codes stay cleared and the channel count is 0.
  if (block == nullptr) {
    meter->peakChannels = 0;
    return kAudioOk;
  }
  for (int32_t c = 0; c < channels; ++c) {
    float peak = 0.0f;
    for (uint32_t f = 0; f < frames; ++f) {
      const float v = std::fabs(block[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
      if (v > peak) peak = v;  // NaN never raises the peak
    }
    uint32_t code = 0;
    // Code 0 means at or below the floor and 31 means full scale or more. Levels in between come
    // from the logarithm, halved by the shift and held to 1 to 30, so they never read as either
    // end.
    if (peak >= 1.0f) {
      code = 31;
    } else if (peak > kDspPeakFloor) {
      const int32_t level = static_cast<int32_t>(kDspPeakOffset + kDspPeakDecibels * std::log10(peak)) >> 1;
      code = static_cast<uint32_t>(level < 1 ? 1 : (level > 30 ? 30 : level));
    }
    for (int32_t bit = 0; bit < 5; ++bit) {
      if (!((code >> bit) & 1u)) continue;
      // Bits fill the array from its last byte backwards. Channel 1 starts at k = 5: its bits 0 to
      // 2 land in byte 9 at positions 5 to 7, and its bits 3 and 4 in byte 8 at positions 0 and 1.
      const int32_t k = 5 * c + bit;
      meter->peakCodes[9 - k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
  }
  meter->peakChannels = static_cast<uint16_t>(channels);
  return kAudioOk;
}

// Checks the description in full before storing it, so a refused one leaves the node as it was. An
// effect may have 0 channels or up to the graph's input limit, the codec host and unsupported
// classes must state a count, and a generator must leave it 0.
AudioResult DspNode::SetDescription(const DspDescription* from) {
  if (from == nullptr || from->channels < 0) return kAudioInvalidArgument;
  const int32_t maxInputs = graph != nullptr ? graph->GetMaxInputChannels() : kMaxConnectionChannels;
  switch (from->nodeClass) {
    case kDspNodeEffect:
      if (from->channels > maxInputs) return kAudioTooManyChannels;
      break;
    case kDspNodeCodecHostA:
    case kDspNodeCodecHostB:
    case kDspNodeUnsupportedA:
    case kDspNodeUnsupportedB:
    case kDspNodeCodecHostC:
      if (from->channels == 0) return kAudioInvalidArgument;
      break;
    case kDspNodeHead:
    case kDspNodeInternal: break;
    case kDspNodeGenerator:
      if (from->channels != 0) return kAudioInvalidArgument;
      break;
    default: return kAudioInvalidArgument;
  }
  // The struct is copied, but the parameter table it points to is not, so that table must outlive
  // the node's use of it.
  description = *from;
  nodeClass = from->nodeClass;
  lastTick = 0;
  // The node comes out inactive and outside any chain, and the pull passes over it as an input
  // until it is made active again.
  flags &= ~(kDspNodeActive | kDspNodeChainUnit);
  cachedChannels = 0;
  return kAudioOk;
}

}  // namespace orrery
