// Render targets chosen surface by surface: the colour surfaces of one or
// more render textures with the depth surface of the same or of another,
// named by the surface numbers of RenderTargetTexture (never by device
// handles), as scripts name them. Every refusal is one error report and
// leaves the current target as it was. Main thread only.
#pragma once

#include <cstdint>

#include "texture/RenderTargetTexture.h"

namespace orrery {

// How many colour surfaces one target takes at most.
inline constexpr int32_t kMaxTargetColorSurfaces = 4;

// One surface as a caller names it: `named` is false for "none" (the back
// buffer); otherwise `texture` is the render texture the caller names (null
// when it no longer exists) and `surfaceId` the number of its surface.
struct NamedTargetSurface {
  bool named = false;
  RenderTargetTexture* texture = nullptr;
  uint32_t surfaceId = 0;
};

// Binds colours[0 .. colorCount-1] with the depth surface. Nothing named on
// both sides selects the back buffer. Refused, with one report that starts
// with `caller`: a count outside 1..kMaxTargetColorSurfaces; a colour
// without a depth surface or the reverse; a colour after the first that
// names nothing; a texture that no longer exists; a number that names no
// live surface of its kind or a surface of another texture than the one
// named; surfaces of different sizes or sample counts. The first colour's
// texture becomes the active render texture. True when the target was set.
bool SelectTargetSurfaces(const NamedTargetSurface* colors, int32_t colorCount, const NamedTargetSurface& depth,
                          const char* caller);

// The surface of that kind bound now, as SelectTargetSurfaces takes it back:
// its render texture and number, or nothing named for the back buffer (and
// for a device surface that no render texture owns).
NamedTargetSurface BoundTargetSurface(TargetSurfaceKind kind);

// The render texture's surface of that kind, its surfaces made first when
// it has none (a texture that cannot be made gives number 0).
NamedTargetSurface SurfaceOfRenderTarget(RenderTargetTexture& texture, TargetSurfaceKind kind);

}  // namespace orrery
