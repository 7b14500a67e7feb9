/*
 * Gives scripts a child lookup that tests the index against the current child count before
 * fetching the child, and a matrix returned by value instead of through an out parameter.
 */
#include "bindings/TransformsHelpers.h"

namespace orrery {

TransformComponent* ChildAtIndexOrRaise(const TransformComponent& transform, int32_t index) {
  const int32_t count = transform.GetChildCount();
  if (index < 0 || index >= count) {
    RaiseEngineScriptException(kMessageChildIndexOutOfRange, index, count);
    return nullptr;
  }
  return transform.GetChild(index);
}

Matrix4x4 WorldToLocalMatrixOf(const TransformComponent& transform) {
  Matrix4x4 out;
  transform.GetWorldToLocalMatrix(out);
  return out;
}

}  // namespace orrery
