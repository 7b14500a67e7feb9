/*
 * Moves mesh data between scripts and meshes: vertex channels, indices, skin weights and bind
 * poses, and combines several meshes into one. The vertex channel functions first ask
 * MeshReadableForScript, which reports a refusal; a getter then returns an empty array and a
 * setter changes nothing. Batching takes two calls in order: CombineVerticesForBatchForScript
 * makes a mesh holding all the vertices, then CombineIndicesForBatchForScript fills in indices
 * that must land on those vertices and marks the mesh unreadable.
 */
#include "bindings/MeshesHelpers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshCombining.h"
#include "mesh/TriangleStripifier.h"
#include "render/device/IndexHelpers.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"

namespace orrery {

namespace {

void ReportMeshMisuse(const LabeledString& text) { ReportError(text.CStr(), 0, __FILE__, __LINE__, kReportError); }

// Gathers one vertex channel into a tightly packed array. The bytes are copied without conversion,
// so E has to match the format the channel is stored in. An unreadable mesh is reported; a missing
// channel quietly gives an empty array.
template <class E>
std::vector<E> CopyChannel(MeshAsset& mesh, int32_t channel, const char* family) {
  std::vector<E> out;
  if (!MeshReadableForScript(mesh, family)) return out;
  const uint8_t* first = mesh.GetChannelPointer(channel);
  if (first == nullptr || !mesh.HasChannel(channel)) return out;
  const uint32_t stride = mesh.GetChannelStride(channel);
  const uint32_t count = mesh.GetVertexCount();
  out.resize(count);
  // Vertex i lies i x stride bytes after the first, so with a stride of 32 vertex 3 starts at byte
  // 96. The index is widened to size_t before multiplying, and memcpy spares the source from
  // having to be aligned for E.
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&out[i], first + size_t{i} * stride, sizeof(E));
  return out;
}

// The 16-bit values are unsigned, so 65535 stays 65535 and does not become -1.
std::vector<int32_t> Widen(const LabeledVector<uint16_t>& indices) {
  return std::vector<int32_t>(indices.begin(), indices.end());
}

}  // namespace

void ConstructMeshForScript(ScriptObject* wrapper) {
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh == nullptr) {
    RaiseEngineScriptException("%s", kMeshNotMadeText);
    return;
  }
  // The mesh is reset before the wrapper is bound to it, so the script object is never tied to a
  // mesh that has not been through Reset.
  mesh->Reset();
  BindScriptObject(wrapper, mesh);
  mesh->AfterLoad(4);
}

// The gate the accessors pass before touching vertex or index data. The family is only the word
// that names the refused data in the report.
bool MeshReadableForScript(const MeshAsset& mesh, const char* family) {
  if (mesh.GetIsReadable()) return true;
  ReportMeshMisuse(FormatString(kMeshNotReadableText, mesh.GetName(), family));
  return false;
}

std::vector<Vector3> MeshVector3Channel(MeshAsset& mesh, int32_t channel, const char* family) {
  return CopyChannel<Vector3>(mesh, channel, family);
}

std::vector<Vector2> MeshVector2Channel(MeshAsset& mesh, int32_t channel, const char* family) {
  return CopyChannel<Vector2>(mesh, channel, family);
}

std::vector<Vector4> MeshVector4Channel(MeshAsset& mesh, int32_t channel, const char* family) {
  return CopyChannel<Vector4>(mesh, channel, family);
}

// Uses the mesh's own conversion instead of CopyChannel, so that this function and MeshColors32
// can give the one colour channel in either form.
std::vector<ColorRGBA> MeshColors(MeshAsset& mesh) {
  std::vector<ColorRGBA> out;
  // Readability is tested first, so an unreadable mesh is reported even when it has no colours.
  if (!MeshReadableForScript(mesh, "colours") || !mesh.HasChannel(kChannelColor)) return out;
  // GetColors receives only a pointer, so the array needs its full size, one colour per vertex,
  // before the call.
  out.resize(mesh.GetVertexCount());
  mesh.GetColors(out.data());
  return out;
}

std::vector<ColorRGBA32> MeshColors32(MeshAsset& mesh) {
  std::vector<ColorRGBA32> out;
  if (!MeshReadableForScript(mesh, "colours") || !mesh.HasChannel(kChannelColor)) return out;
  out.resize(mesh.GetVertexCount());
  mesh.GetColors32(out.data());
  return out;
}

void SetMeshVertices(MeshAsset& mesh, ScriptArrayView<Vector3> values) {
  if (MeshReadableForScript(mesh, "vertices")) mesh.SetVertices(values.data, static_cast<uint32_t>(values.count));
}

void SetMeshNormals(MeshAsset& mesh, ScriptArrayView<Vector3> values) {
  if (MeshReadableForScript(mesh, "normals")) mesh.SetNormals(values.data, static_cast<uint32_t>(values.count));
}

void SetMeshTangents(MeshAsset& mesh, ScriptArrayView<Vector4> values) {
  if (MeshReadableForScript(mesh, "tangents")) mesh.SetTangents(values.data, static_cast<uint32_t>(values.count));
}

void SetMeshUV(MeshAsset& mesh, int32_t which, ScriptArrayView<Vector2> values) {
  // The choice here affects only the wording of a report; the set number itself goes on to SetUV
  // unchanged.
  if (MeshReadableForScript(mesh, which == 0 ? "texture coordinates" : "second texture coordinates")) {
    mesh.SetUV(which, values.data, static_cast<uint32_t>(values.count));
  }
}

void SetMeshColors(MeshAsset& mesh, ScriptArrayView<ColorRGBA> values) {
  if (MeshReadableForScript(mesh, "colours")) mesh.SetColors(values.data, static_cast<uint32_t>(values.count));
}

void SetMeshColors32(MeshAsset& mesh, ScriptArrayView<ColorRGBA32> values) {
  if (MeshReadableForScript(mesh, "colours")) mesh.SetColors32(values.data, static_cast<uint32_t>(values.count));
}

void RecalculateMeshBounds(MeshAsset& mesh) {
  if (MeshReadableForScript(mesh, "bounds")) mesh.RecalculateBounds();
}

void RecalculateMeshNormals(MeshAsset& mesh) {
  if (MeshReadableForScript(mesh, "normals")) mesh.RecalculateNormals();
}

std::vector<int32_t> MeshTriangles(MeshAsset& mesh) {
  if (!MeshReadableForScript(mesh, "triangles")) return {};
  // The indices are collected in temporary scratch memory and copied into an ordinary vector,
  // which the caller can keep.
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh.CollectIndices(triangles);
  return std::vector<int32_t>(triangles.begin(), triangles.end());
}

std::vector<int32_t> MeshSubMeshTriangles(MeshAsset& mesh, int32_t subMesh) {
  if (!MeshReadableForScript(mesh, "triangles")) return {};
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh.GetSubMeshTriangles(triangles, static_cast<uint32_t>(subMesh));
  return std::vector<int32_t>(triangles.begin(), triangles.end());
}

std::vector<int32_t> MeshSubMeshIndices(MeshAsset& mesh, int32_t subMesh) {
  if (!MeshReadableForScript(mesh, "indices")) return {};
  LabeledVector<uint16_t> indices = MakeLabeledVector<uint16_t>(kLabelTempScratch);
  mesh.GetSubMeshIndices(indices, static_cast<uint32_t>(subMesh));
  return Widen(indices);
}

// Replaces the triangles of the whole mesh, leaving it with one sub-mesh.
void SetMeshTriangles(MeshAsset& mesh, ScriptArrayView<int32_t> triangles) {
  if (!MeshReadableForScript(mesh, "triangles")) return;
  // Checked before the sub-meshes go, so that refused indices change nothing.
  const uint32_t vertexCount = mesh.GetVertexCount();
  for (int32_t i = 0; i < triangles.count; ++i) {
    // The sign is tested first, so the cast sees only values from 0 up. With 4 vertices, indices 0
    // to 3 pass and 4 is refused.
    if (triangles.data[i] < 0 || static_cast<uint32_t>(triangles.data[i]) >= vertexCount) {
      // The mesh's own check words the report.
      mesh.SetIndices(triangles.data, static_cast<uint32_t>(triangles.count), 0, kMeshTriangles, 0);
      return;
    }
  }
  // A count such as 7 would leave a partial triangle. It takes the same way out as a bad index,
  // before the sub-mesh count is touched.
  if (triangles.count % 3 != 0) {
    mesh.SetIndices(triangles.data, static_cast<uint32_t>(triangles.count), 0, kMeshTriangles, 0);
    return;
  }
  // With the whole list accepted, the mesh is cut down to a single sub-mesh, which then receives
  // every triangle.
  mesh.SetSubMeshCount(1);
  mesh.SetIndices(triangles.data, static_cast<uint32_t>(triangles.count), 0, kMeshTriangles, 0);
}

void SetMeshSubMeshIndices(MeshAsset& mesh, ScriptArrayView<int32_t> indices, int32_t topology, int32_t subMesh,
                           const char* family) {
  if (!MeshReadableForScript(mesh, family)) return;
  // A negative index reads as a huge unsigned one, which the mesh refuses
  // as lying past its vertices.
  mesh.SetIndices(indices.data, static_cast<uint32_t>(indices.count), static_cast<uint32_t>(subMesh), topology, 0);
}

void SetMeshSubMeshCount(MeshAsset& mesh, int32_t count) {
  // Cast to unsigned, -1 would ask for 4,294,967,295 sub-meshes, so negative counts are refused
  // before the cast.
  if (count < 0) {
    ReportMeshMisuse(FormatString(kMeshSubMeshCountText, mesh.GetName(), count));
    return;
  }
  mesh.SetSubMeshCount(static_cast<uint32_t>(count));
}

// The strip is unrolled into separate triangles, and those are what the mesh stores. A strip of n
// indices describes at most n - 2 triangles, so 6 indices give up to 4.
void SetMeshTriangleStrip(MeshAsset& mesh, ScriptArrayView<int32_t> strip, int32_t subMesh) {
  std::vector<int32_t> triangles;
  AppendStripAsTriangles32(strip.data, strip.count, triangles);
  mesh.SetIndices(triangles.data(), static_cast<uint32_t>(triangles.size()), static_cast<uint32_t>(subMesh),
                  kMeshTriangles, 0);
}

// Builds a strip anew from the stored triangles, so it need not equal the one a script set. The
// result is empty when there are no triangles, when stripping fails, or when it takes more than
// one strip, since one array cannot tell several apart.
std::vector<int32_t> MeshTriangleStrip(MeshAsset& mesh, int32_t subMesh) {
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh.GetSubMeshTriangles(triangles, static_cast<uint32_t>(subMesh));
  std::vector<std::vector<int32_t>> strips;
  if (triangles.empty() ||
      !StripifyTriangles(triangles.data(), static_cast<int32_t>(triangles.size() / 3), strips) || strips.size() != 1) {
    return {};
  }
  return strips.front();
}

std::vector<BoneInfluence> MeshBoneWeights(MeshAsset& mesh) {
  const auto& skin = mesh.GetSkin();
  return std::vector<BoneInfluence>(skin.begin(), skin.end());
}

// Looks through all the weights before SetSkin runs, so a bone index past the bind poses changes
// nothing. With 20 bind poses the highest usable index is 19. A mesh without bind poses skips this
// test, which lets a script set weights before poses.
bool SetMeshBoneWeights(MeshAsset& mesh, ScriptArrayView<BoneInfluence> weights) {
  const int32_t bones = static_cast<int32_t>(mesh.GetBindPoses().size());
  if (bones > 0) {
    for (int32_t v = 0; v < weights.count; ++v) {
      for (int32_t bone : weights.data[v].boneIndex) {
        if (bone >= bones) {
          ReportMeshMisuse(FormatString(kMeshBoneIndexText, mesh.GetName(), bone, v, bones));
          return false;
        }
      }
    }
  }
  return mesh.SetSkin(weights.data, static_cast<uint32_t>(weights.count));
}

std::vector<Matrix4x4> MeshBindPoses(MeshAsset& mesh) {
  const auto& poses = mesh.GetBindPoses();
  return std::vector<Matrix4x4>(poses.begin(), poses.end());
}

void SetMeshBindPoses(MeshAsset& mesh, ScriptArrayView<Matrix4x4> poses) {
  mesh.SetBindPoses(poses.data, static_cast<uint32_t>(poses.count));
}

// Resolves each record's wrapper to a native mesh and passes the list on. A part that yields no
// mesh stays in the list as null, so positions match the script's array.
void CombineMeshesForScript(MeshAsset& target, ScriptArrayView<MeshCombinePartRecord> parts, bool mergeSubMeshes,
                            bool useTransforms) {
  std::vector<MeshCombineInstance> instances(static_cast<size_t>(parts.count));
  for (int32_t i = 0; i < parts.count; ++i) {
    instances[i].mesh = OptionalNativeFromScriptWrapper<MeshAsset>(parts.data[i].mesh);
    instances[i].subMeshIndex = parts.data[i].subMeshIndex;
    instances[i].transform = parts.data[i].transform;
  }
  CombineMeshes(instances.data(), parts.count, target, mergeSubMeshes, useTransforms);
}

MeshAsset* CombineVerticesForBatchForScript(ScriptArrayView<MeshBatchSourceRecord> sources, const LabeledString& name) {
  if (sources.count == 0) {
    RaiseEngineScriptException("%s", "MeshAsset.CombineVerticesForBatch: there are no sources to combine");
    return nullptr;
  }
  std::vector<MeshCombineInstance> instances(sources.size());
  // Summed in 64 bits, so many large sources cannot wrap around to a total under the limit.
  // Sources without a mesh, or whose mesh has no sub-meshes, add nothing.
  uint64_t vertexTotal = 0;
  for (int32_t i = 0; i < sources.count; ++i) {
    MeshAsset* mesh = OptionalNativeFromScriptWrapper<MeshAsset>(sources.data[i].mesh);
    instances[i].mesh = mesh;
    instances[i].transform = sources.data[i].transform;
    instances[i].lightmapScaleOffset = sources.data[i].lightmapScaleOffset;
    if (mesh != nullptr && mesh->GetSubMeshCount() > 0) vertexTotal += mesh->GetVertexCount();
  }
  // Checked before the mesh is made, so a refusal leaves nothing behind.
  if (vertexTotal > MeshAsset::kMaxVertexCount) {
    RaiseEngineScriptException("MeshAsset.CombineVerticesForBatch: %llu vertices in all, more than %u",
                               static_cast<unsigned long long>(vertexTotal),
                               static_cast<unsigned>(MeshAsset::kMaxVertexCount));
    return nullptr;
  }
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh == nullptr) {
    RaiseEngineScriptException("%s", kMeshNotMadeText);
    return nullptr;
  }
  mesh->Reset();
  mesh->AfterLoad(4);
  if (!CombineMeshVertices(instances.data(), sources.count, name.CStr(), *mesh, true)) {
    // The new mesh has not been handed to anyone yet, so a failed combine has to destroy it here
    // before raising.
    DestroyObjectLocked(mesh);
    RaiseEngineScriptException("%s", "MeshAsset.CombineVerticesForBatch: the sources could not be combined");
    return nullptr;
  }
  // The bounds are worked out only now, when the combined vertices are in place.
  mesh->RecalculateBounds();
  mesh->ApplyDeviceVertexFormats();
  return mesh;
}

void CombineIndicesForBatchForScript(ScriptArrayView<MeshBatchIndexPartRecord> parts, bool asStrips,
                                     MeshAsset& target) {
  if (parts.count == 0) {
    RaiseEngineScriptException("%s", "MeshAsset.CombineIndicesForBatch: there are no parts to combine");
    return;
  }
  // The target must already hold its vertices, because every part's range is measured against this
  // count.
  const uint64_t targetVertices = target.GetVertexCount();
  std::vector<MeshCombineInstance> instances(parts.size());
  for (int32_t i = 0; i < parts.count; ++i) {
    const MeshBatchIndexPartRecord& part = parts.data[i];
    MeshAsset* mesh = OptionalNativeFromScriptWrapper<MeshAsset>(part.mesh);
    instances[i].mesh = mesh;
    instances[i].subMeshIndex = part.subMeshIndex;
    instances[i].transform = part.transform;
    // Shifts the part's indices into the target: with a first vertex of 100, the part's index 5
    // means target vertex 105.
    instances[i].vertexOffset = part.firstVertex;
    // The checks below need a mesh to measure, so a part without one skips them and stays in the
    // list as null.
    if (mesh == nullptr) continue;
    // Every index must land on a vertex of the target: checked for the
    // whole list before anything changes.
    if (part.subMeshIndex < 0 || static_cast<uint32_t>(part.subMeshIndex) >= mesh->GetSubMeshCount()) {
      RaiseEngineScriptException("MeshAsset.CombineIndicesForBatch: part %d: subMesh %d is out of range (0 to %d)", i,
                                 part.subMeshIndex, static_cast<int>(mesh->GetSubMeshCount()) - 1);
      return;
    }
    // A negative start is caught before the cast to unsigned, and the sum is made in 64 bits so it
    // cannot wrap. For a target of 300 vertices and a part of 100, a start of 200 ends exactly at
    // 300 and passes; 201 is refused.
    if (part.firstVertex < 0 ||
        static_cast<uint64_t>(part.firstVertex) + mesh->GetVertexCount() > targetVertices) {
      RaiseEngineScriptException(
          "MeshAsset.CombineIndicesForBatch: part %d: vertices %d to %llu lie outside the target's %llu", i,
          part.firstVertex, static_cast<unsigned long long>(static_cast<int64_t>(part.firstVertex) + mesh->GetVertexCount()),
          static_cast<unsigned long long>(targetVertices));
      return;
    }
  }
  // Reached only when every part has passed, so a refusal above leaves the target as it was.
  CombineMeshIndices(instances.data(), parts.count, asStrips, target, false, true);
  // From here on, MeshReadableForScript refuses script access to the target's data. Both flags are
  // set before AfterLoad, so that it runs with their final values.
  target.SetIsReadable(false);
  target.SetKeepVertices(true);
  target.AfterLoad(0);
}

}  // namespace orrery
