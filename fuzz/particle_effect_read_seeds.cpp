// Writes the seed corpus of the particle_effect_read fuzz target with the
// content tool's builder: an effect with curves of every value kind, a
// gradient, bursts, switched-on records (the motion, wind, speed-limit and
// collision records with their fields among them), a falling effect
// colliding with the world through its voxel cache, and a bare effect, in
// both byte orders.
//
// Usage: particle_effect_read_seeds <output folder>
#include <string>

#include "FuzzContentSupport.h"

using namespace orrery;

namespace {

const char* const kEffects = R"J({"objects": [
  {"localId": 1, "class": "ParticleEffectComponent", "fields": {
    "playback": {"cycleSeconds": 2.5, "delayBeforeStart": 0.5, "speedFactor": 1.5, "seed": 77, "repeats": 0,
                 "warmStart": 1, "playWhenActivated": 1, "inLocalSpace": 0},
    "startValues": {
      "lifeSeconds": {"factor": 2.0, "valueKind": 1, "upperCurve": {"keys": [
        {"time": 0, "value": 0.5, "outSlope": 2}, {"time": 0.4, "value": 1.5}, {"time": 1, "value": 1, "inSlope": -1}]}},
      "launchSpeed": {"factor": 3.0, "valueKind": 2, "lowerCurve": {"keys": [
        {"time": 0.2, "value": 0}, {"time": 0.5, "value": 1, "outSlope": "inf"}, {"time": 0.7, "value": 2},
        {"time": 0.9, "value": 0.5}]}},
      "birthColor": {"valueKind": 3, "lowerColor": {"rgba": 4278190335},
                     "upperGradient": {"colorKeyCount": 3, "colorTime1": 30000, "key1": {"rgba": 16711935}}},
      "birthSize": {"factor": 0.25, "valueKind": 3},
      "gravityShare": 0.5, "particleLimit": 64},
    "emissionCounter": {"countBy": 1, "amount": {"factor": 40.0}, "burstAt1": 0.5, "burstParticles1": 7, "burstsUsed": 2},
    "lifetimeSpin": {"switchedOn": 1}, "subEffects": {"switchedOn": 1},
    "lifetimeVelocity": {"switchedOn": 1, "addedVelocityInWorld": 1,
      "addedVelocityX": {"factor": 2.0, "valueKind": 1, "upperCurve": {"keys": [
        {"time": 0, "value": 0, "outSlope": 1}, {"time": 1, "value": 1, "inSlope": 1}]}},
      "addedVelocityY": {"factor": -1.5, "valueKind": 3}},
    "lifetimeForce": {"switchedOn": 1, "accelerationRedrawnEachStep": 1, "accelerationY": {"factor": -9.0}},
    "forceZones": {"switchedOn": 1, "windScale": 2.5},
    "speedLimit": {"switchedOn": 1, "speedCapPerAxis": 1, "speedCapInWorld": 1, "excessRemoved": 0.5,
                   "speedCapX": {"factor": 1.0}, "speedCap": {"factor": 3.0, "valueKind": 2}},
    "surfaceCollision": {"switchedOn": 1, "collidesWith": 0, "bounceKept": 0.5, "speedLostPerHit": 0.25,
                         "lifeLostPerHit": 0.5, "slowestSurvivor": 0.1, "particleRadius": 0.05,
                         "worldLayers": 255, "testQuality": 1, "cacheCellSize": 0.0}}},
  {"localId": 2, "class": "ParticleEffectComponent", "fields": {}},
  {"localId": 3, "class": "ParticleEffectComponent", "fields": {
    "playback": {"cycleSeconds": 3.0, "seed": 5},
    "startValues": {"lifeSeconds": {"factor": 3.0}, "gravityShare": 1.0, "particleLimit": 200},
    "emissionCounter": {"amount": {"factor": 60.0}},
    "surfaceCollision": {"switchedOn": 1, "collidesWith": 1, "bounceKept": 0.8, "worldLayers": 4294967295,
                         "testQuality": 1, "cacheCellSize": 0.25}}}
]})J";

}  // namespace

int main(int argc, char** argv) {
  auto stem = [](int32_t localId) -> std::string {
    return localId == 1 ? "curves" : localId == 3 ? "world" : "bare";
  };
  if (int result = fuzz::WriteCurrentFormSeeds(argc, argv, kEffects, stem); result != 0) return result;
  // The world effect too (the shared writer takes the first two objects).
  bool ok = true;
  for (bool bigEndian : {false, true})
    ok &= fuzz::WriteStoredObjectSeeds(argv[1], kEffects, bigEndian, {3}, {0, 2}, stem,
                                       [](uint8_t kind) { return std::vector<uint8_t>{kind, 0}; });
  return ok ? 0 : 1;
}
