// Hands the object world's start-up, integration and shutdown sequences
// (objectstore/ObjectWorldHooks.h) the entry points of the subsystems above
// the object store that exist: the display manager, the graphics device
// front end with the OpenGL-family and null devices, the cursor helpers and
// the quality levels. Steps of subsystems not built yet stay empty. Also
// leads the archive's file paths into the data folder (ToAbsolutePath).
#pragma once

namespace orrery {

void InstallObjectWorldServices();

}  // namespace orrery
