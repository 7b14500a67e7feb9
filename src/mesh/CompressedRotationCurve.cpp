#include "mesh/CompressedRotationCurve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orrery {

namespace {

bool SameSlope(const Quaternion& a, const Quaternion& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

void AppendQuaternion(std::vector<float>& out, const Quaternion& q) { out.insert(out.end(), {q.x, q.y, q.z, q.w}); }

Quaternion QuaternionAt(const std::vector<float>& values, size_t index) {
  return Quaternion(values[index], values[index + 1], values[index + 2], values[index + 3]);
}

}  // namespace

void CompressRotationCurve(const RotationCurveData& curve, CompressedRotationCurve& record) {
  const uint32_t n = static_cast<uint32_t>(curve.keys.size());
  float base = 0.0f;
  for (const QuaternionKey& key : curve.keys) base = std::min(base, key.time);
  std::vector<uint32_t> deltas(n);
  uint32_t previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double steps = std::floor(static_cast<double>(curve.keys[i].time - base) * (1.0 / kRotationTimeQuantum));
    const uint32_t e = steps <= 0.0 ? 0u : steps >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(steps);
    deltas[i] = i == 0 ? e : e - previous;  // taken as unsigned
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
  const uint32_t count = slopesEqual ? 4 * n : 8 * n;
  record.slopes.PackFloats(slopes.data(), 1, 4, count, 6, false);

  record.preWrapMode = curve.preWrapMode;
  record.postWrapMode = curve.postWrapMode;
  record.path = curve.path;
}

void DecompressRotationCurve(const CompressedRotationCurve& record, RotationCurveData& curve) {
  const uint32_t n = record.times.count;
  curve.keys.assign(n, QuaternionKey());
  std::vector<uint32_t> deltas(n);
  record.times.UnpackInts(deltas.data());
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sum += deltas[i];
    curve.keys[i].time = kRotationTimeQuantum * static_cast<float>(sum);
  }
  std::vector<Quaternion> values(record.values.count);
  record.values.UnpackQuats(values.data());
  for (uint32_t i = 0; i < n && i < values.size(); ++i) curve.keys[i].value = values[i];

  const uint64_t wanted = uint64_t{8} * n;
  const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(record.slopes.count, wanted));
  std::vector<float> slopes(available);
  record.slopes.UnpackFloats(slopes.data(), 1, 4, 0, available);
  const bool separate = uint64_t{record.slopes.count} == wanted;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t in = size_t{4} * i;
    if (in + 4 > slopes.size()) break;
    curve.keys[i].inSlope = QuaternionAt(slopes, in);
    const size_t out = separate ? size_t{4} * n + in : in;
    curve.keys[i].outSlope = out + 4 <= slopes.size() ? QuaternionAt(slopes, out) : curve.keys[i].inSlope;
  }
  curve.preWrapMode = record.preWrapMode;
  curve.postWrapMode = record.postWrapMode;
  curve.path = record.path;
}

}  // namespace orrery
