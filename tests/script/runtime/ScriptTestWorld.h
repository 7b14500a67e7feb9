// A playing object world for the behaviour tests, on the test runtime: the
// frame time manager (on a clock the test advances) and the timer scheduler
// in their manager slots, the message dispatch table built, the scene
// code's services installed, and a frame that runs the per-frame stages in
// the frame tick's order. Behaviours of the test assembly record what is
// called into ScriptTests.Recorder.
#pragma once

#include <string>

#include "core/objects/EntityObject.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::test {

class ScriptTestWorld {
 public:
  static constexpr double kFrameSeconds = 1.0 / 60.0;

  // Starts everything on first use.
  static void Ensure();
  // One frame: the scheduler's after-input stage, the fixed steps that are
  // due (fixed behaviours, then the fixed stage), the engine's frame method,
  // frame behaviours and the frame stage, late behaviours and the frame
  // stage again, the end-of-frame stage.
  static void Frame(double seconds = kFrameSeconds);
  static void Frames(int count, double seconds = kFrameSeconds);
  // A run-time script asset of a test assembly class (made once per name
  // and order).
  static ScriptAsset* Asset(const char* className, int32_t executionOrder = 0);
  // An active (or inactive) entity with a transform.
  static EntityObject* MakeEntity(const char* name, bool active = true);
  // Adds a script behaviour through the scene code's checked add.
  static ScriptBehaviourComponent* AddBehaviour(EntityObject* entity, const char* className,
                                                int32_t executionOrder = 0);
  // What the behaviours recorded since the last call ('|' between entries).
  static std::string Take();
  // The scene code's immediate destruction.
  static void Destroy(ObjectBase* object);
  // Whether the last TestNative.DestroyNowAndReuse saw an object of the
  // destroyed one's class made in its freed block (never under a sanitizer
  // that holds freed blocks back); DestroyReusers destroys those objects.
  static bool ReusedFreedBlock();
  static void DestroyReusers();
  // Calls a public instance method without parameters of the behaviour's
  // script object; its result.
  static ScriptObject* CallOn(ScriptBehaviourComponent* behaviour, const char* methodName);
};

}  // namespace orrery::test
