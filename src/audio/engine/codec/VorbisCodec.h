// The Ogg Vorbis codec: streams decoded by libvorbisfile (over libogg and
// libvorbis) through the codec's own file callbacks into interleaved 16-bit
// PCM. Multichannel frames are reordered into the engine's speaker order,
// Vorbis comments become sound tags, a RIFF/WAVE wrapper with the Vorbis
// format tag is unwrapped, and the decoder's memory is reported as an
// estimate (the library allocates through the C runtime, not through us).
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

inline constexpr uint32_t kVorbisCodecPriority = 800;
// The RIFF/WAVE format tag that wraps an Ogg Vorbis stream.
inline constexpr uint16_t kWaveTagOggVorbis = 0x6750;
// The tag name of a comment that has no "name=" part.
inline constexpr const char* kVorbisUnnamedCommentTag = "comment";
// Tag kind of Vorbis comments.
inline constexpr int32_t kVorbisCommentTagKind = 3;
// Limits past which an identification header is taken as damaged.
inline constexpr int32_t kVorbisMaxChannels = 32;
inline constexpr int32_t kVorbisMaxRate = 1000000;

const AudioCodecDescription* GetVorbisCodecDescription();

// The decoder's memory figure of an open instance (bytes), as reported to
// the memory accounting; 0 before a successful open.
uint32_t VorbisCodecAllocationEstimate(AudioCodec* codec);

}  // namespace orrery
