/*
 * Turns a type code into the description of the effect that carries it, by calling that effect's
 * own getter.
 */
#include "audio/engine/dsp/BuiltinDspUnits.h"

#include "audio/engine/dsp/DspChorus.h"
#include "audio/engine/dsp/DspDistortion.h"
#include "audio/engine/dsp/DspEcho.h"
#include "audio/engine/dsp/DspFilters.h"
#include "audio/engine/dsp/DspMultiChannelDelay.h"
#include "audio/engine/dsp/DspReverb.h"

namespace orrery {

// Keeps no state and builds nothing itself. A new unit needs a case here besides its getter, or
// its code falls to the default and gives null, which callers must be ready for.
const DspDescription* GetBuiltinDspUnit(int32_t type) {
  switch (type) {
    case kDspTypeLowPass24: return GetLowPass24Description();
    case kDspTypeTwoPoleLowPass: return GetTwoPoleLowPassDescription();
    case kDspTypeHighPass: return GetHighPassDescription();
    case kDspTypeOnePoleLowPass: return GetOnePoleLowPassDescription();
    case kDspTypeDistortion: return GetDistortionDescription();
    case kDspTypeEcho: return GetEchoDescription();
    case kDspTypeTwoChannelEcho: return GetTwoChannelEchoDescription();
    case kDspTypeMultiChannelDelay: return GetMultiChannelDelayDescription();
    case kDspTypeChorus: return GetChorusDescription();
    case kDspTypeReverb: return GetReverbDescription();
    default: return nullptr;
  }
}

}  // namespace orrery
