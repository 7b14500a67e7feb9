#pragma once

namespace orrery {

// Flares and glows meet their neighbours: the flare list's occlusion ray
// goes through the physics world and its fog through the level's render
// environment; lights publish their halos in the level's glow manager and
// their flares in the flare list.
void InstallFlareAndGlowServices();

}  // namespace orrery
