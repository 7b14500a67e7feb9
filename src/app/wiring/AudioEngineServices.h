// What the audio engine asks of the shell: the platform's device counts for
// its device-list check.
#pragma once

namespace orrery {

void InstallAudioEngineServices();

}  // namespace orrery
