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

// Grows by half its size (at least 16) when full.
bool AppendRecord(CullResults& results, const VisibleNodeRecord& record) {
  if (results.Size() >= kMaxCullResults) return false;
  if (results.Size() >= results.Capacity()) {
    uint32_t grown = results.Capacity() + results.Capacity() / 2;
    if (grown < 16) grown = 16;
    if (grown > kMaxCullResults) grown = kMaxCullResults;
    if (!results.Reserve(grown)) return false;
  }
  return results.PushBack(record);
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
  scene.CullAll(params, &CameraCullContext::OnVisibleNode, this, extraTransients);
  scene.SetLocked(true);
  for (uint32_t i = 0; i < notifyList_.Size(); ++i) {
    if (notifyList_[i] == nullptr) continue;
    if (ComponentBase* renderer = notifyList_[i]->GetOwnerComponent()) {
      MessageArgument argument;
      renderer->SendMessageToEntity(kRendererWillDrawMessage, &argument);
    }
  }
  scene.SetLocked(false);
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
  VisibleNodeRecord record;
  record.node = entry.node;
  const DetailLevelHooks& hooks = GetDetailLevelHooks();
  record.lodFade = hooks.getFade != nullptr ? hooks.getFade(entry.lodGroup, entry.lodMask) : kNoLodFade;
  AppendRecord(*context->results_, record);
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
