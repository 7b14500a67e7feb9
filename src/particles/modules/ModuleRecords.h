// The sixteen module records of a particle effect, in stored order. The
// records whose behaviour is not built yet hold their base alone (the
// switch with its default).
#pragma once

#include "particles/modules/EmissionRateModule.h"
#include "particles/modules/EmitShapeModule.h"
#include "particles/modules/MotionModules.h"
#include "particles/modules/ParticleModule.h"
#include "particles/modules/RenderValueModules.h"
#include "particles/modules/StartValuesModule.h"
#include "particles/modules/SubEffectModule.h"

namespace orrery {

using ForceZoneModule = BaseOnlyModule<kForceZoneTypeName>;
// The collision record is its base in the stored form so far; the frame's
// collision budget reads its collision kind and test quality, which live
// here unstored until the record gets its fields.
class SurfaceCollisionModule : public BaseOnlyModule<kSurfaceCollisionTypeName> {
 public:
  static constexpr int32_t kCollidesWithPlanes = 0;
  static constexpr int32_t kCollidesWithWorld = 1;
  int32_t GetCollisionType() const { return collisionType; }
  // 0: every particle tested; 1: a share of the frame's budget every frame;
  // 2: a share every fifth frame.
  int32_t GetTestQuality() const { return testQuality; }
  int32_t collisionType = kCollidesWithPlanes;
  int32_t testQuality = 0;
};

}  // namespace orrery
