// SEAM (not the scene code): adding a component to an entity by class, the
// operation the entity uses to give itself a missing transform after load.
// The object store's scene code replaces this file.
#pragma once

#include <cstdint>

namespace orrery {

class ComponentBase;
class EntityObject;
class LabeledString;

// Creates a component of the class through its factory (a failure writes an
// error text naming the class and gives null), resets it, attaches it to the
// entity, resets it again, then AfterReset and AfterLoad(4). Script sources
// are not supported yet: a script behaviour gets no script.
ComponentBase* AddComponentByClass(EntityObject& entity, int32_t classId, const char* scriptSource,
                                   LabeledString* errorText);
// Hands AddComponentByClass to the core (core/objects/ObjectStoreHooks.h).
void InstallSceneComponentHooks();

}  // namespace orrery
