// The sixteen module records of a particle effect, in stored order.
#pragma once

#include "particles/modules/EmissionRateModule.h"
#include "particles/modules/EmitShapeModule.h"
#include "particles/modules/ForceZoneModule.h"
#include "particles/modules/MotionModules.h"
#include "particles/modules/ParticleModule.h"
#include "particles/modules/RenderValueModules.h"
#include "particles/modules/StartValuesModule.h"
#include "particles/modules/SubEffectModule.h"
#include "particles/modules/SurfaceCollisionModule.h"

namespace orrery {

}  // namespace orrery
