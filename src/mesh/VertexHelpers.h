// Stateless routines over strided vertex arrays (smooth normals, normal and
// tangent rotation, the transformed interleaved copy that vertex merging
// draws from) and four value helpers shared across the program.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector3.h"
#include "render/device/MeshDeviceServices.h"

namespace orrery {

class NamedFieldReader;

// Area-weighted smooth normals: every triangle's unnormalised cross product
// (P[b] - P[a]) x (P[c] - P[a]) is added to its three corners, then each
// normal is divided by its length (a zero sum stays zero). Triangles with a
// corner outside [0, vertexCount) are skipped.
void ComputeVertexNormals(const uint8_t* positions, uint32_t positionStride, const int32_t* triangles,
                          uint32_t triangleCount, uint32_t vertexCount, uint8_t* normals, uint32_t normalStride);

// Each normal becomes c0 x + c1 y + c2 z of the three columns, normalised
// (NormalizeVector3OrDefault); tangents likewise for x, y, z with w copied.
void TransformNormals(const Vector3 columns[3], const uint8_t* source, uint32_t sourceStride, const uint8_t* sourceEnd,
                      uint8_t* destination, uint32_t destinationStride);
void TransformTangents(const Vector3 columns[3], const uint8_t* source, uint32_t sourceStride,
                       const uint8_t* sourceEnd, uint8_t* destination, uint32_t destinationStride);

// One channel source of TransformVerticesInterleaved: the element of the
// first vertex and the stride (null for a channel not written).
struct InterleaveSource {
  const uint8_t* data = nullptr;
  uint32_t stride = 0;
};

// Writes `vertexCount` vertices without gaps: position (transformed as a
// point), normal (by the normal matrix, not renormalised), colour word,
// uv0, uv1, tangent (x, y, z by the normal matrix, w copied); the normal
// matrix is the upper 3x3 divided by the length of the first column when
// that length is above a small threshold. Returns the bytes written.
size_t TransformVerticesInterleaved(const InterleaveSource& positions, const InterleaveSource& normals,
                                    const InterleaveSource& colors, const InterleaveSource& uv0,
                                    const InterleaveSource& uv1, const InterleaveSource& tangents, void* output,
                                    const Matrix4x4& matrix, uint32_t vertexCount);

// The vertex-merging service of the device base: vertices of any channel
// format become the default format of the merged channels.
void TransformMergedVerticesForDevice(const MergedVertexSource& source, void* output, const VertexBufferData& mesh,
                                      const float matrix[16], int32_t vertexCount, bool nonDefaultFormat);

// Reads a stored four-float value (Quaternion or Vector4) by member names
// x, y, z, w; members the file does not hold keep their values, members of
// another numeric type go through the reader's converter.
void ReadQuaternionField(float value[4], NamedFieldReader& reader);
// v scaled by 1 / |v| in single precision; a vector whose squared length is
// 0 gives (0, 0, 0). Returns out.
Vector3* NormalizeVector3Safe(Vector3* out, const Vector3& v);
// 1 / sqrt(x) in single precision; 0 (of x's sign) for 0.
float InverseSqrtSafe(float x);
// x rounded up to an integral value through double precision.
float CeilFloat(float x);

}  // namespace orrery
