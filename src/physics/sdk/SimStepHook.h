#pragma once

#include "physics/sdk/SimDeclarations.h"
#include "physics/sdk/SimTypes.h"

namespace orrery {

// Work a scene runs at the start of every internal step (after the layer's
// own damping): the vehicle wheels (SimWheel.h).
class SimStepHook {
 public:
  virtual ~SimStepHook() = default;
  virtual void BeforeStep(float timeStep) = 0;
  // After every hook's BeforeStep, for work that answers what all of
  // them did: pass 0 for every hook, then pass 1 for every hook.
  static constexpr int kLatePasses = 2;
  virtual void BeforeStepLate(int /*pass*/, float /*timeStep*/) {}
};

}  // namespace orrery
