// The sixteen module records of a particle effect, in stored order. The
// records whose behaviour is not built yet hold their base alone (the
// switch with its default).
#pragma once

#include "particles/modules/EmissionRateModule.h"
#include "particles/modules/ParticleModule.h"
#include "particles/modules/StartValuesModule.h"

namespace orrery {

using EmitShapeModule = BaseOnlyModule<kEmitShapeTypeName, true>;
using LifetimeSizeModule = BaseOnlyModule<kLifetimeSizeTypeName>;
using LifetimeSpinModule = BaseOnlyModule<kLifetimeSpinTypeName>;
using LifetimeColorModule = BaseOnlyModule<kLifetimeColorTypeName>;
using TileAnimationModule = BaseOnlyModule<kTileAnimationTypeName>;
using LifetimeVelocityModule = BaseOnlyModule<kLifetimeVelocityTypeName>;
using LifetimeForceModule = BaseOnlyModule<kLifetimeForceTypeName>;
using ForceZoneModule = BaseOnlyModule<kForceZoneTypeName>;
using SpeedLimitModule = BaseOnlyModule<kSpeedLimitTypeName>;
using SpeedSizeModule = BaseOnlyModule<kSpeedSizeTypeName>;
using SpeedSpinModule = BaseOnlyModule<kSpeedSpinTypeName>;
using SpeedColorModule = BaseOnlyModule<kSpeedColorTypeName>;
using SurfaceCollisionModule = BaseOnlyModule<kSurfaceCollisionTypeName>;
using SubEffectModule = BaseOnlyModule<kSubEffectTypeName>;

}  // namespace orrery
