#include "render/loop/CameraRenderQueues.h"

#include <cmath>
#include <cstring>

#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/RenderLoopServices.h"
#include "render/shadows/ShadowServices.h"

namespace orrery {

namespace {

bool IsFiniteScale(float inverseScale) { return std::isfinite(inverseScale); }

int16_t ClampQueue(int32_t queue) {
  if (queue < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(queue > INT16_MAX ? INT16_MAX : queue);
}

ObjectBase* ShaderOf(ObjectBase* material) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.materialShader != nullptr ? services.materialShader(material) : nullptr;
}

int16_t QueueOf(ObjectBase* material) {
  const RenderLoopServices& services = GetRenderLoopServices();
  return ClampQueue(services.materialRenderQueue != nullptr ? services.materialRenderQueue(material)
                                                            : kOpaqueQueueRangeStart);
}

}  // namespace

CameraRenderQueues::CameraRenderQueues(CameraComponent& camera)
    : camera_(&camera), opaqueEntries_(kLabelRenderArrays), transparentEntries_(kLabelRenderArrays) {
  lightCullContext_.Clear();
}

void CameraRenderQueues::BeginRender(bool skipQueueHooks) {
  worldToCamera_ = camera_->GetWorldToCameraMatrix();
  cameraPosition_ = camera_->GetPosition();
  renderRect_ = camera_->GetCurrentTargetRect();
  switch (camera_->GetTransparentSortRule()) {
    case kSortByDistance: sortByViewDepth_ = 0; break;
    case kSortByViewDepth: sortByViewDepth_ = 1; break;
    default: sortByViewDepth_ = camera_->IsOrthographic() ? 1 : 0; break;
  }
  skipQueueHooks_ = skipQueueHooks ? 1 : 0;
  BuildLightCullContext(*camera_, cameraPosition_, lightCullContext_);
  opaqueEntries_.Clear();
  transparentEntries_.Clear();
  // Room for an entry per scene entry: the lists then grow when the scene
  // does, not in a frame in which more nodes come into view (a node of
  // several slots, or transient nodes, still grow them by doubling).
  const uint32_t room = GetRendererScene().GetEntryRoom();
  if (opaqueEntries_.Capacity() < room) opaqueEntries_.Reserve(room);
  if (transparentEntries_.Capacity() < room) transparentEntries_.Reserve(room);
}

void CameraRenderQueues::ReserveForEntryRoom(uint32_t room) {
  const auto reserve = [room](auto& list) {
    if (list.Capacity() < room || !list.OwnsStorage()) list.Reserve(room);
  };
  reserve(opaqueEntries_);
  reserve(transparentEntries_);
  reserve(forwardState_.drawData);
  reserve(forwardState_.sortItems);
  reserve(forwardState_.shadowReceivers);
  reserve(vertexLitState_.drawData);
  reserve(vertexLitState_.sortItems);
}

void CameraRenderQueues::RegisterTemporary(ObjectBase* target) {
  if (target == nullptr) return;
  if (temporaryCount_ < kMaxTemporaries) {
    temporaries_[temporaryCount_++] = target;
    return;
  }
  // No camera render borrows more; one that would gives it back at once.
  const ShadowServices& services = GetShadowServices();
  if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(target);
}

void CameraRenderQueues::ReleaseTemporaries() {
  const ShadowServices& services = GetShadowServices();
  for (int32_t i = 0; i < temporaryCount_; ++i) {
    if (services.releaseTemporaryTarget != nullptr) services.releaseTemporaryTarget(temporaries_[i]);
    temporaries_[i] = nullptr;
  }
  temporaryCount_ = 0;
}

namespace {

// The view-space z and the sort value of a bounds centre (see
// SortDistanceForNode).
inline void SortDistanceOf(const Vector3& c, const float* m, const Vector3& cameraPosition, bool byViewDepth,
                           float& viewDepth, float& sortValue) {
  const float z = m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14];
  viewDepth = z;
  if (byViewDepth) {
    sortValue = z;
  } else {
    const Vector3 d = c - cameraPosition;
    sortValue = -(d.x * d.x + d.y * d.y + d.z * d.z);
  }
}

}  // namespace

// Appends entries to a list through a local pointer, size and capacity, so
// that the loop keeps them in registers; Finish gives the list its size.
class CameraRenderQueues::EntryWriter {
 public:
  explicit EntryWriter(RenderQueueEntryList& list)
      : list_(list), data_(list.Data()), size_(list.Size()), capacity_(list.OwnsStorage() ? list.Capacity() : 0) {}
  void Append(const RenderQueueEntry& entry) {
    if (size_ == capacity_ && !Grow()) return;
    data_[size_++] = entry;
  }
  // The next entry, to be filled in place (every field); null when the
  // list could not grow.
  RenderQueueEntry* Next() {
    if (size_ == capacity_ && !Grow()) return nullptr;
    return &data_[size_++];
  }
  void Finish() { list_.Resize(size_); }

 private:
  bool Grow() {
    list_.Resize(size_);
    if (!list_.PushBack(RenderQueueEntry())) return false;
    list_.Resize(size_);
    data_ = list_.Data();
    capacity_ = list_.Capacity();
    return size_ < capacity_;
  }
  RenderQueueEntryList& list_;
  RenderQueueEntry* data_;
  uint32_t size_;
  uint32_t capacity_;
};

void CameraRenderQueues::SortDistanceForNode(const VisibleNodeRecord& record, float& viewDepth,
                                             float& sortValue) const {
  SortDistanceOf(record.worldBounds.center, worldToCamera_.m, cameraPosition_, sortByViewDepth_ != 0, viewDepth,
                 sortValue);
}

void CameraRenderQueues::AddEntriesForNode(const VisibleNodeRecord& record) {
  EntryWriter opaque(opaqueEntries_);
  EntryWriter transparent(transparentEntries_);
  AddEntries(record, nullptr, opaque, transparent);
  opaque.Finish();
  transparent.Finish();
}

void CameraRenderQueues::AddEntriesForNodes(const CullResults& results) {
  ResolvedSlot last;
  EntryWriter opaque(opaqueEntries_);
  EntryWriter transparent(transparentEntries_);
  for (const VisibleNodeRecord& record : results) AddEntries(record, &last, opaque, transparent);
  opaque.Finish();
  transparent.Finish();
}

// Inlined into the walk: a call per record costs more than the kept path.
[[gnu::always_inline]] inline void CameraRenderQueues::AddEntries(const VisibleNodeRecord& record, ResolvedSlot* last,
                                                                   EntryWriter& opaque, EntryWriter& transparent) {
  RenderNodeData* node = record.node;
  if (node == nullptr || !IsFiniteScale(record.inverseScale)) return;
  float depth = 0.0f;
  float sortValue = 0.0f;
  SortDistanceOf(record.worldBounds.center, worldToCamera_.m, cameraPosition_, sortByViewDepth_ != 0, depth,
                 sortValue);
  const float sortDistance = sortValue - node->GetSortBias();
  const int32_t batchKey = node->GetBatchKey();
  // A one-slot node whose owner gives slot notices keeps its resolution
  // while neither its slots nor any material or shader changed; its entry
  // is written in place.
  const uint32_t slotsVersion = node->drawSlotsVersion;
  RenderNodeData::KeptDrawSlot& kept = node->keptSlot;
  if (slotsVersion != 0 && kept.slotsVersion == slotsVersion && kept.materialsVersion == GetMaterialsVersion()) {
    RenderQueueEntry* out = (kept.queue > kLastOpaqueQueue ? transparent : opaque).Next();
    if (out == nullptr) return;
    out->material = kept.material;
    out->queue = kept.queue;
    out->subsetIndex = kept.subsetIndex;
    out->materialIndex = 0;
    out->lightmapIndex = node->lightmapIndex;
    out->batchKey = batchKey;
    out->sortDistance = sortDistance;
    out->viewDepth = -depth;
    out->node = &record;
    out->shader = kept.shader;
    return;
  }
  const RenderLoopServices& services = GetRenderLoopServices();
  RenderQueueEntry entry;
  entry.sortDistance = sortDistance;
  entry.viewDepth = -depth;
  entry.lightmapIndex = node->lightmapIndex;
  entry.batchKey = batchKey;
  entry.node = &record;
  // Read before resolving: a resolution that loads a material moves it.
  const uint32_t materialsVersion = GetMaterialsVersion();
  const int32_t slots = node->GetMaterialCount();
  for (int32_t slot = 0; slot < slots; ++slot) {
    // The slot's material: the reference resolved, else the default
    // material. Only a successful resolution is remembered, so a reference
    // that fails is checked (and reported) at every slot naming it.
    const InstanceId id = node->GetMaterialRef(slot);
    bool fromReference = true;
    if (last != nullptr && id != 0 && id == last->id) {
      entry.material = last->material;
      entry.shader = last->shader;
      entry.queue = last->queue;
    } else {
      ObjectBase* resolved = id != 0 && services.resolveMaterial != nullptr ? services.resolveMaterial(id) : nullptr;
      entry.material = resolved;
      fromReference = resolved != nullptr;
      if (entry.material == nullptr && services.defaultMaterial != nullptr) entry.material = services.defaultMaterial();
      if (entry.material == nullptr) continue;
      entry.shader = ShaderOf(entry.material);
      entry.queue = QueueOf(entry.material);
      if (last != nullptr && resolved != nullptr) *last = ResolvedSlot{id, entry.material, entry.shader, entry.queue};
    }
    entry.subsetIndex = static_cast<uint16_t>(node->GetSubsetIndex(slot));
    entry.materialIndex = static_cast<uint16_t>(slot);
    (entry.queue > kLastOpaqueQueue ? transparent : opaque).Append(entry);
    // Only a reference that resolved is kept, as above.
    if (slotsVersion != 0 && slots == 1 && fromReference) {
      kept = RenderNodeData::KeptDrawSlot{slotsVersion, materialsVersion, entry.material, entry.shader, entry.queue,
                                          entry.subsetIndex};
    }
  }
}

void RenderCameraQueues(CameraRenderQueues& queues, int32_t renderPath, CullResults& results, bool skipQueueHooks) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  const bool wireframe = device->GetLineFillMode();
  queues.BeginRender(skipQueueHooks);
  LightManager* lights = GetLightManager();
  if (lights != nullptr) StartLightCulling(*lights, queues.GetLightCullContext(), false);
  queues.AddEntriesForNodes(results);
  const bool linear = GetColorSpaceSetting() == 1;
  ForwardPathState& forward = queues.GetForwardState();

  const bool vertexLit = renderPath == kRenderPathVertexLit;
  DeferredRenderOutputs deferredOutputs;
  queues.SetQueueRange(kOpaqueQueueRangeStart, kOpaqueQueueRangeEnd);
  if (vertexLit) {
    VertexLitRenderQueue(queues.GetVertexLitState(), queues, queues.GetOpaqueEntries(), true, linear);
  } else if (renderPath == kRenderPathDeferredLighting) {
    // The objects the deferred path cannot light are drawn forward after it.
    RenderQueueEntryList leftover(kLabelRenderArrays);
    DeferredRenderOutputs& outputs = deferredOutputs;
    DeferredLightingRenderQueue(queues.GetDeferredState(), queues, queues.GetOpaqueEntries(), leftover, outputs,
                                linear);
    forward.gatheredMainShadow = outputs.mainShadowTexture;
    forward.gatheredMainShadowLight = outputs.mainShadowLight;
    if (!leftover.Empty()) {
      ForwardRenderQueue(forward, queues, leftover, true, true, linear);
      CompleteCameraDepthTextures(queues, outputs, leftover, true);
    }
    forward.gatheredMainShadow = nullptr;
    forward.gatheredMainShadowLight = nullptr;
  } else {
    ForwardRenderQueue(forward, queues, queues.GetOpaqueEntries(), true, false, linear);
  }

  device->SetFramebufferSrgbConversion(linear);
  queues.GetCamera().DrawSky();
  device->SetFramebufferSrgbConversion(false);
  // The effects that see only the opaque geometry run before the
  // transparent list is drawn.
  ObjectRef target = queues.GetCamera().GetTargetTextureRef();
  RunImageEffectStage(queues, target.Resolve(), true);

  queues.SetQueueRange(kTransparentQueueRangeStart, kTransparentQueueRangeEnd);
  if (vertexLit) {
    VertexLitRenderQueue(queues.GetVertexLitState(), queues, queues.GetTransparentEntries(), false, linear);
  } else {
    ForwardRenderQueue(forward, queues, queues.GetTransparentEntries(), false, false, linear);
  }
  CompleteCameraDepthTextures(queues, deferredOutputs, queues.GetTransparentEntries(), false);

  if (lights != nullptr) ResetLightCulling(*lights);
  device->SetLineFillMode(wireframe);
}

}  // namespace orrery
