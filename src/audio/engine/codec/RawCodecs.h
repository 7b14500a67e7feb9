// Codecs of sounds whose format the caller gives in the creation record:
// headerless sample data from a file or memory block (`RawCodec`, tried only
// for the raw-data mode bit) and user-created sounds whose samples come from
// the application (`UserCodec`, only for the user-created bit).
#pragma once

#include <cstdint>

#include "audio/engine/codec/AudioCodec.h"

namespace orrery {

inline constexpr uint32_t kRawCodecPriority = 2500;
inline constexpr uint32_t kUserCodecPriority = 2600;
inline constexpr uint32_t kRawMaxChannels = 32;

const AudioCodecDescription* GetRawCodecDescription();
const AudioCodecDescription* GetUserCodecDescription();

// Where user-created sounds are positioned: sound creation installs its
// routine; without one a position is accepted as it is.
using UserSoundPositioner = AudioResult (*)(AudioCodec* codec, int32_t subSound, uint32_t position, uint32_t unit);
void SetUserSoundPositioner(UserSoundPositioner positioner);

// Bytes of one frame of a format for the user codec's block align (formats
// 10-12 count 1 whatever the channels).
uint32_t UserFormatFrameBytes(int32_t format, uint32_t channels);

}  // namespace orrery
