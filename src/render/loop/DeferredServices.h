// What the deferred-lighting path asks of the shader subsystem beyond the
// render loop's and the shadow code's services: the light material, made
// once from the player's own light shader, and its pass. An empty entry
// leaves the light stage without lights (the light buffer says no light).
// Main thread only.
#pragma once

namespace orrery {

struct DeferredServices {
  // Sets the device up for the light material's pass (the high-range pass
  // for a high-range camera when the shader has one); false when no light
  // shader can be made or the pass cannot run.
  bool (*applyLightPass)(bool highRange) = nullptr;
};

void SetDeferredServices(const DeferredServices& services);
const DeferredServices& GetDeferredServices();

}  // namespace orrery
