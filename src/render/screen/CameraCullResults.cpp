#include "render/screen/CameraCullResults.h"

#include <algorithm>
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
  const uint32_t noticesBefore = scene.GetNoticesSent();
  CullRecordSink sink;
  sink.records = &results;
  sink.willDrawNodes = &notifyList_;
  sink.maxRecords = kMaxCullResults;
  // Room for a record per scene entry, as the entry lists have: the list
  // then grows when the scene does, not by halves in the first frames in
  // which the nodes come into view (every growth copies the records).
  const uint32_t room = std::min(scene.GetEntryRoom(), kMaxCullResults);
  if (results.OwnsStorage() && results.Capacity() < room) results.Reserve(room);
  scene.CullAllIntoRecords(params, sink, extraTransients);
  recordsNeedRefresh_ = sink.needsRefresh;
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
