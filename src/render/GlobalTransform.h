// The global stand-alone transform: one TransformComponent with an instance
// id of its own and no entity, made once by engine start-up. Renderers that
// draw without an entity of their own (the static batches, the screen
// drawing) take their world matrix from it.
#pragma once

#include "core/CoreTypes.h"

namespace orrery {

class TransformComponent;

// Makes the transform the first time (later calls do nothing). Returns it;
// null (reported) when it cannot be made.
TransformComponent* CreateGlobalTransform();
// The transform, or null before it is made and after engine clean-up has
// destroyed every object.
TransformComponent* GetGlobalTransform();
InstanceId GetGlobalTransformId();

}  // namespace orrery
