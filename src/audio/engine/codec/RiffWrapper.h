// Compressed streams (Ogg Vorbis, MPEG audio) may come inside a RIFF/WAVE
// file whose format tag names them. The wrapper probe runs the RIFF/WAVE
// chunk walk over the codec's file and hands over where the stream lies.
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"
#include "audio/engine/codec/RiffWaveCodec.h"

namespace orrery {

struct RiffWrapperFound {
  bool wrapped = false;       // the file is a RIFF/WAVE file with the stream
  uint32_t dataOffset = 0;    // where the stream starts
  uint32_t dataBytes = 0;     // its length (the data chunk's size)
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  WaveSyncPoint* syncPoints = nullptr;  // the caller's to free (engine pool)
  uint32_t syncPointCount = 0;
};

// Reads from the file's start: 0 when it is no RIFF/WAVE file, or one
// whose walk finds no format or data (the caller then probes the data
// itself), or one whose format tag is tagA or tagB (found filled in); 25
// for a wrapper of another tag; file errors and 43 as they come.
AudioResult ProbeRiffWrapper(AudioCodec* codec, uint16_t tagA, uint16_t tagB, RiffWrapperFound* found);

}  // namespace orrery
