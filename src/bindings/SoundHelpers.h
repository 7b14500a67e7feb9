// What the sound bindings need by hand: script behaviours with the
// audio-filter method joined to the sound components as script filters.
#pragma once

namespace orrery {

// Installs the behaviours' audio services (their script filter unit, its
// bypass and release) and the filters' collection of script behaviours.
void InstallScriptAudioFilterServices();

}  // namespace orrery
