// Writes the seed corpus of the legacy_particles_read fuzz target with the
// content tool's builder: a volume emitter, a mesh-surface emitter, an
// animation component, a quad renderer, a collider and a dataless
// component with values of every field, in both byte orders,
// after the two bytes that pick the reader and the class.
//
// Usage: legacy_particles_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kObjects = R"J({"objects": [
  {"localId": 1, "class": "LegacyVolumeEmitterComponent", "fields": {
    "rateLow": 20, "rateHigh": 40, "lifeLow": 0.5, "lifeHigh": 2, "sizeLow": 0.1, "sizeHigh": 0.4,
    "velocityLocal": {"x": 0, "y": 2, "z": 0}, "velocitySpread": {"x": 0.5, "y": 0.5, "z": 0.5},
    "velocitySwirl": {"x": 1, "y": 0, "z": 2}, "spinBase": 90, "spinSpread": 10, "randomAngle": 1,
    "ellipsoidRadii": {"x": 1, "y": 2, "z": 0.5}, "shellInner": 0.5}},
  {"localId": 2, "class": "MeshSurfaceEmitter", "fields": {
    "rateLow": 10, "rateHigh": 10, "burstOnly": 1, "onTriangles": 1, "vertexOrder": 0,
    "normalSpeedLow": 1, "normalSpeedHigh": 2}},
  {"localId": 3, "class": "LegacyParticleAnimationComponent", "fields": {
    "colorOverLife": 1, "lifeColor1": {"rgba": 4278190335}, "turnWorld": {"x": 0, "y": 1, "z": 0},
    "growth": 0.5, "jitterForce": {"x": 1, "y": 1, "z": 1}, "steadyForce": {"x": 0, "y": -9.8, "z": 0},
    "velocityKept": 0.8, "removeWhenSpent": 1}},
  {"localId": 4, "class": "EmitterParticleRenderer", "fields": {
    "quadMode": 3, "stretchPerSize": 1.5, "stretchPerSpeed": 0.2, "largestViewShare": 0.3,
    "cameraMotionShare": 0.5, "sheet": {"columns": 4, "rows": 2, "playsPerLife": 2}}},
  {"localId": 5, "class": "EmitterParticleCollider", "fields": {
    "bounceKept": 0.4, "lifeLostPerHit": 0.2, "hitsLayers": {"bits": 4294967295}, "tellOnHit": 1,
    "removeBelowSpeed": 0.5}},
  {"localId": 6, "class": "DatalessParticleComponent", "fields": {}}
]})J";

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  bool ok = true;
  for (bool bigEndian : {false, true}) {
    for (int32_t localId : {1, 2, 3, 4, 5, 6}) {
      const uint8_t which = static_cast<uint8_t>((localId - 1) << 2);
      const char* const stems[] = {"volume", "mesh", "animation", "renderer", "collider", "dataless"};
      const char* stem = stems[localId - 1];
      ok &= fuzz::WriteStoredObjectSeeds(
          folder, kObjects, bigEndian, {localId}, {0, 2}, [stem](int32_t) { return std::string(stem); },
          [which](uint8_t kind) { return std::vector<uint8_t>{static_cast<uint8_t>(kind | which), 0}; });
    }
  }
  return ok ? 0 : 1;
}
