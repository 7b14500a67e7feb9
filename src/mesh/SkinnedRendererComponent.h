// SkinnedRendererComponent (class 137, a renderer): draws a mesh that
// carries a skin (per-vertex bone influences and bind poses) deformed by a
// list of bone transforms. Every frame the visible skinned renderers are
// skinned in one batch on the job queue into a device vertex buffer each
// renderer owns, and drawn from it with the mesh's indices. Its bounds are
// either stored local bounds (computed once from the bones when asked) or
// follow the current pose.
//
// Main thread only; the skinning jobs run on the job queue's workers inside
// one device skinning batch, which closing waits for.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshNames.h"
#include "mesh/MeshTypes.h"
#include "render/RendererBase.h"
#include "render/device/MeshDeviceServices.h"

namespace orrery {

class SkinnedClothSink;

struct ClassInitEntry;
class GpuVertexBuffer;
class TransformComponent;

// Membership in the global list of skinned renderers to skin each frame.
struct SkinningListNode {
  SkinningListNode* previous = nullptr;
  SkinningListNode* next = nullptr;
  class SkinnedRendererComponent* owner = nullptr;
  bool IsLinked() const { return previous != nullptr; }
};

// PrepareSkinningJob flags.
inline constexpr uint32_t kSkinNoDeviceBuffer = 1;   // no device buffer is involved
inline constexpr uint32_t kSkinToCpuVertices = 2;    // the output goes to the CPU copy
inline constexpr uint32_t kSkinRootTranslationOnly = 4;
inline constexpr uint32_t kSkinRenderPass = 8;

class SkinnedRendererComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(SkinnedRendererComponent, RendererBase, 137)
  ORRERY_DECLARE_TRANSFER(SkinnedRendererComponent)
 public:
  SkinnedRendererComponent(AllocationLabel label, ObjectCreationMode mode);
  ~SkinnedRendererComponent() override;

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  void Reset() override;
  void Deactivate(int32_t mode) override;
  void PreRenderUpdate() override;
  void UpdateLocalBounds() override;
  void UpdateTransformAndBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;

  MeshAsset* GetMesh();
  void SetMesh(MeshAsset* mesh);
  void SetBones(const ObjectRef* bones, int32_t count);
  const LabeledVector<ObjectRef>& GetBones() const { return bones_; }
  void SetQuality(int32_t quality) { quality_ = quality; }
  int32_t GetQuality() const { return quality_; }
  void SetRootBone(TransformComponent* root);
  InstanceId GetRootBoneRef() const { return rootBone_.instanceId; }
  void SetBoundsFromCurrentPose(bool value);
  bool GetBoundsFromCurrentPose() const { return boundsFromCurrentPose_ != 0; }
  CenterExtentBox GetLocalBounds();
  void SetLocalBounds(const CenterExtentBox& bounds);
  bool IsVisible() const { return isVisible_ != 0; }
  bool IsInSkinningList() const { return skinningListNode_.IsLinked(); }
  GpuVertexBuffer* GetSkinnedBuffer() const { return vertexBuffer_; }
  // The skinned cloth bound to this renderer (set and cleared by the cloth):
  // the cloth pass skins the renderer into memory for it.
  void SetSkinnedCloth(SkinnedClothSink* cloth) { skinnedCloth_ = cloth; }
  SkinnedClothSink* GetSkinnedCloth() const { return skinnedCloth_; }
  // The CPU copy of the skinned first stream the cloth pass writes.
  const LabeledVector<uint8_t>& GetSkinnedVertices() const { return skinnedVertices_; }
  uint32_t GetMeshChannelMask() const { return meshChannelMask_; }

  // The root frame: the root bone, or the render transform without one.
  TransformComponent* GetRootTransform();
  // out[i] = bone i's local-to-world matrix (identity for an unresolved
  // bone); false when no bone resolved.
  bool GetBoneWorldMatrices(Matrix4x4* out);
  // palette[i] = root x boneWorld[i] x bindPose[i].
  bool BuildSkinPalette(const Matrix4x4& root, Matrix4x4* palette);
  // Fills a cleared job; false (reported for bad bones) when nothing is to
  // be skinned.
  bool PrepareSkinningJob(SkinningJob& job, uint32_t channelMask, uint32_t flags);
  // Skins now into the device buffer (the draw's fallback).
  bool SkinNow(uint32_t channelMask);
  // Writes the current pose into `target` (skinned in the frame of the
  // renderer's own transform), which loses its skin and takes the mesh's
  // layout, other channels, indices and sub-meshes. Refuses the renderer's
  // own mesh (its skin is read while it is written). False when nothing was
  // written.
  bool BakeMesh(MeshAsset* target);
  // Bounds of the bone boxes moved by the given bone matrices.
  bool ComputeBoundsFromBones(const Matrix4x4* boneMatrices, MinMaxBox& out);
  bool ComputeLocalBoundsFromBones(MinMaxBox& out);

  // Message handlers.
  void OnBecameVisible();
  void OnBecameInvisible();
  void OnMeshDestroyed() { cachedMesh_ = nullptr; }
  void OnMeshChanged() { deviceBufferStale_ = 1; }

 private:
  void OnMeshChanged(bool resolveFirst);
  void ApplySkinningListRule();
  bool ShouldBeInSkinningList();
  int32_t BonesPerVertex() const;

  ObjectRef mesh_;
  MeshAsset* cachedMesh_ = nullptr;
  LabeledVector<ObjectRef> bones_{LabeledAllocator<ObjectRef>(kLabelMeshCompression)};
  ObjectRef rootBone_;
  CenterExtentBox localBounds_;
  int32_t quality_ = 0;
  uint8_t boundsFromCurrentPose_ = 0;
  uint8_t recomputeLocalBounds_ = 1;
  uint8_t isVisible_ = 0;
  GpuVertexBuffer* vertexBuffer_ = nullptr;
  LabeledVector<uint8_t> skinnedVertices_{LabeledAllocator<uint8_t>(kLabelMeshCompression)};
  uint32_t meshChannelMask_ = 0;
  uint8_t deviceBufferStale_ = 0;
  uint8_t skinPending_ = 0;
  MeshUserNode meshUserNode_;
  // The mesh and bone count last refused, so that a refusal is reported once.
  InstanceId reportedMesh_ = 0;
  int32_t reportedBoneCount_ = 0;
  SkinningListNode skinningListNode_;
  SkinnedClothSink* skinnedCloth_ = nullptr;
};

// The per-frame batch: skins every renderer of the skinning list that
// belongs to the pass into its buffer on the job queue.
void SkinVisibleRenderers(bool clothPass);
// After the cloth step: the cloth pass's renderers copy their skinned
// vertices (with the cloth's written back) into their device buffers.
void CopySkinnedVerticesToDeviceBuffers();
// The frame tick's and the cloth step's pass: mode 1 the render pass, 0 the
// cloth pass.
void RunSkinnedMeshPass(int32_t mode);
// Renderers in the skinning list (for tests and statistics).
int32_t CountSkinningListRenderers();

// The bone count of the current quality level (1, 2 or 4), asked when a
// renderer's quality is 0. Installed by the application's settings; 4
// until then.
void SetSkinQualityQuery(int32_t (*query)());

bool GetSkinnedRendererClassEntry(int32_t classId, ClassInitEntry& entry);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void SkinnedRendererComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(quality_, kSkinnedQualityField, 0x800);
  transfer.Transfer(boundsFromCurrentPose_, kSkinnedBoundsFromPoseField, 0x800);
  transfer.Align();
  transfer.Transfer(mesh_, kSkinnedMeshField);
  transfer.Transfer(bones_, kSkinnedBonesField);
  transfer.Transfer(rootBone_, kSkinnedRootBoneField);
  StoredBoxView bounds{&localBounds_};
  transfer.Transfer(bounds, kSkinnedLocalBoundsField);
  transfer.Transfer(recomputeLocalBounds_, kSkinnedRecomputeBoundsField);
}

}  // namespace orrery
