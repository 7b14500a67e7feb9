/*
 * Poses meshes by their bones, either through the device for drawing or into memory for a bound
 * cloth. Renderers that are visible, enabled and active sit in a global ring; a pass walks it,
 * lets each renderer prepare a job (palette, source vertices, offsets), queues the jobs and fences
 * the meshes. The renderers of the latest pass stay in gCollected, from which cloth results are
 * later copied to the device buffers. A draw that finds its buffer missing or outdated skins on
 * the spot, and baking sends the same kind of job into another mesh. Bounds are made from the same
 * bone matrices or from a stored local box.
 */
#include "mesh/SkinnedRendererComponent.h"

#include "core/memory/LabeledAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/math/CpuFeatures.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/SkinnedClothSink.h"
#include "mesh/skinning/SkinningKernels.h"
#include "render/CullingGeometry.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// The channels the skinning kernels write in the first stream.
constexpr uint32_t kSkinnedChannels = (1u << kChannelPosition) | (1u << kChannelNormal) | (1u << kChannelTangent);
// Stream usage of the skinned first stream: rewritten every frame.
constexpr uint8_t kStreamUsageDynamic = 2;

// The global list of renderers to skin (a sentinel ring).
SkinningListNode gSkinningList;
// Renderers whose jobs the latest pass prepared, in job order. The raw pointers outlive the pass
// because CopySkinnedVerticesToDeviceBuffers reads them afterwards, so a renderer being destroyed
// has to remove itself.
std::vector<SkinnedRendererComponent*> gCollected;
int32_t (*gSkinQualityQuery)() = nullptr;

// Closes the ring on first use by pointing the sentinel at itself. An empty list is then a head
// whose neighbours are the head, and Link needs no null tests.
SkinningListNode& ListHead() {
  if (gSkinningList.next == nullptr) gSkinningList.next = gSkinningList.previous = &gSkinningList;
  return gSkinningList;
}

// Inserts before the sentinel, that is at the tail, so a pass visits renderers in the order they
// were linked. The node must not be linked already.
void Link(SkinningListNode& node) {
  SkinningListNode& head = ListHead();
  node.previous = head.previous;
  node.next = &head;
  head.previous->next = &node;
  head.previous = &node;
}

// Does nothing for an unlinked node, so Deactivate and the destructor may both call it for the
// same renderer.
void Unlink(SkinningListNode& node) {
  if (!node.IsLinked()) return;
  node.previous->next = node.next;
  node.next->previous = node.previous;
  node.previous = node.next = nullptr;
}

int32_t HandleBecameVisible(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SkinnedRendererComponent*>(receiver)->OnBecameVisible();
  return 1;
}
int32_t HandleBecameInvisible(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SkinnedRendererComponent*>(receiver)->OnBecameInvisible();
  return 1;
}
int32_t HandleMeshDestroyed(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SkinnedRendererComponent*>(receiver)->OnMeshDestroyed();
  return 1;
}
int32_t HandleMeshChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SkinnedRendererComponent*>(receiver)->OnMeshChanged();
  return 1;
}
int32_t HandleTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<SkinnedRendererComponent*>(receiver)->MarkTransformDirty();
  return 1;
}

bool IsFloatChannel(const MeshVertexData& data, int32_t channel, uint8_t dimension) {
  const VertexChannelFormat format = data.ChannelFormat(channel);
  return format.format == kFormatFloat32 && format.dimension == dimension;
}

// Two opposite corners are enough to grow an axis-aligned box around the whole of another one.
void AddBoxCorners(const CenterExtentBox& box, MinMaxBox& out) {
  out.Encapsulate(box.GetMin());
  out.Encapsulate(box.GetMax());
}

}  // namespace

void SetSkinQualityQuery(int32_t (*query)()) { gSkinQualityQuery = query; }

int32_t CountSkinningListRenderers() {
  int32_t count = 0;
  // ListHead closes the ring before the walk starts; on a list never used before, `next` would
  // still be null and the loop would not meet the sentinel.
  for (SkinningListNode* node = ListHead().next; node != &gSkinningList; node = node->next) ++count;
  return count;
}

ORRERY_IMPLEMENT_TRANSFER(SkinnedRendererComponent)

void SkinnedRendererComponent::RegisterClass() { RegisterConcreteClass<SkinnedRendererComponent>(); }

// The two aliases let data stored under the former field names reach the present mesh and quality
// fields. The handlers cast their receiver to this class without a check, which holds because they
// are registered under this class's id.
void SkinnedRendererComponent::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kSkinnedFormerMeshField, kSkinnedMeshField);
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kSkinnedFormerQualityField, kSkinnedQualityField);
  RegisterMessageHandler(kClassId, kRendererBecameVisibleMessage, &HandleBecameVisible, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kRendererBecameInvisibleMessage, &HandleBecameInvisible, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kMeshDestroyedMessage, &HandleMeshDestroyed, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kMeshChangedMessage, &HandleMeshChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleTransformChanged, kMessageArgumentInt);
}

// For any other class id `entry` is left as it was.
bool GetSkinnedRendererClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != SkinnedRendererComponent::kClassId) return false;
  entry = ClassInitEntry{&SkinnedRendererComponent::RegisterClass, &SkinnedRendererComponent::InitClass, nullptr,
                         nullptr};
  return true;
}

SkinnedRendererComponent::SkinnedRendererComponent(AllocationLabel label, ObjectCreationMode mode)
    : RendererBase(label, mode, kRenderNodeSkinnedRenderer) {
  meshUserNode_.owner = this;
  // A pass walks nodes, not renderers, and gets from the node to its renderer through this
  // pointer.
  skinningListNode_.owner = this;
}

// The buffer goes back through the device while there is one and is deleted directly otherwise.
// The mesh's user list, the skinning ring and gCollected all refer to this object without owning
// it, so each entry is removed before the memory goes.
SkinnedRendererComponent::~SkinnedRendererComponent() {
  if (vertexBuffer_ != nullptr) {
    if (RenderDevice* device = GetRenderDevice()) {
      device->DeleteVertexBuffer(vertexBuffer_);
    } else {
      delete vertexBuffer_;
    }
    vertexBuffer_ = nullptr;
  }
  meshUserNode_.Unlink();
  Unlink(skinningListNode_);
  gCollected.erase(std::remove(gCollected.begin(), gCollected.end(), this), gCollected.end());
}

// The references to mesh, bones and root bone are kept; only the quality and the bounds settings
// return to their defaults.
void SkinnedRendererComponent::Reset() {
  RendererBase::Reset();
  quality_ = 0;
  boundsFromCurrentPose_ = 0;
  localBounds_ = CenterExtentBox();
}

void SkinnedRendererComponent::AfterLoad(int32_t mode) {
  RendererBase::AfterLoad(mode);
  OnMeshChanged(true);
  ApplySkinningListRule();
  // Set here as well because OnMeshChanged returns early for an unchanged mesh, while the loaded
  // bones, root bone or bounds may still differ.
  GetNode().transformDirty = 1;
  MarkBoundsDirty();
}

void SkinnedRendererComponent::Deactivate(int32_t mode) {
  RendererBase::Deactivate(mode);
  // Leaves the ring whatever ShouldBeInSkinningList would answer. The renderer comes back when
  // ApplySkinningListRule next runs and finds it eligible.
  Unlink(skinningListNode_);
}

// Resolves the reference on each call. Job preparation, drawing and bounds work with cachedMesh_
// instead, which OnMeshChanged keeps in step with this result.
MeshAsset* SkinnedRendererComponent::GetMesh() {
  ObjectRef reference = mesh_;
  return reference.ResolveAs<MeshAsset>();
}

void SkinnedRendererComponent::SetMesh(MeshAsset* mesh) {
  mesh_ = ObjectRef(mesh != nullptr ? mesh->GetInstanceId() : 0);
  OnMeshChanged(true);
}

void SkinnedRendererComponent::OnMeshChanged(bool) {
  MeshAsset* resolved = GetMesh();
  if (resolved == cachedMesh_) return;
  // The buffer contents, the bounds and the user registration belonged to the previous mesh. The
  // buffer is only marked here; the next job that needs it uploads the new mesh. A null mesh
  // leaves the renderer registered with none.
  deviceBufferStale_ = 1;
  cachedMesh_ = resolved;
  MarkBoundsDirty();
  GetNode().transformDirty = 1;
  meshUserNode_.Unlink();
  if (resolved != nullptr) resolved->AddUser(meshUserNode_);
}

// A negative count gives an empty list. The order matters: entry i is paired with the mesh's bind
// pose i, and PrepareSkinningJob refuses the mesh when the two counts differ.
void SkinnedRendererComponent::SetBones(const ObjectRef* bones, int32_t count) {
  bones_.assign(bones, bones + std::max(count, 0));
}

void SkinnedRendererComponent::SetRootBone(TransformComponent* root) {
  rootBone_ = ObjectRef(root != nullptr ? root->GetInstanceId() : 0);
}

void SkinnedRendererComponent::SetBoundsFromCurrentPose(bool value) {
  boundsFromCurrentPose_ = value ? 1 : 0;
  EntityObject* entity = GetEntity();
  SetPendingSceneAdd(entity != nullptr && entity->IsActiveInHierarchy());
  MarkBoundsDirty();
}

CenterExtentBox SkinnedRendererComponent::GetLocalBounds() {
  RenderNodeData& node = GetNode();
  if (node.transformDirty != 0 || node.boundsDirty != 0) {
    UpdateTransformAndBounds();
    node.transformDirty = 0;
    node.boundsDirty = 0;
  }
  // The node's box may have the root's scale folded in, so the stored box is returned unless the
  // bounds follow the current pose.
  return boundsFromCurrentPose_ != 0 ? node.localBounds : localBounds_;
}

void SkinnedRendererComponent::SetLocalBounds(const CenterExtentBox& bounds) {
  localBounds_ = bounds;
  // Keeps UpdateTransformAndBounds from replacing the given box with one computed from the bones.
  recomputeLocalBounds_ = 0;
}

// --- Visibility and the skinning list ---

bool SkinnedRendererComponent::ShouldBeInSkinningList() {
  if (isVisible_ == 0 || !IsEnabled()) return false;
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

// Acts only on a difference between the rule and the present state, so it can be called
// repeatedly. Linking a node that is already in the ring would break the ring.
void SkinnedRendererComponent::ApplySkinningListRule() {
  const bool should = ShouldBeInSkinningList();
  if (should && !skinningListNode_.IsLinked()) {
    ListHead();
    Link(skinningListNode_);
  } else if (!should && skinningListNode_.IsLinked()) {
    Unlink(skinningListNode_);
  }
}

void SkinnedRendererComponent::OnBecameVisible() {
  isVisible_ = 1;
  if (boundsFromCurrentPose_ != 0 || rootBone_.instanceId != 0) GetNode().transformDirty = 1;
  ApplySkinningListRule();
  // A hidden renderer is out of the ring, so its buffer may hold an old pose. The flag makes
  // RenderSubset skin on the spot unless a pass prepares this renderer first.
  skinPending_ = 1;
  // Takes a pause reason back only if one is outstanding, so a visible message without an earlier
  // hidden one does not remove anything.
  if (skinnedCloth_ != nullptr && skinnedCloth_->GetPauseReasonCount() != 0) skinnedCloth_->AddPauseReason(false);
}

void SkinnedRendererComponent::OnBecameInvisible() {
  isVisible_ = 0;
  ApplySkinningListRule();
  if (skinnedCloth_ != nullptr) skinnedCloth_->AddPauseReason(true);
}

void SkinnedRendererComponent::PreRenderUpdate() {
  EntityObject* entity = GetEntity();
  const bool active = entity != nullptr && entity->IsActiveInHierarchy();
  if (IsEnabled() && active && (boundsFromCurrentPose_ != 0 || rootBone_.instanceId != 0)) {
    SetPendingSceneAdd(true);
    // Bones and a separate root bone can move while the renderer's own transform stays still, so
    // bounds that depend on them are marked on each call.
    GetNode().transformDirty = 1;
    MarkBoundsDirty();
  }
  ApplySkinningListRule();
  RefreshSceneMembership();
}

// --- Bones and palettes ---

TransformComponent* SkinnedRendererComponent::GetRootTransform() {
  // A root bone that is unset or no longer resolves gives the renderer's own transform. BakeMesh
  // relies on this when it clears rootBone_.
  if (rootBone_.instanceId != 0) {
    ObjectRef reference = rootBone_;
    if (TransformComponent* root = reference.ResolveAs<TransformComponent>()) return root;
  }
  return GetRenderTransform();
}

// Writes one matrix per entry of bones_, for which `out` must have room. A missing bone gets the
// identity so that later indices still match their bind poses. The result is false only when no
// bone resolved, which includes an empty list.
bool SkinnedRendererComponent::GetBoneWorldMatrices(Matrix4x4* out) {
  bool any = false;
  for (size_t i = 0; i < bones_.size(); ++i) {
    ObjectRef reference = bones_[i];
    TransformComponent* bone = reference.instanceId != 0 ? reference.ResolveAs<TransformComponent>() : nullptr;
    if (bone != nullptr) {
      bone->GetWorldMatrix(out[i]);
      any = true;
    } else {
      out[i].SetIdentity();
    }
  }
  return any;
}

// Makes palette[i] = root x world[i] x bindPose[i]: mesh space to bone space, to the world, to the
// root's frame. With pure shifts along x of -2 for the bind pose, 5 for the bone and -3 for the
// root, a vertex at 2 goes to 0, 5 and then 2. The caller must have checked that there are as many
// bind poses as bones, since the loop indexes both by bone count.
bool SkinnedRendererComponent::BuildSkinPalette(const Matrix4x4& root, Matrix4x4* palette) {
  const size_t n = bones_.size();
  // The bones' world matrices live for this call only: the thread's frame
  // stack.
  LabeledVector<Matrix4x4> world = MakeLabeledVector<Matrix4x4>(kLabelTempScratch);
  world.resize(n);
  if (!GetBoneWorldMatrices(world.data())) return false;
  const LabeledVector<BindPoseMatrix>& bindPoses = cachedMesh_->GetBindPoses();
  for (size_t i = 0; i < n; ++i) {
    Matrix4x4 rootBone;
    MultiplyMatrix4x4Dispatched(root, world[i], rootBone);
    MultiplyMatrix4x4Dispatched(rootBone, bindPoses[i], palette[i]);
  }
  return true;
}

// The renderer's own quality wins unless it is 0: a quality of 2 gives 2 whatever the query says,
// while 0 gives the query's answer, or 4 when no query is set.
int32_t SkinnedRendererComponent::BonesPerVertex() const {
  if (quality_ != 0) return quality_;
  return gSkinQualityQuery != nullptr ? gSkinQualityQuery() : 4;
}

// Checks the mesh against bones and kernels, then fills `job`, which must have been cleared
// before. After true the caller holds the palette and either queues the job or releases it; after
// false none is left allocated. job.output is set only with kSkinToCpuVertices, otherwise the
// destination is the caller's matter.
bool SkinnedRendererComponent::PrepareSkinningJob(SkinningJob& job, uint32_t channelMask, uint32_t flags) {
  // Cleared ahead of the checks, so a refused mesh is not tried again on account of this flag
  // alone.
  skinPending_ = 0;
  MeshAsset* mesh = cachedMesh_;
  if (mesh == nullptr || mesh->GetSkin().empty()) return false;
  const int32_t boneCount = static_cast<int32_t>(bones_.size());
  const uint32_t poseCount = static_cast<uint32_t>(mesh->GetBindPoses().size());
  const int32_t maxBone = mesh->GetMaxBoneIndex();
  // Both the bind poses and the vertices' bone indices must fit the palette. With 20 bones, 20
  // poses and a highest index of 19 pass; a highest index of 20 would read one matrix past the
  // palette's end.
  if (poseCount != static_cast<uint32_t>(boneCount) || maxBone >= boneCount) {
    // Reported once per renderer and mesh state: the same refusal every
    // frame would only repeat itself.
    if (reportedMesh_ != mesh->GetInstanceId() || reportedBoneCount_ != boneCount) {
      reportedMesh_ = mesh->GetInstanceId();
      reportedBoneCount_ = boneCount;
      ReportErrorString(FormatString(kSkinnedBonesMismatchText, mesh->GetName(), boneCount, poseCount, maxBone), 0,
                        __FILE__, __LINE__, kReportError, GetInstanceId());
    }
    return false;
  }
  const MeshVertexData& data = mesh->GetVertexData();
  const VertexChannelLayout& layout = data.GetLayout();
  const VertexStreamDesc& first = layout.streams[0];
  // The kernels read and write 32-bit floats: positions and normals of
  // three, tangents of four, all in the first stream.
  const bool normals = data.HasChannel(kChannelNormal);
  const bool tangents = data.HasChannel(kChannelTangent);
  // Positions must also start the vertex at offset 0, because the job is given offsets for normals
  // and tangents but none for positions.
  if (data.GetData() == nullptr || !data.HasChannel(kChannelPosition) ||
      (first.channelMask & (1u << kChannelPosition)) == 0 || layout.channels[kChannelPosition].offset != 0 ||
      !IsFloatChannel(data, kChannelPosition, 3) ||
      (normals && ((first.channelMask & (1u << kChannelNormal)) == 0 || !IsFloatChannel(data, kChannelNormal, 3))) ||
      (tangents && ((first.channelMask & (1u << kChannelTangent)) == 0 || !IsFloatChannel(data, kChannelTangent, 4)))) {
    if (reportedMesh_ != mesh->GetInstanceId() || reportedBoneCount_ != -1) {
      reportedMesh_ = mesh->GetInstanceId();
      // No real bone count is -1, so this value records that the channel refusal was the one
      // reported for this mesh.
      reportedBoneCount_ = -1;
      ReportErrorString(FormatString(kSkinnedChannelsText, mesh->GetName(), first.channelMask & ~kSkinnedChannels),
                        0, __FILE__, __LINE__, kReportError, GetInstanceId());
    }
    return false;
  }
  // Further channels in the first stream do not stop the skinning; they are reported once, and the
  // message carries only the surplus channel bits.
  if ((first.channelMask & ~kSkinnedChannels) != 0 && reportedMesh_ != mesh->GetInstanceId()) {
    reportedMesh_ = mesh->GetInstanceId();
    ReportErrorString(FormatString(kSkinnedChannelsText, mesh->GetName(), first.channelMask & ~kSkinnedChannels), 0,
                      __FILE__, __LINE__, kReportError, GetInstanceId());
  }

  TransformComponent* root = GetRootTransform();
  Matrix4x4 rootMatrix = Matrix4x4::Identity();
  if (root != nullptr) {
    // Translation only moves the root to the origin and keeps the world's axes, as the cloth pass
    // wants while playing. Otherwise the root's rotation is taken out too. Its scale stays in the
    // vertices, which fits the scale-free world matrix set by UpdateTransformAndBounds.
    if ((flags & kSkinRootTranslationOnly) != 0) {
      rootMatrix.SetTranslate(-root->GetWorldPosition());
    } else {
      root->GetWorldToLocalMatrixNoScale(rootMatrix);
    }
  }
  if (!AllocateSkinningPalette(job, boneCount)) return false;
  job.boneCount = boneCount;
  job.bonesPerVertex = BonesPerVertex();
  job.vertexCount = static_cast<int32_t>(mesh->GetVertexCount());
  job.influences = mesh->GetSkinForBoneCount(job.bonesPerVertex);
  if (!BuildSkinPalette(rootMatrix, reinterpret_cast<Matrix4x4*>(job.palette))) {
    ReleaseSkinningPalette(job);
    return false;
  }

  const bool needBuffer = (flags & kSkinNoDeviceBuffer) == 0;
  RenderDevice* device = GetRenderDevice();
  // The buffer is made by the first job that needs one. Without a device, or when creation fails,
  // preparation still goes on, so callers have to test the buffer themselves.
  if (vertexBuffer_ == nullptr && needBuffer && device != nullptr) {
    vertexBuffer_ = device->CreateVertexBuffer();
    if (vertexBuffer_ != nullptr) {
      vertexBuffer_->SetStreamMode(0, kStreamUsageDynamic);
      vertexBuffer_->SetIndicesDynamic(false);
    }
  }
  mesh->AddMissingColorChannel(channelMask);
  // Read back after the call above, which can add a channel to the mesh. The upload below and
  // BakeMesh both go by this mask.
  meshChannelMask_ = mesh->GetChannelMask();

  job.source = data.GetData() + first.offset;
  job.inputStride = first.stride;
  // The output keeps the layout of the first stream, so the offsets below hold for source and
  // result alike. With three floats of position, three of normal and four of tangent in that
  // order, the stride is 40, normals start at 12 and tangents at 24.
  job.outputStride = first.stride;
  // Skinning writes only positions, normals and tangents. The remaining channels come from this
  // upload, which is therefore repeated after a mesh change or a lost buffer.
  if (needBuffer && vertexBuffer_ != nullptr && (deviceBufferStale_ != 0 || vertexBuffer_->IsLost())) {
    mesh->UploadToBuffer(meshChannelMask_, vertexBuffer_);
    deviceBufferStale_ = 0;
  }
  job.hasNormals = normals ? 1 : 0;
  job.normalOffset = normals ? layout.channels[kChannelNormal].offset : 0;
  job.hasTangents = tangents ? 1 : 0;
  job.tangentOffset = tangents ? layout.channels[kChannelTangent].offset : 0;
  job.copyOffset = 0;
  job.copySize = 0;
  if ((flags & kSkinToCpuVertices) != 0) {
    // Sized in size_t to keep the product out of 32-bit arithmetic: 1000 vertices of 40 bytes take
    // 40000 bytes. The output pointer holds until the next resize, so the job must be finished
    // before this renderer is prepared for memory again.
    skinnedVertices_.resize(static_cast<size_t>(job.vertexCount) * job.outputStride);
    job.output = skinnedVertices_.data();
  }
  return true;
}

// Skins this one renderer outside the passes, for a draw that needs it now. The batch is opened
// before the outcome is known, so it is closed and fenced on failure too.
bool SkinnedRendererComponent::SkinNow(uint32_t channelMask) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return false;
  SkinningJob job;
  ClearSkinningJob(job);
  device->OpenSkinningBatch(1);
  // Preparation can succeed although the device gave no buffer; the job then has no destination,
  // and its palette is released instead of queued.
  const bool prepared = PrepareSkinningJob(job, channelMask, 0) && vertexBuffer_ != nullptr;
  if (prepared) {
    device->QueueSkinnedMesh(&job, vertexBuffer_);
  } else {
    ReleaseSkinningPalette(job);
  }
  device->CloseSkinningBatch();
  // The mesh's vertices are read until the device passes this fence.
  const int32_t fence = device->InsertFence();
  if (prepared) cachedMesh_->SetDeviceFence(fence);
  return prepared;
}

// Works in stages: collect jobs, queue them, fence the meshes and, in the cloth pass, hand the
// memory copies to the cloths. Entry i of `jobs` and of gCollected describe the same renderer, so
// the two must be filled together.
void SkinVisibleRenderers(bool clothPass) {
  RenderDevice* device = GetRenderDevice();
  // Emptied even when there is no device, so that a later copy does not work on the renderers of
  // an earlier pass.
  gCollected.clear();
  const bool playing = IsRuntimePlaying();
  const uint32_t flags =
      clothPass ? (playing ? kSkinToCpuVertices | kSkinRootTranslationOnly : kSkinToCpuVertices) : kSkinRenderPass;
  if (device == nullptr) return;
  // The device copies each job it queues: the list lives for this pass
  // only, on the thread's frame stack.
  LabeledVector<SkinningJob> jobs = MakeLabeledVector<SkinningJob>(kLabelTempScratch);
  for (SkinningListNode* node = ListHead().next; node != &gSkinningList; node = node->next) {
    // A renderer with a bound cloth is skinned by the cloth pass while the
    // content plays, every other one by the render pass.
    const bool clothRenderer = node->owner->GetSkinnedCloth() != nullptr && playing;
    // While nothing plays, clothRenderer is false throughout: the cloth pass then collects nothing
    // and the render pass takes every renderer in the ring.
    if (clothRenderer != clothPass) continue;
    SkinningJob job;
    ClearSkinningJob(job);
    if (node->owner->PrepareSkinningJob(job, node->owner->GetMeshChannelMask(), flags)) {
      jobs.push_back(job);
      gCollected.push_back(node->owner);
    }
  }
  if (gCollected.empty()) return;
  device->OpenSkinningBatch(static_cast<int32_t>(jobs.size()));
  for (size_t i = 0; i < jobs.size(); ++i) {
    SkinnedRendererComponent* renderer = gCollected[i];
    // The cloth pass writes into the renderer's memory copy.
    GpuVertexBuffer* destination = clothPass ? nullptr : renderer->GetSkinnedBuffer();
    // A null destination is expected in the cloth pass. In the render pass it means that no buffer
    // could be had, so the job is dropped and its palette released.
    if (clothPass || destination != nullptr) {
      device->QueueSkinnedMesh(&jobs[i], destination);
    } else {
      ReleaseSkinningPalette(jobs[i]);
    }
  }
  device->CloseSkinningBatch();
  // The meshes' vertices are read until the device passes this fence.
  const int32_t fence = device->InsertFence();
  for (SkinnedRendererComponent* renderer : gCollected) {
    if (MeshAsset* mesh = renderer->GetMesh()) mesh->SetDeviceFence(fence);
  }
  if (!clothPass) return;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SkinnedRendererComponent* renderer = gCollected[i];
    SkinnedClothSink* cloth = renderer->GetSkinnedCloth();
    const LabeledVector<uint8_t>& skinned = renderer->GetSkinnedVertices();
    if (cloth == nullptr || skinned.empty()) continue;
    // The accessor is const, but the cloth may write its simulated vertices back through these
    // pointers, hence the cast.
    uint8_t* output = const_cast<uint8_t*>(skinned.data());
    const SkinningJob& job = jobs[i];
    cloth->SetSkinnedVertices(output, job.hasNormals != 0 ? output + job.normalOffset : nullptr,
                              job.hasTangents != 0 ? output + job.tangentOffset : nullptr,
                              static_cast<uint32_t>(job.outputStride), static_cast<uint32_t>(job.vertexCount));
  }
}

// Works on the renderers of the latest pass, so it belongs after the cloths have written their
// vertices and before another pass empties the collection. A renderer without a memory copy or
// buffer is passed over.
void CopySkinnedVerticesToDeviceBuffers() {
  for (SkinnedRendererComponent* renderer : gCollected) {
    const LabeledVector<uint8_t>& skinned = renderer->GetSkinnedVertices();
    GpuVertexBuffer* buffer = renderer->GetSkinnedBuffer();
    if (skinned.empty() || buffer == nullptr) continue;
    VertexStreamMapping mapping = {nullptr, 0, 0, 0};
    if (!buffer->MapStream(mapping, 0)) continue;
    // Never more than the mapped stream holds.
    const size_t room = static_cast<size_t>(mapping.stride) * mapping.vertexCount;
    std::memcpy(mapping.data, skinned.data(), std::min(room, skinned.size()));
    buffer->UnmapStream(0);
  }
}

// Mode 0 is the cloth pass; any other value runs the render pass.
void RunSkinnedMeshPass(int32_t mode) { SkinVisibleRenderers(mode == 0); }

// --- Baking ---

bool SkinnedRendererComponent::BakeMesh(MeshAsset* target) {
  // Uses the same job preparation as drawing but no device buffer. The target loses its skin and
  // is resized before the output is checked, so it may have changed even when the result is false.
  MeshAsset* mesh = cachedMesh_;
  if (mesh == nullptr || target == nullptr) return false;
  if (target == mesh) {
    ReportErrorString(FormatString(kSkinnedBakeIntoSourceText, mesh->GetName()), 0, __FILE__, __LINE__, kReportError,
                      GetInstanceId());
    return false;
  }
  // The renderer's own transform is the frame of the baked pose; the root
  // bone comes back on every path.
  const ObjectRef savedRoot = rootBone_;
  rootBone_ = ObjectRef();
  SkinningJob job;
  ClearSkinningJob(job);
  bool baked = PrepareSkinningJob(job, mesh->GetChannelMask(), kSkinNoDeviceBuffer);
  if (baked) {
    const MeshVertexData& source = mesh->GetVertexData();
    // The device may still be reading the target's vertices from earlier skinning, so they are not
    // replaced before its fence has passed.
    target->WaitForDeviceFence();
    target->SetSkin(nullptr, 0);
    target->ResizeVertices(mesh->GetVertexCount(), meshChannelMask_, source.GetStreamMasks(), source.GetFormats());
    uint8_t* out = target->GetVertexBytesForWriting();
    const MeshVertexData& written = target->GetVertexData();
    // The job writes with the source's stride and vertex count. The target must have ended up with
    // the same first stream, or the kernels would write outside it; a resize that failed is caught
    // here as well.
    baked = out != nullptr && written.GetVertexCount() == mesh->GetVertexCount() &&
            written.GetLayout().streams[0].stride == source.GetLayout().streams[0].stride &&
            written.GetLayout().streams[0].offset == source.GetLayout().streams[0].offset;
    if (baked) {
      job.output = out + written.GetLayout().streams[0].offset;
      RunSkinningJob(job);
    }
    ReleaseSkinningPalette(job);
    if (baked) {
      // Every channel the kernels do not write comes from the source, also
      // one that shares the first stream.
      target->CopyVertexChannelsFrom(*mesh, meshChannelMask_ & ~kSkinnedChannels);
      target->CopyIndicesFrom(*mesh);
      target->MarkChanged(true, true);
      std::vector<Matrix4x4> matrices(bones_.size());
      GetBoneWorldMatrices(matrices.data());
      // The baked vertices are in the root's frame without scale, so the bone matrices are brought
      // into that frame before the box is made. This has to happen while rootBone_ is still
      // cleared.
      Matrix4x4 worldToRoot = Matrix4x4::Identity();
      if (TransformComponent* root = GetRootTransform()) root->GetWorldToLocalMatrixNoScale(worldToRoot);
      for (Matrix4x4& m : matrices) {
        Matrix4x4 relative;
        MultiplyMatrix4x4(worldToRoot, m, relative);
        m = relative;
      }
      MinMaxBox box;
      if (ComputeBoundsFromBones(matrices.data(), box) && box.IsValid()) target->SetLocalBounds(CenterExtentBoxFromMinMax(box));
    }
  }
  rootBone_ = savedRoot;
  return baked;
}

// --- Drawing ---

void SkinnedRendererComponent::RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) {
  MeshAsset* mesh = cachedMesh_;
  const VertexBatchLayout* context = DrawContextOf(channels);
  if (mesh == nullptr || context == nullptr) return;
  if (mesh->GetSkin().empty()) {
    ReportErrorString(FormatString(kSkinnedNoSkinText, mesh->GetName()), 0, __FILE__, __LINE__, kReportError,
                      GetInstanceId());
    return;
  }
  // A bound cloth draws with normals: the simulation moves them.
  const uint32_t channelMask = context->sourceMask | (skinnedCloth_ != nullptr ? 1u << kChannelNormal : 0u);
  // Skins now if the renderer has not been prepared since it became visible, the mesh has not been
  // uploaded yet, or the buffer is missing or lost. When that fails there is nothing valid to
  // draw.
  if (skinPending_ != 0 || deviceBufferStale_ != 0 || vertexBuffer_ == nullptr || vertexBuffer_->IsLost()) {
    if (!SkinNow(channelMask)) return;
  }
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr && GetNode().propertyOverrides != nullptr) device->SetPropertyOverrides(GetNode().propertyOverrides);
  const uint32_t count = mesh->GetSubMeshCount();
  if (count == 0) return;
  // The unsigned cast turns negative indices into huge ones, so every index out of range falls
  // back to the last submesh: with 3 submeshes, both -1 and 7 draw submesh 2.
  const int32_t subMesh = static_cast<uint32_t>(subsetIndex) < count ? subsetIndex : static_cast<int32_t>(count - 1);
  DrawMeshSubsetWithBuffer(vertexBuffer_, *mesh, *context, subMesh);
}

// --- Bounds ---

bool SkinnedRendererComponent::ComputeBoundsFromBones(const Matrix4x4* boneMatrices, MinMaxBox& out) {
  MeshAsset* mesh = cachedMesh_;
  if (mesh == nullptr) return false;
  const LabeledVector<MinMaxBox>& boneBounds = mesh->GetBoneBounds();
  // Boxes are paired with bones by index. The frame of `boneMatrices` decides the frame of the
  // result: world matrices give a world box, root-relative ones a root-relative box.
  if (boneBounds.size() != bones_.size() || mesh->GetMaxBoneIndex() >= static_cast<int32_t>(bones_.size())) {
    return false;
  }
  out.InitEmpty();
  for (size_t i = 0; i < boneBounds.size(); ++i) {
    // Bones without a valid box add nothing. If that goes for all of them, the result is still
    // true but `out` stays empty, which is why callers also test IsValid.
    if (!boneBounds[i].IsValid()) continue;
    CenterExtentBox moved;
    TransformCenterExtentBox(CenterExtentBoxFromMinMax(boneBounds[i]), boneMatrices[i], moved);
    AddBoxCorners(moved, out);
  }
  return true;
}

bool SkinnedRendererComponent::ComputeLocalBoundsFromBones(MinMaxBox& out) {
  std::vector<Matrix4x4> matrices(bones_.size());
  GetBoneWorldMatrices(matrices.data());
  Matrix4x4 worldToLocal = Matrix4x4::Identity();
  // The root's scale is taken out here, unlike in BakeMesh, because UpdateTransformAndBounds puts
  // it back when it moves localBounds_ by the root's matrix.
  if (TransformComponent* root = GetRootTransform()) root->GetWorldToLocalMatrix(worldToLocal);
  for (Matrix4x4& m : matrices) {
    Matrix4x4 relative;
    MultiplyMatrix4x4(worldToLocal, m, relative);
    m = relative;
  }
  return ComputeBoundsFromBones(matrices.data(), out);
}

void SkinnedRendererComponent::UpdateLocalBounds() {
  // The skinned renderer's bounds are made by UpdateTransformAndBounds.
  GetNode().localBounds = localBounds_;
}

// Sets the node's pose, then takes its bounds from one of three sources: the boxes of the posed
// bones, the stored local box moved by the rigid pose, or that box moved by the full matrix of a
// scaled root.
void SkinnedRendererComponent::UpdateTransformAndBounds() {
  RenderNodeData& node = GetNode();
  TransformComponent* root = GetRootTransform();
  Vector3 position = Vector3::Zero();
  Quaternion rotation = Quaternion::Identity();
  uint8_t kind = 0;
  if (root != nullptr) kind = root->GetWorldPositionRotationAndScaleKind(position, rotation);
  const bool scaled = (kind & kScaleKindNonUniform) != 0 || (kind & kScaleKindUniform) != 0;
  // The skinned vertices are in the root's frame without scale.
  node.worldMatrix.SetTR(position, rotation);
  node.transformType = 0;
  node.inverseScale = 1.0f;
  if (boundsFromCurrentPose_ != 0) {
    std::vector<Matrix4x4> matrices(bones_.size());
    GetBoneWorldMatrices(matrices.data());
    MinMaxBox box;
    // The posed bones give the world box first, and the local box is derived by undoing the pose.
    // Without usable bone boxes the stored box below serves instead.
    if (ComputeBoundsFromBones(matrices.data(), box) && box.IsValid()) {
      node.worldBounds = CenterExtentBoxFromMinMax(box);
      InverseTransformCenterExtentBox(node.worldBounds, position, rotation, node.localBounds);
      return;
    }
  }
  // Computed once and then kept. After a failure the flag stays set, so the next update tries
  // again and a default box stands in until then.
  if (recomputeLocalBounds_ != 0) {
    MinMaxBox box;
    if (ComputeLocalBoundsFromBones(box) && box.IsValid()) {
      localBounds_ = CenterExtentBoxFromMinMax(box);
      recomputeLocalBounds_ = 0;
    } else {
      localBounds_ = CenterExtentBox();
    }
  }
  if (!scaled || root == nullptr) {
    node.localBounds = localBounds_;
    TransformCenterExtentBoxByPose(localBounds_, position, rotation, node.worldBounds);
    return;
  }
  Matrix4x4 rootWorld;
  root->GetWorldMatrix(rootWorld);
  TransformCenterExtentBox(localBounds_, rootWorld, node.worldBounds);
  // The node's world matrix carries no scale, so the scale has to go into the local box. The
  // inverse pose times the full matrix leaves just that: at a uniform root scale of 2, a centre of
  // 3 and an extent of 1 become 6 and 2.
  Matrix4x4 inverseRigid, relative;
  inverseRigid.SetInverseTR(position, rotation);
  MultiplyMatrix4x4(inverseRigid, rootWorld, relative);
  TransformCenterExtentBox(localBounds_, relative, node.localBounds);
}

}  // namespace orrery
