// The behaviour tests' playing world with physics: a physics world in its
// manager slot (the main scene empty, default gravity), the script forms
// of the physics message records installed, and fixed steps of the world
// that the test runs between script calls.
#pragma once

#include "physics/PhysicsWorld.h"

namespace orrery::test {

class ScriptPhysicsScene {
 public:
  // Starts the test world and the physics world on first use.
  static PhysicsWorld& Ensure();
  // `count` fixed steps of the physics world (the frame clock's fixed
  // delta each), its events sent to the entities.
  static void Step(int count);
  // Steps for about `seconds` of simulated time.
  static void StepFor(float seconds);
};

}  // namespace orrery::test
