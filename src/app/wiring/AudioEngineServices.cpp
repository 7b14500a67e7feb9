#include "app/wiring/AudioEngineServices.h"

#include "app/platform/AudioDeviceCounts.h"
#include "audio/engine/io/AudioPlatform.h"

namespace orrery {

void InstallAudioEngineServices() { SetAudioDeviceCountProbe(&CountAudioDevices); }

}  // namespace orrery
