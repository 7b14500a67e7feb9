/*
 * Fills two service tables with small forwarding functions, one for the flare list and one for
 * lights. The number that an add function returns is the one the matching update and release
 * functions take. Managers are looked up at each call, so the installer can run before the glow
 * manager exists.
 */
#include "app/wiring/FlareAndGlowServices.h"

#include "physics/PhysicsQueries.h"
#include "render/lighting/LightComponent.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "visibility/LevelRenderEnvironment.h"

namespace orrery {

namespace {

bool RayBlocksFlare(const Vector3& origin, const Vector3& direction, float length, uint32_t layerMask) {
  return RaycastAny(origin, direction, length, layerMask);
}

float FogAmountAt(float distance) { return GetLevelRenderEnvironment().GetFogFactor(distance); }

// Without a glow manager the handle is 0, and updates and removals are skipped for as long as
// there is none.
int32_t AddLightGlow() {
  LevelGlowManager* manager = GetLevelGlowManager();
  return manager != nullptr ? manager->AddGlow() : 0;
}

void UpdateLightGlow(int32_t handle, const Vector3& position, const ColorRGBA32& color, float size,
                     uint32_t layerBit) {
  if (LevelGlowManager* manager = GetLevelGlowManager()) {
    // The cast keeps the bit pattern of the layer bit: layer 31, 0x80000000, arrives as
    // -2147483648, so the value is to be used as a mask and not compared by size.
    manager->UpdateGlow(handle, position, color, size, static_cast<int32_t>(layerBit));
  }
}

void RemoveLightGlow(int32_t handle) {
  if (LevelGlowManager* manager = GetLevelGlowManager()) manager->RemoveGlow(handle);
}

int32_t AddLightFlare() { return FlareList::Get().AddEntry(); }

void SetLightFlare(int32_t index, InstanceId flare, const Vector3& position, bool directional, float brightness,
                   const ColorRGBA& color, uint32_t layerBit, int32_t ignoreLayers) {
  FlareList::Get().SetEntry(index, flare, position, directional, brightness, color, static_cast<int32_t>(layerBit),
                            ignoreLayers);
}

void FreeLightFlare(int32_t index) { FlareList::Get().FreeEntry(index); }

}  // namespace

void InstallFlareAndGlowServices() {
  FlareListServices flares = GetFlareListServices();
  flares.raycastBlocks = &RayBlocksFlare;
  flares.fogAmountAt = &FogAmountAt;
  SetFlareListServices(flares);
  // InstallRenderLoopShellServices stores its quality and strength functions in this same table
  // just before it calls this installer. Starting from an empty table here would drop them.
  LightServices lights = GetLightServices();
  lights.addGlow = &AddLightGlow;
  lights.updateGlow = &UpdateLightGlow;
  lights.removeGlow = &RemoveLightGlow;
  lights.addFlare = &AddLightFlare;
  lights.setFlare = &SetLightFlare;
  lights.freeFlare = &FreeLightFlare;
  SetLightServices(lights);
}

}  // namespace orrery
