// The C# pose-driver tests' world: a humanoid character of the driver tests
// (its graph with parameters of every kind, and on request the Run state)
// whose entity carries a behaviour of the test assembly; the test calls the
// behaviour's methods, runs the driver's frames between them and reads
// what the behaviour recorded and the warnings logged.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "animation/driver/PoseDriverControls.h"
#include "animation/driver/PoseDriverFixture.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::test {

class PoseDriverScriptTest : public ::testing::Test {
 protected:
  // behaviour: the C# class the character's entity gets; runState: the
  // graph's layer also has the Run state (driver_test::AddRunState).
  void Start(const char* behaviour, bool runState = false) {
    ScriptTestWorld::Ensure();
    assets = std::make_unique<driver_test::SharedAssets>();
    driver_test::AddParameterKinds(*assets);
    if (runState) driver_test::AddRunState(*assets);
    character = std::make_unique<driver_test::Character>(*assets, Vector3(0, 0, 0));
    ASSERT_TRUE(character->driver->IsInitialised());
    steering = ScriptTestWorld::AddBehaviour(character->Joint(0)->GetEntity(), behaviour);
    ASSERT_NE(steering, nullptr);
    ScriptTestWorld::Take();
    warnings = std::make_unique<driver_test::LogCapture>();
  }
  void TearDown() override {
    warnings.reset();
    if (steering != nullptr) ScriptTestWorld::Destroy(steering);
    character.reset();
    assets.reset();
  }
  std::string Run(const char* method) {
    ScriptTestWorld::CallOn(steering, method);
    return ScriptTestWorld::Take();
  }
  size_t WarningsNaming(const std::string& text) const { return warnings->CountContaining(text); }

  void RunFrames(int count) {
    for (int i = 0; i < count; ++i) driver_test::RunFrame({character->driver}, driver_test::kFrameTime);
  }
  // Frames until layer 0's state time reaches t.
  void RunUntil(float t) { driver_test::RunUntil({character->driver}, t); }

  std::unique_ptr<driver_test::SharedAssets> assets;
  std::unique_ptr<driver_test::Character> character;
  ScriptBehaviourComponent* steering = nullptr;
  std::unique_ptr<driver_test::LogCapture> warnings;
};

}  // namespace orrery::test
