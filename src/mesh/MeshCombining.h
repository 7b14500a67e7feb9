// Builds one mesh out of several: every instance contributes the vertices
// of its mesh, placed by its own transform, and one sub-mesh's indices
// rebased onto its vertices. Scripts call the whole combine on a mesh; the
// static-batching utility uses the two halves on their own (the vertices
// into a new mesh, the indices with offsets it chose, optionally as strips).
//
// The target may be among the instances: it contributes what it held
// before the call.
//
// Indices are 16-bit: a combination whose vertices would not fit (more
// than 65,535) is refused with a report, and nothing changes.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Vector4.h"
#include "core/memory/LabeledAllocator.h"

namespace orrery {

class MeshAsset;

struct MeshCombineInstance {
  MeshAsset* mesh = nullptr;
  int32_t subMeshIndex = 0;
  Matrix4x4 transform = Matrix4x4::Identity();
  // Scale x, scale y, offset x, offset y of the second texture coordinates.
  Vector4 lightmapScaleOffset{1.0f, 1.0f, 0.0f, 0.0f};
  // First vertex in the combined mesh (only with useInstanceOffsets).
  int32_t vertexOffset = 0;
};

// The mirroring threshold of an instance transform's determinant.
inline constexpr float kMirroringDeterminant = 0.0f;
// The temporary index arrays' allocation label.
inline constexpr AllocationLabel kLabelCombineScratch = 86;

// False when nothing changed (reported).
bool CombineMeshes(const MeshCombineInstance* instances, int32_t count, MeshAsset& target, bool mergeSubMeshes,
                   bool useTransforms);
bool CombineMeshVertices(const MeshCombineInstance* instances, int32_t count, const char* name, MeshAsset& target,
                         bool useTransforms);
void CombineMeshIndices(const MeshCombineInstance* instances, int32_t count, bool useStrips, MeshAsset& target,
                        bool mergeSubMeshes, bool useInstanceOffsets);
// One instance's indices, rebased and winding-corrected, appended to
// `output`; returns how many were written.
int32_t CollectInstanceIndices(const MeshCombineInstance& instance, LabeledVector<int32_t>& scratch,
                               bool useInstanceOffsets, bool useStrips, int32_t& runningOffset,
                               LabeledVector<uint16_t>& output);

}  // namespace orrery
