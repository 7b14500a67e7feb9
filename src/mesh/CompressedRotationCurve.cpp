/*
 * Packs a rotation curve's keys into three vectors and rebuilds them. Times become whole steps of
 * kRotationTimeQuantum, stored as differences from the key before; rotations are packed as
 * quaternions; slopes are stored once per key if in and out agree on every key, else as all in
 * slopes followed by all out slopes. Decompression tests the three counts against each other
 * before it unpacks anything.
 */
#include "mesh/CompressedRotationCurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orrery {

namespace {

// Exact comparison: one differing key, or a NaN slope, makes the whole curve store both sets.
bool SameSlope(const Quaternion& a, const Quaternion& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

void AppendQuaternion(std::vector<float>& out, const Quaternion& q) { out.insert(out.end(), {q.x, q.y, q.z, q.w}); }

Quaternion QuaternionAt(const std::vector<float>& values, size_t index) {
  return Quaternion(values[index], values[index + 1], values[index + 2], values[index + 3]);
}

}  // namespace

void CompressRotationCurve(const RotationCurveData& curve, CompressedRotationCurve& record) {
  const uint32_t n = static_cast<uint32_t>(curve.keys.size());
  // Starting from 0 means that only negative times move the curve: keys at -1 and 2 are stored as
  // 0 and 3, while keys at 1 and 2 stay put.
  float base = 0.0f;
  for (const QuaternionKey& key : curve.keys)
    if (std::isfinite(key.time)) base = std::min(base, key.time);
  std::vector<uint32_t> deltas(n);
  uint32_t previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Steps are worked out in double precision, and anything that is not a
    // number between the first and the last step (NaN above all, whose cast
    // to an integer would be undefined) is settled before the cast.
    const double steps = std::floor((static_cast<double>(curve.keys[i].time) - base) * (1.0 / kRotationTimeQuantum));
    // A NaN time passes none of the tests below and keeps the previous key's step, a difference of
    // 0.
    uint32_t e = previous;
    if (steps >= 4294967295.0) {
      e = 0xFFFFFFFFu;
    } else if (steps > 0.0) {
      e = static_cast<uint32_t>(steps);
    } else if (!std::isnan(steps)) {
      e = 0;
    }
    // Steps 5 then 3 store 5 and 4294967294, whose 32-bit sum wraps back to 3.
    deltas[i] = i == 0 ? e : e - previous;  // taken as unsigned: the running sum gives e back
    previous = e;
  }
  record.times.PackInts(deltas.data(), n);

  std::vector<Quaternion> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = curve.keys[i].value;
  record.values.PackQuats(values.data(), n);

  bool slopesEqual = true;
  std::vector<float> slopes;
  slopes.reserve(size_t{8} * n);
  for (const QuaternionKey& key : curve.keys) {
    AppendQuaternion(slopes, key.inSlope);
    slopesEqual = slopesEqual && SameSlope(key.inSlope, key.outSlope);
  }
  for (const QuaternionKey& key : curve.keys) AppendQuaternion(slopes, key.outSlope);
  // The in slopes come first, so packing only the first 4n floats leaves out the repeated out
  // slopes.
  const uint32_t count = slopesEqual ? 4 * n : 8 * n;
  record.slopes.PackFloats(slopes.data(), 1, 4, count, 6, false);

  record.preWrapMode = curve.preWrapMode;
  record.postWrapMode = curve.postWrapMode;
  record.path = curve.path;
}

// Keys are cleared at once, so a refused record leaves the curve without any.
const char* DecompressRotationCurve(const CompressedRotationCurve& record, RotationCurveData& curve) {
  curve.keys.clear();
  const char* problem = record.times.Check();
  if (problem == nullptr) problem = record.values.Check();
  if (problem == nullptr) problem = record.slopes.Check();
  const uint32_t n = record.times.count;
  const uint64_t fourPerKey = uint64_t{4} * n;
  if (problem == nullptr && record.values.count != n) problem = "its key times and rotations differ in number";
  if (problem == nullptr && record.slopes.count != fourPerKey && record.slopes.count != 2 * fourPerKey) {
    problem = "its slopes are not four or eight per key";
  }
  if (problem == nullptr && record.times.bitSize > 32) problem = "its key times take more than 32 bits";
  if (problem != nullptr) return problem;

  curve.keys.assign(n, QuaternionKey());
  std::vector<uint32_t> deltas(n);
  record.times.UnpackInts(deltas.data());
  // Must stay 32 bits wide: times that step backwards rely on the wrap.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sum += deltas[i];
    curve.keys[i].time = kRotationTimeQuantum * static_cast<float>(sum);
  }
  std::vector<Quaternion> values(n);
  record.values.UnpackQuats(values.data());
  for (uint32_t i = 0; i < n; ++i) curve.keys[i].value = values[i];

  const uint32_t available = record.slopes.count;
  std::vector<float> slopes(available);
  record.slopes.UnpackFloats(slopes.data(), 1, 4, 0, available);
  // For 10 keys, 40 values mean shared slopes and 80 mean separate ones, with the out slopes
  // starting at value 40.
  const bool separate = uint64_t{available} == 2 * fourPerKey;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t in = size_t{4} * i;
    curve.keys[i].inSlope = QuaternionAt(slopes, in);
    curve.keys[i].outSlope = separate ? QuaternionAt(slopes, size_t{4} * n + in) : curve.keys[i].inSlope;
  }
  curve.preWrapMode = record.preWrapMode;
  curve.postWrapMode = record.postWrapMode;
  curve.path = record.path;
  return nullptr;
}

}  // namespace orrery
