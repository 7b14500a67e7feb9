// The compressed form of a mesh (compression levels 1-3): eleven bit-packed
// vectors of quantised positions, texture coordinates, normals, tangents,
// colours, skin weights, bone indices and indices, and the two conversions
// between a mesh and the record.
#pragma once

#include <cstdint>

#include "mesh/PackedVectors.h"

namespace orrery {

class MeshAsset;

struct CompressedMesh {
  static constexpr const char* kStoredTypeName = kCompressedMeshTypeName;

  PackedFloatVector vertices;   // 3 values per vertex
  PackedFloatVector uv;         // uv0 of all vertices, then uv1 of all vertices when present
  PackedFloatVector bindPoses;  // 16 values per pose in memory order (left empty by CompressMesh)
  PackedFloatVector normals;    // x, y per vertex
  PackedIntVector normalSigns;  // z > 0
  PackedFloatVector tangents;   // x, y per vertex
  PackedIntVector tangentSigns; // z > 0, w > 0 per vertex
  PackedIntVector weights;      // quantised weights 0..31, a variable number per vertex
  PackedIntVector boneIndices;  // a variable number per vertex
  PackedIntVector triangles;    // every 16-bit index, in index-buffer order
  PackedIntVector colors;       // one R, G, B, A word per vertex

  void Clear();
  // Null when every vector is sound (bit sizes at most 32, byte counts that
  // match the value counts), else what is wrong.
  const char* Check() const;

  // Stored order differs from the order in memory.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(vertices, kPackedVerticesField);
    transfer.Transfer(uv, kPackedUvField);
    transfer.Transfer(bindPoses, kPackedBindPosesField);
    transfer.Transfer(normals, kPackedNormalsField);
    transfer.Transfer(tangents, kPackedTangentsField);
    transfer.Transfer(weights, kPackedWeightsField);
    transfer.Transfer(normalSigns, kPackedNormalSignsField);
    transfer.Transfer(tangentSigns, kPackedTangentSignsField);
    transfer.Transfer(boneIndices, kPackedBoneIndicesField);
    transfer.Transfer(triangles, kPackedTrianglesField);
    transfer.Transfer(colors, kPackedColorsField);
  }
};

// Bits per value for positions, texture coordinates (before the range
// adjustment) and normal and tangent directions at a compression level.
struct CompressionBits {
  int32_t positions;
  int32_t texCoords;
  int32_t directions;
};
CompressionBits GetCompressionBits(int32_t level);

// Fills an empty record from the mesh at the given level. The mesh's
// colours must be in R, G, B, A order; channels held in compact formats are
// read through a full-precision copy.
void CompressMesh(CompressedMesh& record, const MeshAsset& mesh, int32_t level);

// What a packed vector of zero bits per value may claim: this many values
// per value of the record's largest vector that stores bits, plus the
// allowance (work stays proportional to the bits read).
inline constexpr uint64_t kZeroBitValuesPerJustifiedValue = 4;
inline constexpr uint64_t kZeroBitValueAllowance = 1024;

// Rebuilds the mesh's indices, vertex channels, bind poses (when the record
// carries them) and skin from a record. `valueLimit` further caps the
// values a vector that takes no bits may claim. Null when the record was sound, else what is wrong (the mesh is
// then incomplete and must be refused).
const char* DecompressMesh(const CompressedMesh& record, MeshAsset& mesh, uint64_t valueLimit);

}  // namespace orrery
