// A camera's cull results: the VisibleNodeRecords of the nodes it can see,
// which the render loop turns into queue entries. A CameraCullContext runs
// one cull: it asks the renderer scene for the visible nodes through a
// per-node callback, sends the will-draw message to the renderers that want
// it, and then refreshes every record from its node (message handlers may
// move or change a renderer; when no handler ran and no node was dirty,
// the records copied during the cull already hold the nodes' state). Every
// live context is known process-wide so that a level load can empty every
// camera's results at once.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/memory/GrowableArray.h"
#include "core/objects/MessageIdentifier.h"
#include "render/RenderNodeData.h"

namespace orrery {

class RendererScene;
class TransientRenderNode;
struct CullingParameters;
struct SceneEntry;
struct CenterExtentBox;

using CullResults = GrowableArray<VisibleNodeRecord>;

// At most this many records per camera.
inline constexpr uint32_t kMaxCullResults = 0x1FFFFFF;
inline constexpr AllocationLabel kLabelCullNotifyList = 43;

// Sent to a renderer's entity before a camera draws it, when its entity
// asked for it (the will-draw event bit).
extern MessageIdentifier kRendererWillDrawMessage;

class CameraCullContext {
 public:
  CameraCullContext();
  ~CameraCullContext();
  CameraCullContext(const CameraCullContext&) = delete;
  CameraCullContext& operator=(const CameraCullContext&) = delete;

  // Culls the scene (and the extra transient nodes, when given) into
  // `results`. A nested cull of the same context is reported and culls
  // nothing.
  void Cull(CullingParameters& params, RendererScene& scene, CullResults& results,
            GrowableArray<TransientRenderNode*>* extraTransients);
  // Empties the results (storage kept); reported while camera work is in
  // progress, and emptied anyway.
  void ClearResults();

  // Drops the node from the results and the message list.
  void ForgetNode(const RenderNodeData* node);

  CullResults* GetResults() const { return results_; }
  bool IsBusy() const { return busy_ != 0; }

 private:
  CullResults* results_ = nullptr;
  GrowableArray<RenderNodeData*> notifyList_{kLabelCullNotifyList};
  uint8_t busy_ = 0;
  // Whether a record must be copied from its node again after the cull (a
  // node was dirty when culled, or a will-draw handler ran).
  uint8_t recordsNeedRefresh_ = 0;
};

// Camera work in progress (culls, renders, depth passes).
int32_t GetRenderNestingDepth();
void RaiseRenderNestingDepth();
void LowerRenderNestingDepth();

// A renderer destroyed while camera work is in progress (a will-draw handler
// destroying an entity): its records in every live context lose their node,
// and the culling and render steps skip records without one.
void ForgetNodeInCullResults(const RenderNodeData* node);

// Before a level load: empties every live context's results, then resets
// the scene's visibility state.
void ClearAllCullResults();
int32_t CountLiveCullContexts();

}  // namespace orrery
