#include "render/screen/CameraCullResults.h"

#include <set>

#include "core/log/Log.h"
#include "core/objects/ComponentBase.h"
#include "render/RenderNames.h"
#include "render/RendererScene.h"

namespace orrery {

MessageIdentifier kRendererWillDrawMessage(kRendererWillDrawMessageName, 0, kMessageArgumentNone);

namespace {

int32_t gRenderNestingDepth = 0;

std::set<CameraCullContext*>& LiveContexts() {
  static std::set<CameraCullContext*> contexts;
  return contexts;
}

// Grows by half its size (at least 16) when full; the new record is left
// for the caller to fill (null when there is no room).
VisibleNodeRecord* AppendRecord(CullResults& results) {
  const uint32_t size = results.Size();
  if (size >= kMaxCullResults) return nullptr;
  if (size >= results.Capacity() || !results.OwnsStorage()) {
    uint32_t grown = results.Capacity() + results.Capacity() / 2;
    if (grown < 16) grown = 16;
    if (grown > kMaxCullResults) grown = kMaxCullResults;
    if (grown <= size || !results.Reserve(grown)) return nullptr;
  }
  results.Resize(size + 1);
  return &results[size];
}

}  // namespace

int32_t GetRenderNestingDepth() { return gRenderNestingDepth; }
void RaiseRenderNestingDepth() { ++gRenderNestingDepth; }
void LowerRenderNestingDepth() { --gRenderNestingDepth; }

CameraCullContext::CameraCullContext() { LiveContexts().insert(this); }

CameraCullContext::~CameraCullContext() {
  ClearResults();
  LiveContexts().erase(this);
}

void CameraCullContext::Cull(CullingParameters& params, RendererScene& scene, CullResults& results,
                             GrowableArray<TransientRenderNode*>* extraTransients) {
  RaiseRenderNestingDepth();
  if (busy_ != 0) {
    ReportError(kNestedCullText, 0, __FILE__, __LINE__, kReportError);
    LowerRenderNestingDepth();
    return;
  }
  busy_ = 1;
  results_ = &results;
  notifyList_.Clear();
  recordsNeedRefresh_ = 0;
  const uint32_t noticesBefore = scene.GetNoticesSent();
  scene.CullAll(params, &CameraCullContext::OnVisibleNode, this, extraTransients);
  // A became-visible or seen-by-culling handler may have changed a renderer.
  if (scene.GetNoticesSent() != noticesBefore) recordsNeedRefresh_ = 1;
  scene.SetLocked(true);
  for (uint32_t i = 0; i < notifyList_.Size(); ++i) {
    if (notifyList_[i] == nullptr) continue;
    if (ComponentBase* renderer = notifyList_[i]->GetOwnerComponent()) {
      MessageArgument argument;
      renderer->SendMessageToEntity(kRendererWillDrawMessage, &argument);
      recordsNeedRefresh_ = 1;
    }
  }
  scene.SetLocked(false);
  // Records of clean nodes were copied when they were culled; when no
  // handler ran since (will-draw, became-visible, seen-by-culling) they are
  // what the refresh would copy.
  if (recordsNeedRefresh_ == 0) {
    LowerRenderNestingDepth();
    busy_ = 0;
    return;
  }
  for (VisibleNodeRecord& record : results) {
    RenderNodeData* node = record.node;
    if (node == nullptr) continue;
    if (node->transformDirty != 0 || node->boundsDirty != 0) {
      node->UpdateWorldBounds();
      node->transformDirty = 0;
      node->boundsDirty = 0;
    }
    record.CopyFromNode(*node);
  }
  LowerRenderNestingDepth();
  busy_ = 0;
}

bool CameraCullContext::OnVisibleNode(void* userData, SceneEntry& entry, const CenterExtentBox& bounds) {
  (void)bounds;
  auto* context = static_cast<CameraCullContext*>(userData);
  if (entry.noWillRender == 0 && entry.wantsWillRender != 0) context->notifyList_.PushBack(entry.node);
  VisibleNodeRecord* record = AppendRecord(*context->results_);
  if (record == nullptr) return true;
  RenderNodeData* node = entry.node;
  if (node != nullptr && node->transformDirty == 0 && node->boundsDirty == 0) {
    record->CopyFromNode(*node);
  } else {
    // Filled by the refresh after the cull.
    *record = VisibleNodeRecord();
    context->recordsNeedRefresh_ = 1;
  }
  record->node = node;
  // A node in no detail-level group (mask 0) does not fade.
  record->lodFade = kNoLodFade;
  if (entry.lodMask != 0) {
    const DetailLevelHooks& hooks = GetDetailLevelHooks();
    if (hooks.getFade != nullptr) record->lodFade = hooks.getFade(entry.lodGroup, entry.lodMask);
  }
  return true;
}

void CameraCullContext::ClearResults() {
  if (results_ == nullptr) return;
  if (gRenderNestingDepth > 0 && !results_->Empty()) {
    ReportError(kClearResultsDuringCameraWorkText, 0, __FILE__, __LINE__, kReportError);
  }
  results_->Clear();
}

void ClearAllCullResults() {
  if (gRenderNestingDepth > 0) {
    ReportError(kClearAllResultsDuringCameraWorkText, 0, __FILE__, __LINE__, kReportError);
  }
  for (CameraCullContext* context : LiveContexts()) context->ClearResults();
  GetRendererScene().ResetVisibilityState();
}

void ForgetNodeInCullResults(const RenderNodeData* node) {
  if (gRenderNestingDepth <= 0) return;
  for (CameraCullContext* context : LiveContexts()) context->ForgetNode(node);
}

void CameraCullContext::ForgetNode(const RenderNodeData* node) {
  if (results_ != nullptr) {
    for (VisibleNodeRecord& record : *results_) {
      if (record.node == node) record.node = nullptr;
    }
  }
  for (RenderNodeData*& entry : notifyList_) {
    if (entry == node) entry = nullptr;
  }
}

int32_t CountLiveCullContexts() { return static_cast<int32_t>(LiveContexts().size()); }

}  // namespace orrery
