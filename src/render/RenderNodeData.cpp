#include "render/RenderNodeData.h"

namespace orrery {

namespace {
RenderNodeDrawHook gDrawHook = nullptr;
}  // namespace

void SetRenderNodeDrawHook(RenderNodeDrawHook hook) { gDrawHook = hook; }

void RenderNodeData::Render(int32_t subsetIndex, const PassChannelSet* channels) {
  if (gDrawHook != nullptr) gDrawHook(*this, subsetIndex, channels);
}

}  // namespace orrery
