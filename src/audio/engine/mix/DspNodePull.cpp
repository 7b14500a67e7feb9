// The pull: a node reads and mixes its inputs through their connections,
// runs its unit, and fills its history ring.
#include <cstring>

#include "audio/engine/mix/DspGraph.h"

namespace orrery {

namespace {

void ClearFloats(float* block, int32_t channels, uint32_t frames) {
  if (block != nullptr) std::memset(block, 0, sizeof(float) * static_cast<size_t>(channels) * frames);
}

// The pull of one node; `level` counts readers above it, so a chain linked
// past the deepest placement cannot deepen the call stack without bound.
AudioResult Pull(DspNode* n, float** block, int32_t* channels, uint32_t* frames, int32_t speakerMode, int32_t b,
                 uint32_t tick, int32_t level) {
  DspGraph* graph = n->graph;
  if (graph == nullptr) return kAudioNotInitialised;
  if (block == nullptr || channels == nullptr || frames == nullptr) return kAudioInvalidArgument;
  const int32_t room = graph->GetBufferChannels();
  // The mix writes `b` channels into a block sized for `room`, so a wider request would run past
  // its end.
  if (b < 1 || b > room) return kAudioInvalidArgument;
  // The shortened count is also written back, so the caller learns how many frames it really got.
  if (*frames > graph->GetBlockLength()) *frames = graph->GetBlockLength();
  const uint32_t length = *frames;
  // Already pulled in this tick: a second reader gets the finished block, and the unit does not
  // run again. Running it twice would advance its state by two blocks.
  if (n->lastTick == tick) {
    *block = n->currentBuffer;
    *channels = n->cachedChannels;
    return kAudioOk;
  }
  // Idle is assumed first and cleared when an input delivers sound or the unit itself runs.
  n->flags |= kDspNodeIdle;
  float* own = n->currentBuffer;
  float* result = nullptr;
  int32_t resultChannels = 0;
  bool mixed = false;
  for (DspConnectionLink* link = n->inputs.next; link != &n->inputs; link = link->next) {
    DspConnection* c = link->owner;
    DspNode* input = c->GetInputNode();
    if (input == nullptr) continue;
    // An inactive, skipped or leaving input, or one too deep, is marked idle and not pulled. Its
    // lastTick stays as it was, since nothing was computed.
    if (!(input->flags & kDspNodeActive) || (input->flags & (kDspNodeSkip | kDspNodeDisconnectPending)) ||
        level + 1 >= kDspGraphDepths) {
      input->flags |= kDspNodeIdle;
      continue;
    }
    float* got = nullptr;
    int32_t gotChannels = 0;
    uint32_t gotFrames = length;
    const AudioResult r = Pull(input, &got, &gotChannels, &gotFrames, speakerMode, b, tick, level + 1);
    if (r != kAudioOk) return r;
    if (!(input->flags & kDspNodeIdle)) {
      n->flags &= ~kDspNodeIdle;
      const bool fixedDiffers = n->description.read != nullptr && n->description.channels != 0 &&
                                n->description.channels != gotChannels;
      // Mixing is needed for several inputs, a scale other than 1, a head whose channel count
      // differs from `b`, levels that are not identity, or a unit with another fixed count.
      // Otherwise the input's block can be passed up without a copy.
      const bool mix = n->inputCount > 1 || c->GetScale() != 1.0f ||
                       (n->nodeClass == kDspNodeHead && gotChannels != b) ||
                       (c->AreLevelsSet() && c->IsIdentity(gotChannels, b) != kAudioOk) || fixedDiffers;
      if (mix && own != nullptr && gotChannels >= 1 && gotChannels <= kMaxConnectionChannels) {
        // Levels not set yet are filled in on first use. A mono input into a stereo mix (1 against
        // 2) gets levels from a centre pan; equal counts at scale 1 get identity.
        if (!c->AreLevelsSet()) {
          if ((gotChannels != b) || c->GetScale() != 1.0f)
            c->SetLevelsFromPan(0.0f, b, gotChannels, speakerMode);
          else
            c->SetIdentity();
        }
        // Cleared only before the first mixed input, because each later one adds to what is
        // already there.
        if (!mixed) ClearFloats(own, b, length);
        mixed = true;
        c->Mix(own, got, b, gotChannels, static_cast<int32_t>(length));
      } else if (!mix) {
        // No Mix call runs on this path to step the ramp, so a ramp still under way is brought to
        // its end.
        if (c->GetRampRemaining() > 0) c->FinishRamp();
        if (!mixed) {
          result = got;
          resultChannels = gotChannels;
        }
      }
    }
    // The reader stamps the tick, not the node itself, so the outermost node of a pull is never
    // served from the shortcut above.
    input->lastTick = tick;
  }
  if (mixed) {
    result = own;
    resultChannels = b;
  }
  if (n->description.read != nullptr && !(n->flags & kDspNodeBypass) && own != nullptr) {
    int32_t unitChannels = resultChannels;
    float* in = result;
    float* scratch = graph->GetScratch();
    // The unit's channel count is its fixed one if it has one, else that of the incoming block,
    // else `b` when nothing came in.
    const bool fixed = n->description.channels != 0;
    if (fixed) unitChannels = n->description.channels;
    if (unitChannels == 0) unitChannels = b;
    if (unitChannels < 1 || unitChannels > room) return kAudioInvalidArgument;
    // The unit never reads the block it writes, nor clears another node's.
    if (fixed || (n->flags & kDspNodeIdle) || in == nullptr) {
      in = scratch;
      ClearFloats(in, unitChannels, length);
    } else if (in == own) {
      std::memcpy(scratch, own, sizeof(float) * static_cast<size_t>(resultChannels) * length);
      in = scratch;
    }
    n->description.read(n, in, own, length, unitChannels, unitChannels);
    result = own;
    resultChannels = unitChannels;
    // A unit that ran counts as sounding even without inputs, or its reader would drop what it
    // generated.
    n->flags &= ~kDspNodeIdle;
  }
  // Later readers in this tick are given currentBuffer, so a result still lying in an input's
  // block is copied there first.
  if (n->outputCount > 1 && n->nodeClass != kDspNodeGenerator && !(n->flags & kDspNodeIdle) && own != nullptr &&
      result != own) {
    if (result != nullptr)
      std::memcpy(own, result, sizeof(float) * static_cast<size_t>(resultChannels) * length);
    else
      ClearFloats(own, resultChannels, length);
    result = own;
  }
  n->cachedChannels = resultChannels;
  n->cachedBlock = (n->flags & kDspNodeIdle) ? nullptr : result;
  // The ring holds interleaved frames spaced by the current channel count. It is allocated for
  // `room` channels, so the upper test keeps writes inside it. A missing result is recorded as
  // silence, and the write position wraps to 0 after the last frame.
  if (n->history != nullptr && resultChannels >= 1 && resultChannels <= room) {
    for (uint32_t f = 0; f < length; ++f) {
      float* slot = n->history + static_cast<size_t>(n->historyWrite) * static_cast<size_t>(resultChannels);
      for (int32_t ch = 0; ch < resultChannels; ++ch)
        slot[ch] = result != nullptr ? result[static_cast<size_t>(f) * static_cast<size_t>(resultChannels) + static_cast<size_t>(ch)] : 0.0f;
      n->historyWrite = (n->historyWrite + 1) % kDspHistoryFrames;
    }
  }
  *block = result;
  *channels = resultChannels;
  return kAudioOk;
}

}  // namespace

AudioResult DspNode::ReadAndMixInputs(float** block, int32_t* channels, uint32_t* frames, int32_t speakerMode,
                                      int32_t outputChannels, uint32_t tick) {
  // The pull starts at level 0, so the depth limit is counted from the node the caller asks for.
  return Pull(this, block, channels, frames, speakerMode, outputChannels, tick, 0);
}

AudioResult DspNode::SetHistory(bool on) {
  if (graph == nullptr) return kAudioNotInitialised;
  return on ? EnableHistory() : DisableHistory();
}

}  // namespace orrery
