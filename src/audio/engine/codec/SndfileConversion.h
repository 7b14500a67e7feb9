// The conversion provider for WAV format tags the RIFF/WAVE codec does not
// decode itself (mu-law, A-law, Microsoft ADPCM, GSM 6.10 and the rest that
// libsndfile reads): libsndfile reads the codec's file through a virtual
// I/O layer over the engine's AudioFile. This file and its .cpp are the only
// places that include libsndfile.
#pragma once

#include "audio/engine/codec/RiffWaveCodec.h"

namespace orrery {

const WaveConversionProvider* GetSndfileConversionProvider();

}  // namespace orrery
