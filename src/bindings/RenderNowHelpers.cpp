/*
 * Draws one material slot of a renderer immediately, in the middle of a script's own drawing. It
 * checks the pass, then the slot, then the device, and only then touches device state. The
 * matrices are saved before the draw and put back after it, so the script's next draw call finds
 * its own.
 */
#include "bindings/RenderNowHelpers.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "render/RendererBase.h"
#include "render/device/PassChannelSet.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "bindings/MaterialsHelpers.h"

namespace orrery {

void RenderRendererNowForScript(RendererBase& renderer, int32_t materialIndex) {
  const VertexBatchLayout* pass = CurrentScriptPass();
  if (pass == nullptr) {
    ReportError(kRenderNowWithoutPassText, 0, __FILE__, __LINE__, kReportError, renderer.GetInstanceId());
    return;
  }
  const int32_t slots = renderer.GetMaterialCount();
  // With 3 slots, 0 to 2 pass and 3 is reported; with no slots, every index is refused.
  if (materialIndex < 0 || materialIndex >= slots) {
    EntityObject* entity = renderer.GetEntity();
    const char* name = entity != nullptr ? entity->GetName() : "";
    ReportErrorString(FormatString(kRenderNowSlotText, name, materialIndex, slots), 0, __FILE__, __LINE__,
                      kReportError, renderer.GetInstanceId());
    return;
  }
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  float view[16];
  float world[16];
  // Full copies rather than pointers, because the world matrix is overwritten below and the node's
  // draw may change the view.
  std::memcpy(view, device->GetViewMatrix(), sizeof(view));
  std::memcpy(world, device->GetWorldMatrix(), sizeof(world));
  // The node's matrix and transform kind as the frame's draw would use
  // them, brought up to date first (a script may have moved it this frame).
  RenderNodeData& node = renderer.GetNode();
  node.UpdateWorldBounds();
  device->SetWorldMatrixAndType(node.worldMatrix.m, node.transformType);
  PassChannelSet channels;
  channels.flags = 0;
  channels.drawContext = pass;
  node.Render(node.GetSubsetIndex(materialIndex), &channels);
  // No path leaves the function between the save and this restore; an early return added there
  // would have to restore both matrices too.
  device->SetViewMatrix(view);
  device->SetWorldMatrix(world);
}

}  // namespace orrery
