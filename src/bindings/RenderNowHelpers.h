// A renderer drawn at once by a script, between its own draw calls: one
// material slot, at the renderer's place, with the pass the script made
// current through a material's pass selection.
#pragma once

#include <cstdint>

namespace orrery {

class RendererBase;

inline constexpr const char* kRenderNowWithoutPassText =
    "A renderer is drawn at once only after a material's pass has been selected for drawing.";
inline constexpr const char* kRenderNowSlotText =
    "Renderer '%s' has no material slot %d to draw (it has %d); nothing was drawn.";

// Draws the slot's subset with the current pass; the device's view and
// world matrices are as they were afterwards. No current pass, or a slot
// outside the renderer's materials: one report, nothing drawn.
void RenderRendererNowForScript(RendererBase& renderer, int32_t materialIndex);

}  // namespace orrery
