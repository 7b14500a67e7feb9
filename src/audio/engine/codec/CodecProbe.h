// Sound creation's search for a codec: the registered codecs are asked in
// ascending priority to open the data; the first that accepts decodes it.
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

class PluginRegistry;

// The wave format and sub-sound count of the codec that accepted.
struct CodecProbeResult {
  AudioCodec* codec = nullptr;
  AudioWaveFormat format;
};

// Opens file (already open; its window is moved to the creation record's
// file offset) with each candidate: 25 and 22 from a codec's open go on to
// the next, any other failure ends the search with that result. After a
// codec accepts, its wave format 0 is fetched, soundCreated runs for each
// sub-sound (with the sound objects of sound creation; null until they
// exist) and the codec is positioned at sample 0. 25 when none accepts.
AudioResult ProbeCodecs(PluginRegistry* registry, AudioSystem* system, AudioFile* file, uint32_t mode,
                        AudioCreateSoundInfo* info, CodecProbeResult* out);

// Whether the probe tries the codec for this mode and creation record.
bool CodecIsCandidate(const AudioCodecDescription& description, uint32_t mode, const AudioCreateSoundInfo* info);

}  // namespace orrery
