// Native halves of the entries that hand render-texture surfaces to scripts
// and set render targets from them. A script holds a surface as its render
// texture and the surface's number (RenderTargetTexture::GetColorSurfaceId,
// GetDepthSurfaceId), never as a device handle; every number a script hands
// back is checked before anything is bound.
#pragma once

#include <cstdint>

#include "bindings/frame/BindingFrame.h"

namespace orrery {

class RenderTargetTexture;

// A surface as scripts hold it (TargetSurface): the render texture (null
// for the back buffer) and the number of its surface.
struct TargetSurfaceRecord {
  ScriptObject* texture;
  uint32_t surface;
};

// The texture's colour (depth: depth) surface; a texture without surfaces
// is created first.
TargetSurfaceRecord RenderTargetSurfaceForScript(RenderTargetTexture& texture, bool depth);
// The surface bound now; the back buffer gives an empty record.
TargetSurfaceRecord ActiveTargetSurfaceForScript(bool depth);
// One colour surface, or several, with a depth surface; both empty select
// the back buffer. Misuse is reported and leaves the target as it was.
void SetTargetSurfaceForScript(const TargetSurfaceRecord& color, const TargetSurfaceRecord& depth);
void SetTargetSurfacesForScript(ScriptArrayView<TargetSurfaceRecord> colors, const TargetSurfaceRecord& depth);

}  // namespace orrery
