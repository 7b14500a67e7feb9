// Transforming arrays of points and directions by a matrix, four elements
// per loop pass. Input and output may not overlap.
#pragma once

#include <cstddef>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"

namespace orrery {

// out[i] := upper three rows of m applied to (in[i], 1); no division.
void TransformPoints3x4(const Matrix4x4& m, const Vector3* in, Vector3* out, int count);
// The same over raw memory with byte strides (vertex buffers).
void TransformPoints3x4Strided(const Matrix4x4& m, const void* in, size_t inStride, void* out, size_t outStride,
                               int count);
// out[i] := upper-left 3x3 block of m applied to in[i].
void TransformDirections3x3(const Matrix4x4& m, const Vector3* in, Vector3* out, int count);
void TransformDirections3x3Strided(const Matrix4x4& m, const void* in, size_t inStride, void* out,
                                   size_t outStride, int count);

}  // namespace orrery
