// Spectra of what a channel group or a channel produced, from the output
// history of the group's head unit or of the channel's voice.
#include "audio/engine/channel/SoftwareVoice.h"
#include "audio/engine/diag/SpectrumAnalyser.h"
#include "audio/engine/system/AudioSystem.h"
#include "audio/engine/system/AudioSystemParts.h"

namespace orrery {

AudioResult AudioChannelGroup::GetSpectrum(float* values, int32_t count, int32_t outputChannel, int32_t window) {
  AudioResult result = GetSpectrumCheck(count, outputChannel);
  if (result != kAudioOk) return result;
  return AnalyseNodeSpectrum(system, head != nullptr ? head : unit, values, count, outputChannel, window);
}

AudioResult AudioChannel::GetSpectrum(float* values, int32_t count, int32_t channelOffset, int32_t window) {
  if (values == nullptr) return kAudioInvalidArgument;
  if (voice == nullptr || voice->node == nullptr) return kAudioInvalidHandle;
  return AnalyseNodeSpectrum(system, voice->node, values, count, channelOffset, window);
}

}  // namespace orrery
