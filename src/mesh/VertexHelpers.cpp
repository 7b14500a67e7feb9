/*
 * Works on vertex arrays given as a byte pointer and a stride: it builds smooth normals from
 * triangles, applies matrix columns to normals and tangents, and packs transformed vertices
 * tightly for merging. The merging entry gathers the channels, converts those in other formats
 * into temporary buffers, and passes them to the interleaving routine, which reads fixed element
 * sizes. Elements are copied with memcpy, so the arrays need no particular alignment. No state is
 * kept between calls. Small numeric helpers and a reader for a stored four-float value complete
 * it.
 */
#include "mesh/VertexHelpers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/archive/NamedFieldReader.h"
#include "core/archive/StoredNames.h"
#include "core/math/Vector4.h"
#include "mesh/MeshTypes.h"
#include "mesh/MeshVertexData.h"

namespace orrery {

namespace {

// Below this length of the matrix's x axis the normal matrix keeps the
// scale (a collapsed axis would otherwise blow the normals up).
constexpr float kAxisLengthThreshold = 1e-5f;

Vector3 ReadVector3(const uint8_t* data) {
  Vector3 value;
  std::memcpy(&value, data, sizeof(value));
  return value;
}

// Takes the write position by reference and moves it on, so successive calls pack their values
// without gaps.
void WriteFloats(uint8_t*& out, const float* values, size_t count) {
  std::memcpy(out, values, count * sizeof(float));
  out += count * sizeof(float);
}

// With columns (0, 1, 0), (-1, 0, 0) and (0, 0, 1) the vector (1, 0, 0) becomes (0, 1, 0). No
// translation is added, so this suits directions, not points.
Vector3 ApplyColumns(const Vector3 columns[3], const Vector3& v) {
  return columns[0] * v.x + columns[1] * v.y + columns[2] * v.z;
}

}  // namespace

void ComputeVertexNormals(const uint8_t* positions, uint32_t positionStride, const int32_t* triangles,
                          uint32_t triangleCount, uint32_t vertexCount, uint8_t* normals, uint32_t normalStride) {
  // The sums are kept apart from the output, so normals may sit in the same interleaved buffer as
  // the positions: no normal is written before the last position has been read.
  std::vector<Vector3> sums(vertexCount, Vector3::Zero());
  for (uint32_t t = 0; t < triangleCount; ++t) {
    // Widening to size_t first keeps the product from wrapping at 32 bits for very large triangle
    // counts.
    const int32_t a = triangles[3 * size_t{t}];
    const int32_t b = triangles[3 * size_t{t} + 1];
    const int32_t c = triangles[3 * size_t{t} + 2];
    if (a < 0 || b < 0 || c < 0 || static_cast<uint32_t>(a) >= vertexCount || static_cast<uint32_t>(b) >= vertexCount ||
        static_cast<uint32_t>(c) >= vertexCount) {
      continue;
    }
    const Vector3 pa = ReadVector3(positions + static_cast<size_t>(a) * positionStride);
    const Vector3 pb = ReadVector3(positions + static_cast<size_t>(b) * positionStride);
    const Vector3 pc = ReadVector3(positions + static_cast<size_t>(c) * positionStride);
    // The length of the cross product is twice the triangle's area, which gives the weighting:
    // corners (0, 0, 0), (2, 0, 0), (0, 2, 0) yield (0, 0, 4) for an area of 2. Swapping two
    // corners flips the direction.
    const Vector3 face = Cross(pb - pa, pc - pa);
    sums[a] += face;
    sums[b] += face;
    sums[c] += face;
  }
  for (uint32_t i = 0; i < vertexCount; ++i) {
    Vector3 normal;
    // A vertex that no accepted triangle uses still has a zero sum and so gets a zero normal.
    NormalizeVector3Safe(&normal, sums[i]);
    std::memcpy(normals + static_cast<size_t>(i) * normalStride, &normal, sizeof(normal));
  }
}

void TransformNormals(const Vector3 columns[3], const uint8_t* source, uint32_t sourceStride, const uint8_t* sourceEnd,
                      uint8_t* destination, uint32_t destinationStride) {
  // With a zero stride the source would never reach sourceEnd and the loop would not finish.
  if (sourceStride == 0) return;
  // sourceEnd bounds only the source; the destination needs room for as many elements. Each one is
  // read before its result is written, so the arrays may be the same if the strides match.
  for (; source < sourceEnd; source += sourceStride, destination += destinationStride) {
    const Vector3 normal = NormalizeVector3Safe(ApplyColumns(columns, ReadVector3(source)));
    std::memcpy(destination, &normal, sizeof(normal));
  }
}

void TransformTangents(const Vector3 columns[3], const uint8_t* source, uint32_t sourceStride,
                       const uint8_t* sourceEnd, uint8_t* destination, uint32_t destinationStride) {
  if (sourceStride == 0) return;
  for (; source < sourceEnd; source += sourceStride, destination += destinationStride) {
    Vector4 tangent;
    std::memcpy(&tangent, source, sizeof(tangent));
    const Vector3 direction = NormalizeVector3Safe(ApplyColumns(columns, Vector3(tangent.x, tangent.y, tangent.z)));
    // Only the direction is normalised; including w would change both its value and the length of
    // the direction.
    const Vector4 result(direction.x, direction.y, direction.z, tangent.w);
    std::memcpy(destination, &result, sizeof(result));
  }
}

size_t TransformVerticesInterleaved(const InterleaveSource& positions, const InterleaveSource& normals,
                                    const InterleaveSource& colors, const InterleaveSource& uv0,
                                    const InterleaveSource& uv1, const InterleaveSource& tangents, void* output,
                                    const Matrix4x4& matrix, uint32_t vertexCount) {
  const Vector3 xAxis = matrix.GetAxisColumn(0);
  const float length = Magnitude(xAxis);
  // Dividing by the x axis length takes out a uniform scale: at scale 2 the columns are multiplied
  // by 0.5 and have length 1 again, so unit normals stay unit length without a square root per
  // vertex.
  const float normalScale = length > kAxisLengthThreshold ? 1.0f / length : 1.0f;
  Vector3 columns[3];
  for (int c = 0; c < 3; ++c) columns[c] = matrix.GetAxisColumn(c) * normalScale;
  uint8_t* out = static_cast<uint8_t*>(output);
  uint8_t* const begin = out;
  if (normals.data != nullptr && uv0.data != nullptr && colors.data == nullptr && uv1.data == nullptr &&
      tangents.data == nullptr) {
    // The common lit, textured layout (position, normal, one set of texture
    // coordinates) without a test per channel and vertex: the same sums in
    // the same order as the loop below. What the loop reads is copied into
    // locals first: the output is written as bytes, which may alias
    // anything, and would have the matrix and the sources read again per
    // vertex.
    // Each vector lane forms one row's sums in the scalar order
    // ((a * x + b * y) + c * z) + d, so every value is the scalar loop's.
    using Lanes = float __attribute__((vector_size(16)));
    // The elements are stored column by column: 0-2, 4-6 and 8-10 are the axes, 12-14 the
    // translation. The fourth lane is padding and does not reach the output.
    const float* m = matrix.m;
    const Lanes p0 = {m[0], m[1], m[2], 0.0f};
    const Lanes p1 = {m[4], m[5], m[6], 0.0f};
    const Lanes p2 = {m[8], m[9], m[10], 0.0f};
    const Lanes p3 = {m[12], m[13], m[14], 0.0f};
    const Lanes n0 = {columns[0].x, columns[0].y, columns[0].z, 0.0f};
    const Lanes n1 = {columns[1].x, columns[1].y, columns[1].z, 0.0f};
    const Lanes n2 = {columns[2].x, columns[2].y, columns[2].z, 0.0f};
    const uint8_t* positionData = positions.data;
    const uint8_t* normalData = normals.data;
    const uint8_t* uvData = uv0.data;
    const size_t positionStride = positions.stride;
    const size_t normalStride = normals.stride;
    const size_t uvStride = uv0.stride;
    for (uint32_t i = 0; i < vertexCount; ++i) {
      const uint8_t* pv = positionData + static_cast<size_t>(i) * positionStride;
      const uint8_t* nv = normalData + static_cast<size_t>(i) * normalStride;
      float px, py, pz, nx, ny, nz;
      std::memcpy(&px, pv, 4);
      std::memcpy(&py, pv + 4, 4);
      std::memcpy(&pz, pv + 8, 4);
      std::memcpy(&nx, nv, 4);
      std::memcpy(&ny, nv + 4, 4);
      std::memcpy(&nz, nv + 8, 4);
      const Lanes position = p0 * px + p1 * py + p2 * pz + p3;
      // There is no p3 term here, because a translation must not change a direction.
      const Lanes normal = n0 * nx + n1 * ny + n2 * nz;
      // The three stores overlap: each writes its values over the unused
      // last lane of the one before, and none reaches past the vertex.
      uint8_t* vertex = out + static_cast<size_t>(i) * 32u;
      // The stores cover bytes 0-15, 12-27 and 24-31 of the 32-byte vertex, so they must stay in
      // this order; a later position store would wipe out the normal's x.
      std::memcpy(vertex, &position, sizeof(position));
      std::memcpy(vertex + 12, &normal, sizeof(normal));
      std::memcpy(vertex + 24, uvData + static_cast<size_t>(i) * uvStride, 8);
    }
    out += static_cast<size_t>(vertexCount) * 32u;
    return static_cast<size_t>(out - begin);
  }
  // The channels present decide the vertex size: position, normal and uv0 take 12 + 12 + 8 = 32
  // bytes, all six channels 60. The output must hold that many bytes for each vertex. A change to
  // the sums or the channel order here has to be made in the branch above as well.
  for (uint32_t i = 0; i < vertexCount; ++i) {
    const Vector3 position = matrix.MultiplyPoint3(ReadVector3(positions.data + static_cast<size_t>(i) * positions.stride));
    WriteFloats(out, &position.x, 3);
    if (normals.data != nullptr) {
      const Vector3 normal = ApplyColumns(columns, ReadVector3(normals.data + static_cast<size_t>(i) * normals.stride));
      WriteFloats(out, &normal.x, 3);
    }
    if (colors.data != nullptr) {
      std::memcpy(out, colors.data + static_cast<size_t>(i) * colors.stride, 4);
      out += 4;
    }
    if (uv0.data != nullptr) {
      std::memcpy(out, uv0.data + static_cast<size_t>(i) * uv0.stride, 8);
      out += 8;
    }
    if (uv1.data != nullptr) {
      std::memcpy(out, uv1.data + static_cast<size_t>(i) * uv1.stride, 8);
      out += 8;
    }
    if (tangents.data != nullptr) {
      Vector4 tangent;
      std::memcpy(&tangent, tangents.data + static_cast<size_t>(i) * tangents.stride, sizeof(tangent));
      const Vector3 direction = ApplyColumns(columns, Vector3(tangent.x, tangent.y, tangent.z));
      const float values[4] = {direction.x, direction.y, direction.z, tangent.w};
      WriteFloats(out, values, 4);
    }
  }
  return static_cast<size_t>(out - begin);
}

void TransformMergedVerticesForDevice(const MergedVertexSource& source, void* output, const VertexBufferData& mesh,
                                      const float matrix[16], int32_t vertexCount, bool nonDefaultFormat) {
  // Without positions there is nothing to place, and the output is left untouched.
  if (vertexCount <= 0 || (source.channelMask & kMaskPosition) == 0 || source.channelData[kChannelPosition] == nullptr) {
    return;
  }
  const uint32_t count = static_cast<uint32_t>(vertexCount);
  InterleaveSource channels[kVertexChannelCount];
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    // A channel needs both its mask bit and a pointer. Otherwise its entry keeps the null data
    // that makes the interleaving routine leave it out.
    if ((source.channelMask & (1u << c)) == 0 || source.channelData[c] == nullptr) continue;
    channels[c] = InterleaveSource{source.channelData[c], source.channelStride[c]};
  }
  Matrix4x4 transform;
  std::memcpy(transform.m, matrix, sizeof(transform.m));
  // Captures by reference, so the call at the end sees the channels after they have been
  // redirected to converted data.
  auto transformChannels = [&] {
    TransformVerticesInterleaved(channels[kChannelPosition], channels[kChannelNormal], channels[kChannelColor],
                                 channels[kChannelTexCoord0], channels[kChannelTexCoord1], channels[kChannelTangent],
                                 output, transform, count);
  };
  // In this case the mesh layout is not consulted: the caller vouches for the default formats.
  if (!nonDefaultFormat) {
    transformChannels();
    return;
  }
  // Channels in other formats are converted to the default format first.
  std::vector<uint8_t> converted[kVertexChannelCount];
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if (channels[c].data == nullptr) continue;
    const VertexChannelDesc& desc = mesh.layout.channels[c];
    const uint32_t format = static_cast<uint32_t>(VertexChannelDefaultFormat(c));
    const uint32_t dimension = static_cast<uint32_t>(VertexChannelDefaultDimension(c));
    // A channel that already matches in format and dimension is read in place, without a copy.
    if (desc.format == format && desc.dimension == dimension) continue;
    const uint32_t size = static_cast<uint32_t>(VertexChannelDefaultSize(c));
    converted[c].assign(static_cast<size_t>(count) * size, 0);
    if (ConvertVertexChannel(count, desc.format, source.channelData[c], source.channelStride[c], desc.dimension,
                             converted[c].data(), size, format, dimension, c)) {
      // Converted elements are packed, so the stride becomes the element size. The buffers are
      // declared outside the loop because the channels point into them until the final transform.
      channels[c] = InterleaveSource{converted[c].data(), size};
    }
  }
  transformChannels();
}

void ReadQuaternionField(float value[4], NamedFieldReader& reader) {
  static constexpr const char* kMembers[4] = {"x", "y", "z", "w"};
  for (int i = 0; i < 4; ++i) {
    StoredValueConverter converter = nullptr;
    const int32_t result = reader.BeginField(kMembers[i], kFloat32TypeName, &converter);
    // An absent member skips EndField; each other outcome reaches it. Callers set their defaults
    // in value beforehand.
    if (result == NamedFieldReader::kFieldAbsent) continue;
    if (result > 0) {
      value[i] = reader.ReadFloatAt();
    } else if (converter != nullptr) {
      converter(&value[i], reader);
    }
    reader.EndField();
  }
}

Vector3* NormalizeVector3Safe(Vector3* out, const Vector3& v) {
  // For (3, 0, 4) this is 25, so k is 0.2 and the result (0.6, 0, 0.8). Squares too small for a
  // float become 0, so a vector such as (1e-23, 0, 0) also gives the zero vector.
  const float squared = v.y * v.y + v.x * v.x + v.z * v.z;
  float k = 0.0f;
  if (squared != 0.0f) {
    const float root = std::sqrt(squared);
    k = 1.0f / root;
  }
  *out = Vector3(v.x * k, v.y * k, v.z * k);
  return out;
}

float InverseSqrtSafe(float x) {
  // Returns the zero itself instead of dividing by it, which would give an infinity; 4 gives 0.5.
  if (x == 0.0f) return x;
  const float root = std::sqrt(x);
  return 1.0f / root;
}

// The step to double is exact, and so is the way back, since floats from 2^23 upwards are already
// integral: 2.1 gives 3 and -2.1 gives -2.
float CeilFloat(float x) { return static_cast<float>(std::ceil(static_cast<double>(x))); }

}  // namespace orrery
