// What the audio engine asks of the shell: the platform's device counts for
// its device-list check, file access through the platform layer's files
// (relative names are then taken relative to the data folder), and its two
// sound-device outputs over the platform's audio devices.
#pragma once

namespace orrery {

void InstallAudioEngineServices();

}  // namespace orrery
