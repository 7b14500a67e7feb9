// Keyframe curves made from tables of keys, for the animation tests.
#pragma once

#include <vector>

#include "animation/curves/KeyframeCurve.h"

namespace orrery::test {

// A curve holding the keys, added one by one as the curve's own AddKey
// orders and refuses them.
inline KeyframeCurve CurveOfKeys(const std::vector<FloatCurveKey>& keys) {
  KeyframeCurve curve;
  for (const FloatCurveKey& key : keys) curve.AddKey(key);
  return curve;
}

}  // namespace orrery::test
