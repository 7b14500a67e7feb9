// One camera's render work: the per-camera record that turns the cull
// results into the opaque and transparent entry lists and draws them with
// the camera's render path (opaque list, sky, after-opaque image effects,
// transparent list). It holds each path's per-camera state (the forward
// path's is declared in ForwardRenderPath.h).
//
// Main thread, while a camera renders.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "render/device/DrawBatcher.h"
#include "render/device/PassChannelSet.h"
#include "render/camera/ImageEffectChain.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LightManager.h"
#include "render/loop/DeferredRenderPath.h"
#include "render/loop/ForwardRenderPath.h"
#include "render/loop/RenderQueueEntry.h"
#include "render/loop/VertexLitRenderPath.h"
#include "render/screen/CameraCullResults.h"
#include "render/shadows/ForwardShadows.h"

namespace orrery {

class CameraComponent;
class CameraRenderQueues;

class CameraRenderQueues {
 public:
  explicit CameraRenderQueues(CameraComponent& camera);
  ~CameraRenderQueues() = default;
  CameraRenderQueues(const CameraRenderQueues&) = delete;
  CameraRenderQueues& operator=(const CameraRenderQueues&) = delete;

  // Copies the camera's matrix, position and target rectangle, chooses the
  // sorting mode, builds the light cull context and empties both lists.
  void BeginRender(bool skipQueueHooks);

  // View-space z of the record's bounds centre, and the sort value (that z
  // with view-depth sorting, else minus the squared distance to the camera).
  void SortDistanceForNode(const VisibleNodeRecord& record, float& viewDepth, float& sortValue) const;
  // Appends the record's entries (one per material slot) to the two lists.
  void AddEntriesForNode(const VisibleNodeRecord& record);
  // The same for every record of the cull results. Nothing runs between
  // two records that could change a material, so a slot naming the same
  // material as the slot before reuses its resolution (class check, shader
  // and queue) instead of resolving it again.
  void AddEntriesForNodes(const CullResults& results);

  CameraComponent& GetCamera() const { return *camera_; }
  const Matrix4x4& GetWorldToCamera() const { return worldToCamera_; }
  const Vector3& GetCameraPosition() const { return cameraPosition_; }
  const Rect& GetRenderRect() const { return renderRect_; }
  bool SortsByViewDepth() const { return sortByViewDepth_ != 0; }
  bool SkipsQueueHooks() const { return skipQueueHooks_ != 0; }
  int32_t GetQueueRangeStart() const { return queueRangeStart_; }
  int32_t GetQueueRangeEnd() const { return queueRangeEnd_; }
  void SetQueueRange(int32_t start, int32_t end) {
    queueRangeStart_ = start;
    queueRangeEnd_ = end;
  }
  LightCullContext& GetLightCullContext() { return lightCullContext_; }
  RenderQueueEntryList& GetOpaqueEntries() { return opaqueEntries_; }
  RenderQueueEntryList& GetTransparentEntries() { return transparentEntries_; }
  ForwardPathState& GetForwardState() { return forwardState_; }
  // Room in the entry lists and the paths' per-entry lists for `room`
  // entries (the scene's entry room).
  void ReserveForEntryRoom(uint32_t room);
  VertexLitPathState& GetVertexLitState() { return vertexLitState_; }
  ImageEffectChain& GetImageEffects() { return imageEffects_; }
  DeferredPathState& GetDeferredState() { return deferredState_; }
  // Pooled render targets borrowed for this camera render; they go back to
  // the pool when the camera's render ends (ReleaseTemporaries).
  void RegisterTemporary(ObjectBase* target);
  void ReleaseTemporaries();
  int32_t GetTemporaryCount() const { return temporaryCount_; }

 private:
  CameraComponent* camera_;
  Matrix4x4 worldToCamera_ = Matrix4x4::Identity();
  Rect renderRect_;
  Vector3 cameraPosition_;
  uint8_t sortByViewDepth_ = 0;
  uint8_t skipQueueHooks_ = 0;
  int32_t queueRangeStart_ = kOpaqueQueueRangeStart;
  int32_t queueRangeEnd_ = kOpaqueQueueRangeEnd;
  LightCullContext lightCullContext_;
  RenderQueueEntryList opaqueEntries_;
  RenderQueueEntryList transparentEntries_;
  ForwardPathState forwardState_;
  VertexLitPathState vertexLitState_;
  ImageEffectChain imageEffects_;
  DeferredPathState deferredState_;
  static constexpr int32_t kMaxTemporaries = 8;
  ObjectBase* temporaries_[kMaxTemporaries] = {};
  int32_t temporaryCount_ = 0;

  // The last material resolved from a slot's reference, within one walk
  // of AddEntriesForNodes.
  struct ResolvedSlot {
    InstanceId id = 0;
    ObjectBase* material = nullptr;
    ObjectBase* shader = nullptr;
    int16_t queue = 0;
  };
  class EntryWriter;
  void AddEntries(const VisibleNodeRecord& record, ResolvedSlot* last, EntryWriter& opaque,
                  EntryWriter& transparent);
};

// The per-camera loop: entries from the cull results, then the lists drawn
// with the render path (0 vertex-lit, 1 forward, 2 deferred lighting).
void RenderCameraQueues(CameraRenderQueues& queues, int32_t renderPath, CullResults& results, bool skipQueueHooks);

}  // namespace orrery
