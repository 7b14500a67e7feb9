// What the mesh subsystem installs at start-up: the mesh class in place of
// its placeholder, and the mesh services of the device base.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

// The class entry of the mesh asset (class 43).
bool GetMeshClassEntry(int32_t classId, ClassInitEntry& entry);
// Adds the entry source (before RegisterAllClasses).
void InstallMeshClassEntries();
// Gives the device base the mesh's transformed interleaved vertex copy for
// vertex merging, the skinning kernels and the triangle stripifier.
void InstallMeshDeviceServices();

}  // namespace orrery
