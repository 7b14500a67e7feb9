// What the mesh table's rows call beyond one mesh operation: making a mesh
// for a script, the readable gate (one error report naming the mesh, then
// an empty result or no change), channels copied out of the interleaved
// vertex data, and the index families read as script integers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "core/math/Vector4.h"
#include "mesh/MeshTypes.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class MeshAsset;

// Messages of the gate, one per channel or index family; %s is the mesh.
inline constexpr const char* kMeshNotReadableText =
    "Mesh '%s': its %s cannot be read or changed by scripts because the mesh keeps no readable copy.";
inline constexpr const char* kMeshBoneIndexText =
    "Mesh '%s': bone index %d of vertex %d lies past the mesh's %d bind poses; the bone weights were not changed.";
inline constexpr const char* kMeshSubMeshCountText = "Mesh '%s': a sub-mesh count cannot be negative (%d).";
inline constexpr const char* kMeshNotMadeText = "The mesh could not be made.";
// The most sub-meshes a script may give a mesh: as many as a mesh may have
// vertices (every sub-mesh record costs memory before it holds an index).
inline constexpr int32_t kMaxScriptSubMeshCount = 65535;

// Binds a new, empty mesh to the script object (engine exception when it
// cannot be made).
void ConstructMeshForScript(ScriptObject* wrapper);

// True when the mesh is readable; else one report naming the family.
bool MeshReadableForScript(const MeshAsset& mesh, const char* family);

// A channel's elements, one per vertex (empty when absent or gated).
std::vector<Vector3> MeshVector3Channel(MeshAsset& mesh, int32_t channel, const char* family);
std::vector<Vector2> MeshVector2Channel(MeshAsset& mesh, int32_t channel, const char* family);
std::vector<Vector4> MeshVector4Channel(MeshAsset& mesh, int32_t channel, const char* family);
std::vector<ColorRGBA> MeshColors(MeshAsset& mesh);
std::vector<ColorRGBA32> MeshColors32(MeshAsset& mesh);

void SetMeshVertices(MeshAsset& mesh, ScriptArrayView<Vector3> values);
void SetMeshNormals(MeshAsset& mesh, ScriptArrayView<Vector3> values);
void SetMeshTangents(MeshAsset& mesh, ScriptArrayView<Vector4> values);
void SetMeshUV(MeshAsset& mesh, int32_t which, ScriptArrayView<Vector2> values);
void SetMeshColors(MeshAsset& mesh, ScriptArrayView<ColorRGBA> values);
void SetMeshColors32(MeshAsset& mesh, ScriptArrayView<ColorRGBA32> values);

void RecalculateMeshBounds(MeshAsset& mesh);
void RecalculateMeshNormals(MeshAsset& mesh);

// Triangles of every sub-mesh in order, or of one (checked by the row).
std::vector<int32_t> MeshTriangles(MeshAsset& mesh);
std::vector<int32_t> MeshSubMeshTriangles(MeshAsset& mesh, int32_t subMesh);
std::vector<int32_t> MeshSubMeshIndices(MeshAsset& mesh, int32_t subMesh);
// One sub-mesh of triangles (the mesh reports indices past its vertices).
void SetMeshTriangles(MeshAsset& mesh, ScriptArrayView<int32_t> triangles);
void SetMeshSubMeshIndices(MeshAsset& mesh, ScriptArrayView<int32_t> indices, int32_t topology, int32_t subMesh,
                           const char* family);
void SetMeshSubMeshCount(MeshAsset& mesh, int32_t count);
void SetMeshTriangleStrip(MeshAsset& mesh, ScriptArrayView<int32_t> strip, int32_t subMesh);
std::vector<int32_t> MeshTriangleStrip(MeshAsset& mesh, int32_t subMesh);

std::vector<BoneInfluence> MeshBoneWeights(MeshAsset& mesh);
// Bone indices must name a bind pose when the mesh has bind poses.
bool SetMeshBoneWeights(MeshAsset& mesh, ScriptArrayView<BoneInfluence> weights);
std::vector<Matrix4x4> MeshBindPoses(MeshAsset& mesh);
void SetMeshBindPoses(MeshAsset& mesh, ScriptArrayView<Matrix4x4> poses);

// One mesh of a combination as scripts give it: the mesh (a script
// reference, read during the call only), the sub-mesh it contributes and
// its placement.
struct MeshCombinePartRecord {
  ScriptObject* mesh;
  int32_t subMeshIndex;
  Matrix4x4 transform;
};

// The parts' vertices and indices into the mesh (null or destroyed meshes
// are left out with a warning by the combine).
void CombineMeshesForScript(MeshAsset& target, ScriptArrayView<MeshCombinePartRecord> parts, bool mergeSubMeshes,
                            bool useTransforms);

// A mesh whose vertices go into a batch, placed by its transform, its
// second texture coordinates scaled and offset (x, y scale; z, w offset).
struct MeshBatchSourceRecord {
  ScriptObject* mesh;
  Matrix4x4 transform;
  Vector4 lightmapScaleOffset;
};

// One sub-mesh of a batch: its indices move to the mesh's first vertex in
// the batch.
struct MeshBatchIndexPartRecord {
  ScriptObject* mesh;
  int32_t firstVertex;
  int32_t subMeshIndex;
  Matrix4x4 transform;
};

// A new mesh named `name` holding every source's vertices; raises on an
// empty list or when the combine refuses.
MeshAsset* CombineVerticesForBatchForScript(ScriptArrayView<MeshBatchSourceRecord> sources, const LabeledString& name);
// One sub-mesh per part in `target` (parts without a mesh give an empty
// one); the target keeps no readable copy afterwards.
void CombineIndicesForBatchForScript(ScriptArrayView<MeshBatchIndexPartRecord> parts, bool asStrips,
                                     MeshAsset& target);

}  // namespace orrery
