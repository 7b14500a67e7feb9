// What the object world's start-up installs of the scene code before the
// classes are registered: the object store's classes in the class list
// (the pending-call manager, class 52, and the bundle classes 142 and 147,
// in place of their placeholders), the
// core's add-component hook, the pending-call hooks and the destroy-now
// hook of delayed destruction.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

// The entry of one of the object store's classes; false for any other id.
bool GetObjectStoreClassEntry(int32_t classId, ClassInitEntry& entry);

// Call once before RegisterAllClasses (CoreRuntimeInit does); calling it
// again changes nothing.
void InstallSceneServices();

}  // namespace orrery
