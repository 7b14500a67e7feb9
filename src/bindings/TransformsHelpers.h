// What the rows of the transform and frame time bindings call beyond one
// native operation: the checked child lookup, the world-to-local matrix as a
// result, and the frame time manager with a script exception when it is
// missing.
#pragma once

#include <cstdint>
#include <utility>

#include "core/math/Matrix4x4.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "script/ScriptExceptions.h"

namespace orrery {

inline constexpr const char* kMessageChildIndexOutOfRange =
    "Child index %d is out of range: the transform has %d children";
inline constexpr const char* kMessageNoFrameClock = "The frame clock is not available";

// The child at the index (null for an entry that resolves to nothing);
// outside [0, child count) raises the engine exception naming the index and
// gives null.
TransformComponent* ChildAtIndexOrRaise(const TransformComponent& transform, int32_t index);

// The uncached world-to-local matrix, scale included.
Matrix4x4 WorldToLocalMatrixOf(const TransformComponent& transform);

// function(manager) with the frame time manager; without one, the engine
// exception and a zero result.
template <class Function>
auto WithFrameTime(Function function) -> decltype(function(std::declval<FrameTimeManager&>())) {
  using Result = decltype(function(std::declval<FrameTimeManager&>()));
  FrameTimeManager* manager = GetFrameTimeManager();
  if (manager == nullptr) {
    RaiseEngineScriptException("%s", kMessageNoFrameClock);
    return Result();
  }
  return function(*manager);
}

}  // namespace orrery
