// Every name the particle systems store or print: stored type and field
// names, the sub-fields of the effect's records and the texts of reports.
// Readers, writers, the content tool and the tests share these spellings.
#pragma once

#include <cstdint>

#include "animation/AnimationNames.h"
#include "core/memory/AllocationLabel.h"

namespace orrery {

// Allocation label of particle streams and the effect's arrays: the label
// of curve key arrays.
inline constexpr AllocationLabel kLabelParticles = kLabelCurveKeys;

// --- ParticleCurve ---
inline constexpr const char* kParticleCurveTypeName = "ParticleCurve";
// The constant can be renamed freely, the string cannot: an archive that finds fields by name
// would no longer match data stored under the old spelling. The same holds for the other field
// names below.
inline constexpr const char* kCurveFactorField = "factor";
inline constexpr const char* kCurveUpperField = "upperCurve";
inline constexpr const char* kCurveLowerField = "lowerCurve";
// The value kind (constant, curve, two curves, two constants), stored under
// one name by curves and gradients alike.
inline constexpr const char* kValueKindField = "valueKind";

// --- ParticleGradient ---
inline constexpr const char* kParticleGradientTypeName = "ParticleGradient";
// ParticleGradient::Transfer hands over both gradients whatever the value kind, so a fixed colour
// carries them too. They go upper before lower, and changing that order changes the stored layout.
inline constexpr const char* kGradientUpperField = "upperGradient";
inline constexpr const char* kGradientLowerField = "lowerGradient";
// The colours go the other way round from the gradients: lower first, bound to minColor, then
// upper.
inline constexpr const char* kGradientLowerColorField = "lowerColor";
// Bound to maxColor, which Evaluate also returns for the fixed kind. A fixed colour therefore
// lives under the upper name, and the lower one has no effect on it.
inline constexpr const char* kGradientUpperColorField = "upperColor";

// --- Module records ---
inline constexpr const char* kModuleSwitchField = "switchedOn";

// Start values.
inline constexpr const char* kStartValuesTypeName = "StartValuesModule";
// RebuildFromBatches subtracts a particle's age from its drawn lifetime and drops it below zero: a
// life of 2 at age 2.5 leaves -0.5 and is dropped, while exactly 0 is kept.
inline constexpr const char* kStartLifeField = "lifeSeconds";
// The start speed acts as a factor: RebuildFromBatches multiplies the spawned velocity by it,
// evaluated at the emission time over the cycle length, so a batch born at 1 s of a 5 s cycle
// reads it at 0.2.
inline constexpr const char* kStartSpeedField = "launchSpeed";
inline constexpr const char* kStartColorField = "birthColor";
inline constexpr const char* kStartSizeField = "birthSize";
inline constexpr const char* kStartAngleField = "birthAngle";
inline constexpr const char* kGravityShareField = "gravityShare";
inline constexpr const char* kEmitterVelocityShareField = "emitterVelocityShare";
// RecordBatch cuts a new batch to the room left under the limit: with a limit of 100, 90 particles
// already recorded and 30 asked for, the batch holds 10. With no room, no batch is recorded.
inline constexpr const char* kParticleLimitField = "particleLimit";

// Emission counting.
inline constexpr const char* kEmissionTypeName = "EmissionRateModule";
inline constexpr const char* kEmissionCountByField = "countBy";
inline constexpr const char* kEmissionAmountField = "amount";
// Index i here and in kBurstParticlesFields names the same burst, so the two arrays must keep
// equal length and order. The spellings count from 0, unlike the collision planes.
inline constexpr const char* kBurstAtFields[4] = {"burstAt0", "burstAt1", "burstAt2", "burstAt3"};
inline constexpr const char* kBurstParticlesFields[4] = {"burstParticles0", "burstParticles1", "burstParticles2",
                                                         "burstParticles3"};
inline constexpr const char* kBurstsUsedField = "burstsUsed";

// The stored type names of the other records.
inline constexpr const char* kEmitShapeTypeName = "EmitShapeModule";
// From here to the sub-effect record the type names follow the order of kEffectModuleFields,
// starting at its index 3 (lifetimeSize) and ending at index 15 (subEffects).
inline constexpr const char* kLifetimeSizeTypeName = "LifetimeSizeModule";
inline constexpr const char* kLifetimeSpinTypeName = "LifetimeSpinModule";
inline constexpr const char* kLifetimeColorTypeName = "LifetimeColorModule";
inline constexpr const char* kTileAnimationTypeName = "TileAnimationModule";
inline constexpr const char* kLifetimeVelocityTypeName = "LifetimeVelocityModule";
inline constexpr const char* kLifetimeForceTypeName = "LifetimeForceModule";
// The type name is singular while the component stores the record under the plural "forceZones",
// so one string cannot be built from the other by adding or cutting "Module".
inline constexpr const char* kForceZoneTypeName = "ForceZoneModule";
inline constexpr const char* kSpeedLimitTypeName = "SpeedLimitModule";
inline constexpr const char* kSpeedSizeTypeName = "SpeedSizeModule";
inline constexpr const char* kSpeedSpinTypeName = "SpeedSpinModule";
// Differs from the lifetime colour record by its prefix alone. Both constants are plain const
// char*, so the compiler does not notice when one is used for the other.
inline constexpr const char* kSpeedColorTypeName = "SpeedColorModule";
inline constexpr const char* kSurfaceCollisionTypeName = "SurfaceCollisionModule";
inline constexpr const char* kSubEffectTypeName = "SubEffectModule";

// Fields of the spin, size, colour and tile records.
inline constexpr const char* kModuleCurveField = "valueCurve";
inline constexpr const char* kSpeedRangeField = "speedSpan";
// The name of the whole gradient inside a colour record; the gradient's own parts, such as
// "upperGradient" and "valueKind", are nested below it.
inline constexpr const char* kColorModuleGradientField = "tint";
inline constexpr const char* kTileFrameField = "sheetPosition";
// Spelled the same as kEmitterTileColumnsField of the older quad renderer, as "rows" is too. They
// are separate constants for separate records, so changing one leaves the other as it was.
inline constexpr const char* kTileColumnsField = "columns";
inline constexpr const char* kTileRowsField = "rows";
inline constexpr const char* kTileRunField = "runsThrough";
inline constexpr const char* kTileRowField = "rowNumber";
inline constexpr const char* kTileCyclesField = "cyclesPerLife";
inline constexpr const char* kTileRandomRowField = "rowByChance";

// Velocity over age, force over age and the speed limit.
inline constexpr const char* kVelocityXField = "addedVelocityX";
// The axes are three separate fields, not one vector, so each has to be transferred under its own
// name; a swapped pair compiles and silently exchanges two axes.
inline constexpr const char* kVelocityYField = "addedVelocityY";
inline constexpr const char* kVelocityZField = "addedVelocityZ";
inline constexpr const char* kVelocityInWorldField = "addedVelocityInWorld";
inline constexpr const char* kForceXField = "accelerationX";
inline constexpr const char* kForceYField = "accelerationY";
inline constexpr const char* kForceZField = "accelerationZ";
inline constexpr const char* kForceInWorldField = "accelerationInWorld";
inline constexpr const char* kForceRedrawField = "accelerationRedrawnEachStep";
inline constexpr const char* kLimitXField = "speedCapX";
inline constexpr const char* kLimitYField = "speedCapY";
inline constexpr const char* kLimitZField = "speedCapZ";
// This string is also the beginning of "speedCapX", "speedCapPerAxis" and "speedCapInWorld", so a
// lookup has to compare whole names, not prefixes.
inline constexpr const char* kSpeedLimitField = "speedCap";
inline constexpr const char* kLimitPerAxisField = "speedCapPerAxis";
inline constexpr const char* kLimitInWorldField = "speedCapInWorld";
inline constexpr const char* kLimitDampenField = "excessRemoved";

// Force zones.
inline constexpr const char* kForceZoneScaleField = "windScale";

// Surface collision.
inline constexpr const char* kCollisionKindField = "collidesWith";
// The spellings count from 1 but the array from 0: element 0 is "plane1" and element 5 is
// "plane6".
inline constexpr const char* kCollisionPlaneFields[6] = {"plane1", "plane2", "plane3", "plane4", "plane5", "plane6"};
// By its spelling this value counts what a hit takes away, while the bounce below counts what is
// left; the two run in opposite directions.
inline constexpr const char* kCollisionDampenField = "speedLostPerHit";
inline constexpr const char* kCollisionBounceField = "bounceKept";
inline constexpr const char* kCollisionLifetimeLossField = "lifeLostPerHit";
// The older collider spells its counterpart "removeBelowSpeed", although the bounce and life loss
// strings are identical in both families. Do not assume that a string can be shared between them.
inline constexpr const char* kCollisionKillSpeedField = "slowestSurvivor";
inline constexpr const char* kCollisionRadiusField = "particleRadius";
inline constexpr const char* kCollisionLayersField = "worldLayers";
inline constexpr const char* kCollisionQualityField = "testQuality";
inline constexpr const char* kCollisionVoxelField = "cacheCellSize";

// Emission shapes.
inline constexpr const char* kShapeKindField = "shapeKind";
inline constexpr const char* kShapeRadiusField = "shapeRadius";
// The stored spelling is more exact than the constant's name: it speaks of the half angle, not of
// the full opening.
inline constexpr const char* kShapeAngleField = "coneHalfAngle";
inline constexpr const char* kShapeLengthField = "coneDepth";
// Indexed in the order width, height, depth; the three values transferred under these names must
// be held in that same order.
inline constexpr const char* kShapeBoxFields[3] = {"boxWidth", "boxHeight", "boxDepth"};
inline constexpr const char* kShapeMeshModeField = "meshSampling";
inline constexpr const char* kShapeMeshField = "shapeMesh";
inline constexpr const char* kShapeRandomDirectionField = "scatterDirection";

// Sub-effects: birth 1, birth 2, collision 1, collision 2, death 1, death 2.
inline constexpr const char* kSubEffectFields[6] = {"whileAlive1", "whileAlive2", "onHit1",
                                                    "onHit2",      "onDeath1",    "onDeath2"};

// --- Playback settings ---
inline constexpr const char* kPlaybackSettingsTypeName = "EffectPlaybackSettings";
// The cycle length is a divisor in SimulationWindow and RebuildFromBatches, so it must stay above
// zero. Without looping it also sets the end: with a cycle of 5 s and a longest life of 2 s,
// SimulationWindow returns false for t = 7.5.
inline constexpr const char* kCycleLengthField = "cycleSeconds";
// A restarting Simulate spends the delay before the effect's own time begins: a delay of 2 s and t
// = 5 leave 3 s to simulate, while t = 1 leaves 1 s of delay and simulates from 0.
inline constexpr const char* kStartDelayField = "delayBeforeStart";
// Simulate and SimulateSync read a negative factor as 0 when they work out how many steps to
// allow.
inline constexpr const char* kPlaybackSpeedField = "speedFactor";
// A restarting Simulate seeds the start values and the shape from this number. For the start
// values it is cast to unsigned, so -1 becomes 4294967295.
inline constexpr const char* kRandomSeedField = "seed";
// Decides what Simulate does when it skips ahead past the cycle end: at 12 s of a 5 s cycle a
// looping effect adds 2 loops and stands at 2 s, a single run is held at 5 s with emission halted.
inline constexpr const char* kLoopField = "repeats";
// Lets SimulationWindow start before time zero. With t = 1 s on a step boundary, a longest life of
// 3 s and a cycle of 5 s, it starts at -2, wrapped to 3, and runs 3 s; without it the run starts
// at 0 and lasts 1 s.
inline constexpr const char* kPrewarmField = "warmStart";
inline constexpr const char* kPlayWhenActivatedField = "playWhenActivated";
// When set, RebuildFromBatches spawns with the identity matrix; otherwise it uses the effect's
// localToWorld, so positions are in world space from birth.
inline constexpr const char* kLocalSpaceField = "inLocalSpace";

// --- The effect component's sub-fields, in stored order ---
inline constexpr const char* kEffectSettingsField = "playback";
// The index ties a name to its record, so an insertion in the middle shifts the ones behind it.
// The bound of 16 rejects a surplus name at compile time, but a missing one leaves a null pointer
// at the end.
inline constexpr const char* kEffectModuleFields[16] = {
    "startValues",   "emitShape",     "emissionCounter", "lifetimeSize",  "lifetimeSpin",    "lifetimeColor",
    "tileAnimation", "lifetimeVelocity", "lifetimeForce", "forceZones",    "speedLimit",      "speedSize",
    "speedSpin",     "speedColor",    "surfaceCollision", "subEffects"};


// --- The older emitter family ---
// Stored field names of the emitter base, the volume emitter, the mesh-
// surface emitter and the animation component.
inline constexpr const char* kLegacyEnabledField = "enabled";
inline constexpr const char* kLegacyEmittingField = "emitting";
// The constants of this family say Min and Max where the stored strings say Low and High; search
// for both spellings when tracing a field.
inline constexpr const char* kLegacyMinSizeField = "sizeLow";
inline constexpr const char* kLegacyMaxSizeField = "sizeHigh";
// Called energy in the code but life in the stored data, here and in the upper bound below.
inline constexpr const char* kLegacyMinEnergyField = "lifeLow";
inline constexpr const char* kLegacyMaxEnergyField = "lifeHigh";
inline constexpr const char* kLegacyMinEmissionField = "rateLow";
inline constexpr const char* kLegacyMaxEmissionField = "rateHigh";
inline constexpr const char* kLegacyWorldVelocityField = "velocityWorld";
inline constexpr const char* kLegacyLocalVelocityField = "velocityLocal";
inline constexpr const char* kLegacyRandomVelocityField = "velocitySpread";
// Easily confused with kEmitterVelocityScaleField of the quad renderer, which differs by one word
// but is stored as "stretchPerSpeed".
inline constexpr const char* kLegacyVelocityScaleField = "inheritMotion";
inline constexpr const char* kLegacyTangentVelocityField = "velocitySwirl";
inline constexpr const char* kLegacyStartSpinField = "spinBase";
inline constexpr const char* kLegacyRandomSpinField = "spinSpread";
inline constexpr const char* kLegacyRandomRotationField = "randomAngle";
inline constexpr const char* kLegacyWorldSpaceField = "worldSpace";
inline constexpr const char* kLegacyOneShotField = "burstOnly";
inline constexpr const char* kLegacyExtentsField = "ellipsoidRadii";
inline constexpr const char* kLegacyMinRangeField = "shellInner";
inline constexpr const char* kLegacyInterpolateField = "onTriangles";
inline constexpr const char* kLegacySystematicField = "vertexOrder";
inline constexpr const char* kLegacyMinNormalSpeedField = "normalSpeedLow";
inline constexpr const char* kLegacyMaxNormalSpeedField = "normalSpeedHigh";
inline constexpr const char* kLegacySourceMeshField = "surfaceMesh";
inline constexpr const char* kLegacyAnimateColorField = "colorOverLife";
// Five fixed keys, each a field of its own, with spellings that match the array index from 0 to 4.
inline constexpr const char* kLegacyColorKeyFields[5] = {"lifeColor0", "lifeColor1", "lifeColor2", "lifeColor3",
                                                         "lifeColor4"};
inline constexpr const char* kLegacyWorldTurnField = "turnWorld";
inline constexpr const char* kLegacyLocalTurnField = "turnLocal";
inline constexpr const char* kLegacySizeGrowField = "growth";
inline constexpr const char* kLegacyRandomForceField = "jitterForce";
inline constexpr const char* kLegacyForceField = "steadyForce";
// The constant says damping but the string says what is kept, so by that spelling a larger value
// means less slowing, the reverse of "excessRemoved" in the speed limit.
inline constexpr const char* kLegacyDampingField = "velocityKept";
inline constexpr const char* kLegacyPausedField = "frozen";
inline constexpr const char* kLegacyAutodestructField = "removeWhenSpent";

// The set-particles limit; the limit.
inline constexpr const char* kLegacyTooManyParticlesText =
    "Particle emitter: more particles were given than it holds; only the first %d are kept";
// Has no placeholders, so it is printed without arguments, whereas the text above needs one int.
inline constexpr const char* kLegacyBadRangeText =
    "Particle emitter: the requested particle range lies outside the particles it holds";
// Entity name, repaired field names.
inline constexpr const char* kLegacyRepairedText =
    "Particle emitter on '%s': stored values that cannot be used were repaired (%s)";

// --- The older family's quad renderer ---
inline constexpr const char* kEmitterCameraVelocityScaleField = "cameraMotionShare";
inline constexpr const char* kEmitterRenderModeField = "quadMode";
inline constexpr const char* kEmitterLengthScaleField = "stretchPerSize";
inline constexpr const char* kEmitterVelocityScaleField = "stretchPerSpeed";
inline constexpr const char* kEmitterMaxParticleSizeField = "largestViewShare";
// The sheet is a nested record: this is its field name, the next constant its type name, and the
// columns, rows and cycles are stored inside it.
inline constexpr const char* kEmitterUvAnimationField = "sheet";
inline constexpr const char* kEmitterUvAnimationTypeName = "SheetLayout";
inline constexpr const char* kEmitterTileColumnsField = "columns";
inline constexpr const char* kEmitterTileRowsField = "rows";
// Not the same string as the tile record's "cyclesPerLife", though the columns and rows of the two
// records are spelled alike.
inline constexpr const char* kEmitterCyclesField = "playsPerLife";
// Data of the first format kept only the column count, under this name.
inline constexpr const char* kEmitterOldTileColumnsField = "sheetColumns";
// The tile limit, the asked columns and rows.
inline constexpr const char* kEmitterTooManyTilesText =
    "Particle renderer: a texture sheet of more than %d tiles (%d x %d) was asked for; the sheet is left unused";

// --- The older family's collider ---
inline constexpr const char* kColliderBounceField = "bounceKept";
// The same string as kCollisionLifetimeLossField, but a constant of its own, so the two families
// can change their spellings independently.
inline constexpr const char* kColliderEnergyLossField = "lifeLostPerHit";
inline constexpr const char* kColliderLayersField = "hitsLayers";
inline constexpr const char* kColliderSendMessageField = "tellOnHit";
inline constexpr const char* kColliderMinKillSpeedField = "removeBelowSpeed";
// What script behaviours on both entities receive on a particle's hit.
inline constexpr const char* kParticleCollisionMessageName = "OnParticleHit";

// --- Reports ---
// Effect name, file, repaired field names.
inline constexpr const char* kEffectRepairedText =
    "Particle effect '%s' (file '%s'): stored values that cannot be used were repaired (%s)";

// Effect name, the cap on sub-steps.
inline constexpr const char* kEffectSubStepsCappedText =
    "Particle effect '%s': a frame asked for more than %d sub-steps; the time beyond them was dropped";

// Effect name, mesh name.
inline constexpr const char* kShapeMeshNotReadableText =
    "Particle effect '%s': mesh '%s' keeps no readable vertex data; the effect emits as if it had no mesh";
// Effect name, mesh name, refused triangle count.
inline constexpr const char* kShapeMeshBadIndicesText =
    "Particle effect '%s': mesh '%s' has %u triangles naming vertices it does not have; they are left out";

// --- The particle renderer ---
// Entity name, mesh name, refused triangle count.
inline constexpr const char* kRendererMeshBadIndicesText =
    "Particle renderer on '%s': mesh '%s' has %u triangles naming vertices it does not have; they are not drawn";
// The older quad renderer stores its mode as "quadMode", and its size limit as "largestViewShare"
// against "maxScreenSize" here, so data of one renderer does not match the other by name.
inline constexpr const char* kRendererModeField = "renderMode";
inline constexpr const char* kRendererMaxScreenSizeField = "maxScreenSize";
inline constexpr const char* kRendererCameraSpeedStretchField = "cameraSpeedStretch";
inline constexpr const char* kRendererSpeedStretchField = "speedStretch";
inline constexpr const char* kRendererLengthStretchField = "lengthStretch";
inline constexpr const char* kRendererSortBiasField = "sortBias";
inline constexpr const char* kRendererNormalBendField = "normalBend";
inline constexpr const char* kRendererSortModeField = "sortMode";
// Four separate fields counted from 0, so element i is "mesh" followed by i.
inline constexpr const char* kRendererMeshFields[4] = {"mesh0", "mesh1", "mesh2", "mesh3"};
// The built-in material a new effect's renderer draws with.
inline constexpr const char* kDefaultParticleMaterialName = "Default Particle Surface";
// Effect name, reason.
inline constexpr const char* kEffectRendererNotAddedText =
    "Particle effect '%s': no particle renderer could be added (%s)";

}  // namespace orrery
