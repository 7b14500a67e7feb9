/*
 * Joins several placed sub-meshes into one target mesh, vertices first and indices after.
 * CombineMeshes checks the input, has CombineMeshVertices rebuild the channels, skin and bind
 * poses, has CombineMeshIndices write the sub-meshes, and finally refreshes bounds and device
 * formats. Vertices lie instance after instance, and the index pass shifts each instance's indices
 * by a running offset, so both passes must get the same instances in the same order. The vertex
 * pass clears the target, so it has to come first. Since the target may be one of its own sources,
 * the instances are read through InstancesApartFromTarget.
 */
#include "mesh/MeshCombining.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive/ObjectMemoryCopy.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformScaleKind.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshNames.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// An instance that fails here adds no vertices, bind poses or channels. The sign is tested before
// the cast, which would turn a negative index into a large unsigned one.
bool IsUsable(const MeshCombineInstance& instance) {
  return instance.mesh != nullptr && instance.mesh->GetVertexData().GetData() != nullptr &&
         instance.subMeshIndex >= 0 && static_cast<uint32_t>(instance.subMeshIndex) < instance.mesh->GetSubMeshCount();
}

// Compared exactly, because only a scale of 1 and an offset of 0 leave every coordinate as it is.
bool IsIdentityScaleOffset(const Vector4& v) { return v.x == 1.0f && v.y == 1.0f && v.z == 0.0f && v.w == 0.0f; }

// A channel whose elements are full floats of at least `dimension`
// components (the only ones read and written here).
bool HasFloatChannel(const MeshAsset& mesh, int32_t channel, uint32_t dimension) {
  // A channel in any other format counts as absent, so the combine writes its default values
  // instead of misreading the bytes.
  if (!mesh.HasChannel(channel) || mesh.GetChannelPointer(channel) == nullptr) return false;
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(channel);
  return format.format == kFormatFloat32 && format.dimension >= dimension;
}

bool HasColorChannel(const MeshAsset& mesh) {
  if (!mesh.HasChannel(kChannelColor) || mesh.GetChannelPointer(kChannelColor) == nullptr) return false;
  return mesh.GetVertexData().ChannelFormat(kChannelColor).format == kFormatColor8;
}

// Copying the bytes works at any alignment, which interleaved vertices may not provide. The offset
// is computed as size_t so that stride times index does not wrap at 32 bits.
template <class T>
T Load(const uint8_t* base, uint32_t stride, uint32_t index) {
  T value;
  std::memcpy(&value, base + static_cast<size_t>(stride) * index, sizeof(T));
  return value;
}

template <class T>
void Store(uint8_t* base, uint32_t stride, uint32_t index, const T& value) {
  std::memcpy(base + static_cast<size_t>(stride) * index, &value, sizeof(T));
}

struct NormalTransform {
  Matrix4x4 matrix;
  bool nonUniform;
};

// With non-uniform scale, normals need the inverse transpose to stay perpendicular to the surface.
// Scaling x by 2 halves a normal's x: (0.71, 0.71, 0) becomes (0.35, 0.71, 0), which
// TransformNormal then brings to unit length. Otherwise dividing by the scale is enough, and
// lengths are kept.
NormalTransform MakeNormalTransform(const Matrix4x4& transform) {
  NormalTransform result{Matrix4x4::Identity(), false};
  float scale = 1.0f;
  const int kind = ClassifyMatrixScale(transform, scale, kScaleTolerance);
  if (kind == kMatrixNonUniformScale) {
    Matrix4x4 inverse;
    InvertMatrix4x4Affine(transform, inverse);
    TransposeMatrix4x4(inverse, result.matrix);
    result.nonUniform = true;
  } else {
    // A scale of 0 falls back to 1, which avoids dividing by zero.
    const float divisor = kind == kMatrixUniformScale && scale != 0.0f ? scale : 1.0f;
    result.matrix = transform;
    for (int column = 0; column < 3; ++column)
      for (int row = 0; row < 3; ++row) result.matrix.m[column * 4 + row] /= divisor;
  }
  return result;
}

Vector3 TransformNormal(const NormalTransform& t, const Vector3& n) {
  const Vector3 v = t.matrix.MultiplyVector3(n);
  return t.nonUniform ? NormalizeVector3Safe(v) : v;
}

// The index count a sub-mesh takes once converted to triangles.
uint32_t TriangleIndexCount(const SubMeshRecord& record) {
  // Used to reserve room. A strip of 5 indices gives 9 and one of 2 gives none; the test keeps the
  // unsigned subtraction from wrapping below 2. Ten quad indices hold two whole quads, so they
  // give 12.
  switch (record.topology) {
    case kMeshTriangleStrip:
      return record.indexCount >= 2 ? 3 * (record.indexCount - 2) : 0;
    case kMeshQuads:
      return record.indexCount / 4 * 6;
    default:
      return record.indexCount;
  }
}

// The instances as the combine reads them: when the target is among them
// (a mesh combined into itself), they read a copy of the target taken
// before it is cleared, never the target being rewritten.
class InstancesApartFromTarget {
 public:
  // When the target is not among the instances, the caller's array is used directly and must
  // outlive this object. On failure Get still returns that array, so callers have to test Failed
  // first.
  InstancesApartFromTarget(const MeshCombineInstance* instances, int32_t count, MeshAsset& target)
      : instances_(instances) {
    bool targetAmong = false;
    for (int32_t i = 0; i < count && !targetAmong; ++i) targetAmong = instances[i].mesh == &target;
    if (!targetAmong) return;
    copy_ = ProduceObjectOfClass<MeshAsset>();
    if (copy_ == nullptr || !CopyObjectData(target, *copy_)) {
      if (copy_ != nullptr) DestroyObjectAndFree(copy_);
      copy_ = nullptr;
      failed_ = true;
      return;
    }
    replaced_.assign(instances, instances + count);
    for (MeshCombineInstance& instance : replaced_) {
      if (instance.mesh == &target) instance.mesh = copy_;
    }
    // The pointer stays valid because replaced_ is not changed after this.
    instances_ = replaced_.data();
  }
  ~InstancesApartFromTarget() {
    if (copy_ != nullptr) DestroyObjectAndFree(copy_);
  }
  // A copy would destroy copy_ a second time and point into the other object's vector.
  InstancesApartFromTarget(const InstancesApartFromTarget&) = delete;
  InstancesApartFromTarget& operator=(const InstancesApartFromTarget&) = delete;

  const MeshCombineInstance* Get() const { return instances_; }
  bool Failed() const { return failed_; }

 private:
  const MeshCombineInstance* instances_;
  std::vector<MeshCombineInstance> replaced_;
  MeshAsset* copy_ = nullptr;
  bool failed_ = false;
};

}  // namespace

bool CombineMeshes(const MeshCombineInstance* instances, int32_t count, MeshAsset& target, bool mergeSubMeshes,
                   bool useTransforms) {
  if (!target.GetIsReadable()) {
    ReportErrorString(FormatString(kCombineTargetNotReadableText, target.GetName()), 0, __FILE__, __LINE__,
                      kReportError, target.GetInstanceId());
    return false;
  }
  // Every source is checked before the target is touched. A null mesh or a sub-mesh out of range
  // only brings a warning and is skipped later, while a source that is not readable refuses the
  // whole combine.
  for (int32_t i = 0; i < count; ++i) {
    const MeshCombineInstance& instance = instances[i];
    if (instance.mesh == nullptr) {
      ReportErrorString(FormatString(kCombineNullMeshText, i), 0, __FILE__, __LINE__, kReportWarning);
      continue;
    }
    if (instance.subMeshIndex < 0 || static_cast<uint32_t>(instance.subMeshIndex) >= instance.mesh->GetSubMeshCount()) {
      ReportErrorString(FormatString(kCombineSubMeshRangeText, instance.subMeshIndex, instance.mesh->GetName()), 0,
                        __FILE__, __LINE__, kReportWarning, instance.mesh->GetInstanceId());
    }
    if (!instance.mesh->GetIsReadable()) {
      ReportErrorString(FormatString(kCombineSourceNotReadableText, instance.mesh->GetName()), 0, __FILE__, __LINE__,
                        kReportError, instance.mesh->GetInstanceId());
      return false;
    }
  }
  // The copy has to be taken here. CombineMeshVertices rewrites the target, so a copy made later
  // by CombineMeshIndices would hold the combined mesh, not the source. The inner calls then no
  // longer find the target among their instances and make no second copy.
  const InstancesApartFromTarget apart(instances, count, target);
  if (apart.Failed()) return false;
  // Held in its own string, because the target is cleared and renamed while the name is still
  // needed.
  const std::string name = target.GetName();
  if (!CombineMeshVertices(apart.Get(), count, name.c_str(), target, useTransforms)) return false;
  CombineMeshIndices(apart.Get(), count, false, target, mergeSubMeshes, false);
  // Bounds and device formats come last, once the vertices are written as full floats and the
  // sub-meshes are set.
  target.RecalculateBounds();
  target.ApplyDeviceVertexFormats();
  return true;
}

// A first pass over the instances totals the vertices and gathers the channels. The target is then
// cleared and sized once, and each channel is filled in turn. All vertices of an instance's mesh
// are copied, not just those its sub-mesh uses.
bool CombineMeshVertices(const MeshCombineInstance* sourceInstances, int32_t count, const char* name,
                         MeshAsset& target, bool useTransforms) {
  const InstancesApartFromTarget apart(sourceInstances, count, target);
  if (apart.Failed()) return false;
  const MeshCombineInstance* instances = apart.Get();
  // Summed in 64 bits so that the total cannot wrap before it is compared with the limit.
  uint64_t vertexTotal = 0;
  uint32_t mask = kMaskPosition;
  bool skinned = false;
  uint32_t bindPoseTotal = 0;
  for (int32_t i = 0; i < count; ++i) {
    const MeshCombineInstance& instance = instances[i];
    if (!IsUsable(instance)) continue;
    const MeshAsset& mesh = *instance.mesh;
    vertexTotal += mesh.GetVertexCount();
    // One source with a channel is enough to give it to the whole target; sources without it get
    // defaults.
    if (HasFloatChannel(mesh, kChannelNormal, 3)) mask |= kMaskNormal;
    if (HasFloatChannel(mesh, kChannelTangent, 4)) mask |= kMaskTangent;
    if (HasFloatChannel(mesh, kChannelTexCoord0, 2)) mask |= kMaskUv0;
    if (HasColorChannel(mesh)) mask |= kMaskColor;
    // A scale and offset other than identity also asks for the second coordinates, since the
    // result has to be stored even if the source has only a first set.
    if (HasFloatChannel(mesh, kChannelTexCoord1, 2) || !IsIdentityScaleOffset(instance.lightmapScaleOffset)) {
      mask |= kMaskUv1;
    }
    if (!mesh.GetSkin().empty() && !mesh.GetBindPoses().empty()) skinned = true;
    bindPoseTotal += static_cast<uint32_t>(mesh.GetBindPoses().size());
  }
  // 16-bit indices cannot reach beyond this: refused rather than wrapped.
  if (vertexTotal > MeshAsset::kMaxVertexCount) {
    ReportErrorString(FormatString(kCombineTooManyVerticesText, static_cast<unsigned>(vertexTotal)), 0, __FILE__,
                      __LINE__, kReportError, target.GetInstanceId());
    return false;
  }
  const uint32_t vertices = static_cast<uint32_t>(vertexTotal);
  target.Clear(true);
  target.ResizeVertices(vertices, mask, target.GetStreamLayout(), target.GetChannelFormats());
  target.SetName(name != nullptr ? name : "");
  target.SetColorsSwizzled(GetGraphicsCapabilities().bgraVertexColors != 0);

  const bool needNormals = (mask & (kMaskNormal | kMaskTangent)) != 0 && useTransforms;
  std::vector<NormalTransform> normals;
  if (needNormals) {
    normals.reserve(static_cast<size_t>(count));
    // Instances that will be skipped get an entry too, so that normals[i] always belongs to
    // instances[i].
    for (int32_t i = 0; i < count; ++i) normals.push_back(MakeNormalTransform(instances[i].transform));
  }

  // Walks the usable instances in order and gives each its first vertex in the target: meshes of
  // 100, 50 and 30 vertices start at 0, 100 and 150. Every channel goes through the same walk,
  // which keeps the values of one vertex together. A channel the target lacks is skipped.
  auto fill = [&](int32_t channel, auto&& writeInstance) {
    ChannelIterator out = target.GetChannelBegin(channel);
    if (out.pointer == nullptr) return;
    uint32_t offset = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (!IsUsable(instances[i])) continue;
      const uint32_t n = instances[i].mesh->GetVertexCount();
      writeInstance(i, *instances[i].mesh, out, offset, n);
      offset += n;
    }
  };

  fill(kChannelPosition, [&](int32_t i, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    const uint8_t* source = mesh.GetChannelPointer(kChannelPosition);
    const uint32_t stride = mesh.GetChannelStride(kChannelPosition);
    const bool readable = HasFloatChannel(mesh, kChannelPosition, 3);
    for (uint32_t v = 0; v < n; ++v) {
      Vector3 p = readable ? Load<Vector3>(source, stride, v) : Vector3();
      if (useTransforms) p = instances[i].transform.MultiplyPoint3(p);
      Store(out.pointer, out.stride, offset + v, p);
    }
  });
  // Sources without normals get straight up, and that default is not transformed.
  fill(kChannelNormal, [&](int32_t i, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    const bool has = HasFloatChannel(mesh, kChannelNormal, 3);
    const uint8_t* source = mesh.GetChannelPointer(kChannelNormal);
    const uint32_t stride = mesh.GetChannelStride(kChannelNormal);
    for (uint32_t v = 0; v < n; ++v) {
      Vector3 normal(0, 1, 0);
      if (has) {
        normal = Load<Vector3>(source, stride, v);
        if (useTransforms) normal = TransformNormal(normals[static_cast<size_t>(i)], normal);
      }
      Store(out.pointer, out.stride, offset + v, normal);
    }
  });
  fill(kChannelTangent, [&](int32_t i, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    const bool has = HasFloatChannel(mesh, kChannelTangent, 4);
    const uint8_t* source = mesh.GetChannelPointer(kChannelTangent);
    const uint32_t stride = mesh.GetChannelStride(kChannelTangent);
    for (uint32_t v = 0; v < n; ++v) {
      Vector4 tangent(1, 0, 0, 1);
      if (has) {
        tangent = Load<Vector4>(source, stride, v);
        if (useTransforms) {
          const Vector3 xyz = TransformNormal(normals[static_cast<size_t>(i)], Vector3(tangent.x, tangent.y, tangent.z));
          // Only x, y and z are a direction, so w passes through unchanged.
          tangent = Vector4(xyz.x, xyz.y, xyz.z, tangent.w);
        }
      }
      Store(out.pointer, out.stride, offset + v, tangent);
    }
  });
  fill(kChannelTexCoord0, [&](int32_t, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    const bool has = HasFloatChannel(mesh, kChannelTexCoord0, 2);
    const uint8_t* source = mesh.GetChannelPointer(kChannelTexCoord0);
    const uint32_t stride = mesh.GetChannelStride(kChannelTexCoord0);
    for (uint32_t v = 0; v < n; ++v) {
      const Vector2 uv = has ? Load<Vector2>(source, stride, v) : Vector2();
      Store(out.pointer, out.stride, offset + v, uv);
    }
  });
  // Without second coordinates the first set is used as the starting point. The scale and offset
  // then place it: (0.5, 0.5) with scale 0.25, 0.25 and offset 0.5, 0 becomes (0.625, 0.125).
  fill(kChannelTexCoord1, [&](int32_t i, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    int32_t from = -1;
    if (HasFloatChannel(mesh, kChannelTexCoord1, 2)) {
      from = kChannelTexCoord1;
    } else if (HasFloatChannel(mesh, kChannelTexCoord0, 2)) {
      from = kChannelTexCoord0;
    }
    const Vector4& so = instances[i].lightmapScaleOffset;
    const bool identity = IsIdentityScaleOffset(so);
    for (uint32_t v = 0; v < n; ++v) {
      Vector2 uv = from >= 0 ? Load<Vector2>(mesh.GetChannelPointer(from), mesh.GetChannelStride(from), v) : Vector2();
      if (!identity) uv = Vector2(uv.x * so.x + so.z, uv.y * so.y + so.w);
      Store(out.pointer, out.stride, offset + v, uv);
    }
  });
  fill(kChannelColor, [&](int32_t, const MeshAsset& mesh, ChannelIterator out, uint32_t offset, uint32_t n) {
    const bool has = HasColorChannel(mesh);
    const uint8_t* source = mesh.GetChannelPointer(kChannelColor);
    const uint32_t stride = mesh.GetChannelStride(kChannelColor);
    for (uint32_t v = 0; v < n; ++v) {
      // Missing colours become opaque white, which reads the same in either channel order because
      // all four bytes are equal.
      const uint32_t color = has ? Load<uint32_t>(source, stride, v) : 0xFFFFFFFFu;
      Store(out.pointer, out.stride, offset + v, color);
    }
  });

  // The bind poses are joined end to end and bone indices shifted to match. If the first mesh has
  // 20 poses, bone 3 of the second becomes 23.
  if (skinned) {
    std::vector<BoneInfluence> skin(vertices);
    std::vector<Matrix4x4> poses;
    poses.reserve(bindPoseTotal);
    uint32_t offset = 0;
    int32_t boneBase = 0;
    for (int32_t i = 0; i < count; ++i) {
      if (!IsUsable(instances[i])) continue;
      const MeshAsset& mesh = *instances[i].mesh;
      const uint32_t n = mesh.GetVertexCount();
      // A mesh without a matching skin leaves its entries as the vector created them. Its poses
      // are still added, and boneBase and offset still advance, so later meshes stay aligned.
      if (mesh.GetSkin().size() == n) {
        for (uint32_t v = 0; v < n; ++v) {
          BoneInfluence influence = mesh.GetSkin()[v];
          for (int32_t& bone : influence.boneIndex) bone += boneBase;
          skin[offset + v] = influence;
        }
      }
      for (const BindPoseMatrix& pose : mesh.GetBindPoses()) poses.push_back(pose);
      boneBase += static_cast<int32_t>(mesh.GetBindPoses().size());
      offset += n;
    }
    target.SetBindPoses(poses.data(), static_cast<uint32_t>(poses.size()));
    target.SetSkin(skin.data(), static_cast<uint32_t>(skin.size()));
  }
  return true;
}

// Appends one instance's indices to output, shifted to where its vertices lie, and returns how
// many were added. An instance with no mesh or no such sub-mesh adds nothing and leaves
// runningOffset alone.
int32_t CollectInstanceIndices(const MeshCombineInstance& instance, LabeledVector<int32_t>& scratch,
                               bool useInstanceOffsets, bool useStrips, int32_t& runningOffset,
                               LabeledVector<uint16_t>& output) {
  scratch.clear();
  const MeshAsset* mesh = instance.mesh;
  if (mesh == nullptr || instance.subMeshIndex < 0 ||
      static_cast<uint32_t>(instance.subMeshIndex) >= mesh->GetSubMeshCount()) {
    return 0;
  }
  const int32_t base = useInstanceOffsets ? instance.vertexOffset : runningOffset;
  // Advances by the whole mesh, as CombineMeshVertices copies all of its vertices, and only after
  // base has been taken.
  runningOffset += static_cast<int32_t>(mesh->GetVertexCount());
  const uint32_t subMesh = static_cast<uint32_t>(instance.subMeshIndex);
  if (useStrips) {
    LabeledVector<uint16_t> strip{LabeledAllocator<uint16_t>(kLabelCombineScratch)};
    mesh->GetSubMeshStrip(strip, subMesh);
    for (uint16_t index : strip) scratch.push_back(index);
  } else {
    mesh->GetSubMeshTriangles(scratch, subMesh);
  }
  const Matrix4x4& t = instance.transform;
  // The determinant of the three axes turns negative when the transform mirrors, which would turn
  // the triangles inside out. Below kMirroringDeterminant the winding is reversed to make up for
  // it.
  const float determinant = Dot(Cross(t.GetAxisColumn(0), t.GetAxisColumn(1)), t.GetAxisColumn(2));
  const size_t before = output.size();
  // The cast keeps 16 bits. For running offsets the vertex limit in CombineMeshVertices keeps the
  // sum in range; offsets supplied by the instances must fit by themselves.
  auto write = [&](int32_t index) { output.push_back(static_cast<uint16_t>(base + index)); };
  if (determinant >= kMirroringDeterminant) {
    for (int32_t index : scratch) write(index);
  } else if (useStrips) {
    // One leading index flips the parity of every following triangle.
    if (!scratch.empty()) write(scratch.front());
    // The strip 0 1 2 3 comes out as 0 0 1 2 3, whose first triangle has no area.
    for (int32_t index : scratch) write(index);
  } else {
    // Reading a triangle list backwards reverses each triangle: 0 1 2 3 4 5 becomes 5 4 3 2 1 0.
    // The triangles stay intact because the list holds whole threes.
    for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) write(*it);
  }
  return static_cast<int32_t>(output.size() - before);
}

// Strips are written only if requested and no usable instance is a triangle list; one such list
// makes the whole result triangles. A failed copy leaves the target as it was.
void CombineMeshIndices(const MeshCombineInstance* sourceInstances, int32_t count, bool useStrips, MeshAsset& target,
                        bool mergeSubMeshes, bool useInstanceOffsets) {
  const InstancesApartFromTarget apart(sourceInstances, count, target);
  if (apart.Failed()) return;
  const MeshCombineInstance* instances = apart.Get();
  bool stripMode = false;
  if (useStrips) {
    stripMode = true;
    for (int32_t i = 0; i < count; ++i) {
      if (!IsUsable(instances[i])) continue;
      const MeshTopology topology =
          instances[i].mesh->GetSubMesh(static_cast<uint32_t>(instances[i].subMeshIndex)).topology;
      if (topology == kMeshTriangleStrip) continue;
      if (topology == kMeshTriangles) {
        stripMode = false;
        break;
      }
      return;  // neither strip nor triangles: nothing changes
    }
  }
  LabeledVector<int32_t> scratch{LabeledAllocator<int32_t>(kLabelCombineScratch)};
  LabeledVector<uint16_t> indices{LabeledAllocator<uint16_t>(kLabelCombineScratch)};
  const MeshTopology topology = stripMode ? kMeshTriangleStrip : kMeshTriangles;
  // Room for the largest single instance, or for all of them when merged
  // (strips take one more index each for the winding flip).
  size_t room = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!IsUsable(instances[i])) continue;
    const SubMeshRecord& record = instances[i].mesh->GetSubMesh(static_cast<uint32_t>(instances[i].subMeshIndex));
    const size_t need = stripMode ? record.indexCount + 1u : TriangleIndexCount(record);
    // Merged instances share one buffer, so their needs add up; otherwise it is cleared and
    // reused, and the largest need is enough.
    room = mergeSubMeshes ? room + need : std::max(room, need);
  }
  indices.reserve(room);
  int32_t runningOffset = 0;
  if (mergeSubMeshes) {
    target.SetSubMeshCount(1);
    for (int32_t i = 0; i < count; ++i) {
      if (instances[i].mesh == nullptr) continue;
      CollectInstanceIndices(instances[i], scratch, useInstanceOffsets, stripMode, runningOffset, indices);
    }
    target.SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), 0, topology, MeshAsset::kIndices16Bit);
    return;
  }
  // Each instance has its own sub-mesh, skipped ones included, so sub-mesh i always belongs to
  // instance i.
  target.SetSubMeshCount(static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (instances[i].mesh == nullptr) continue;
    // Only the indices start afresh; runningOffset carries on, since all instances share one
    // vertex block.
    indices.clear();
    CollectInstanceIndices(instances[i], scratch, useInstanceOffsets, stripMode, runningOffset, indices);
    target.SetIndices(indices.data(), static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(i), topology,
                      MeshAsset::kIndices16Bit);
  }
}

}  // namespace orrery
