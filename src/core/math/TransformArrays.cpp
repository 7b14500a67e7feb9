/*
 * Applies one matrix to a run of vectors, either as points, which take the translation, or as
 * directions, which do not. The public functions only choose the compile-time flag and the
 * strides; one shared loop does the work. Each element travels from raw bytes into a local vector,
 * through the matrix, and back out as bytes.
 */
#include "core/math/TransformArrays.h"

#include <cstdint>
#include <cstring>

namespace orrery {

namespace {

// Strided elements need not be aligned for floats, so they are copied in
// and out rather than dereferenced.
inline Vector3 LoadVector3(const uint8_t* source) {
  Vector3 v;
  std::memcpy(&v, source, sizeof(v));
  return v;
}

inline void StoreVector3(uint8_t* destination, const Vector3& v) { std::memcpy(destination, &v, sizeof(v)); }

// The flag is a template argument, so the choice between point and direction is fixed per
// instantiation rather than tested for each element.
template <bool kIsPoint>
inline Vector3 Apply(const Matrix4x4& m, const Vector3& v) {
  return kIsPoint ? m.MultiplyPoint3(v) : m.MultiplyVector3(v);
}

template <bool kIsPoint>
void TransformStrided(const Matrix4x4& m, const void* in, size_t inStride, void* out, size_t outStride, int count) {
  // Strides count bytes, so the pointers must be byte pointers for the additions below to land on
  // the right element.
  const uint8_t* source = static_cast<const uint8_t*>(in);
  uint8_t* destination = static_cast<uint8_t*>(out);
  int i = 0;
  // A count of 10 takes two passes here and leaves i at 8 for the loop below; zero or less runs
  // neither loop.
  for (; i + 4 <= count; i += 4) {
    const Vector3 v0 = LoadVector3(source);
    const Vector3 v1 = LoadVector3(source + inStride);
    const Vector3 v2 = LoadVector3(source + 2 * inStride);
    const Vector3 v3 = LoadVector3(source + 3 * inStride);
    StoreVector3(destination, Apply<kIsPoint>(m, v0));
    StoreVector3(destination + outStride, Apply<kIsPoint>(m, v1));
    StoreVector3(destination + 2 * outStride, Apply<kIsPoint>(m, v2));
    StoreVector3(destination + 3 * outStride, Apply<kIsPoint>(m, v3));
    source += 4 * inStride;
    destination += 4 * outStride;
  }
  for (; i < count; ++i) {
    StoreVector3(destination, Apply<kIsPoint>(m, LoadVector3(source)));
    source += inStride;
    destination += outStride;
  }
}

}  // namespace

void TransformPoints3x4(const Matrix4x4& m, const Vector3* in, Vector3* out, int count) {
  TransformStrided<true>(m, in, sizeof(Vector3), out, sizeof(Vector3), count);
}

void TransformPoints3x4Strided(const Matrix4x4& m, const void* in, size_t inStride, void* out, size_t outStride,
                               int count) {
  TransformStrided<true>(m, in, inStride, out, outStride, count);
}

void TransformDirections3x3(const Matrix4x4& m, const Vector3* in, Vector3* out, int count) {
  TransformStrided<false>(m, in, sizeof(Vector3), out, sizeof(Vector3), count);
}

void TransformDirections3x3Strided(const Matrix4x4& m, const void* in, size_t inStride, void* out,
                                   size_t outStride, int count) {
  TransformStrided<false>(m, in, inStride, out, outStride, count);
}

}  // namespace orrery
