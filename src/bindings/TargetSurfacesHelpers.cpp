#include "bindings/TargetSurfacesHelpers.h"

#include "script/ScriptObjectBinding.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TargetSurfaceSelection.h"

namespace orrery {

namespace {

constexpr const char* kSetTargetSurfacesName = "Drawing.SetTargetSurfaces";

TargetSurfaceKind KindOf(bool depth) { return depth ? TargetSurfaceKind::kDepth : TargetSurfaceKind::kColor; }

TargetSurfaceRecord RecordOf(const NamedTargetSurface& surface) {
  TargetSurfaceRecord record{nullptr, 0};
  if (surface.named && surface.texture != nullptr) {
    record.texture = GetOrCreateScriptObject(surface.texture);
    record.surface = surface.surfaceId;
  }
  return record;
}

// A record names a surface when it holds a texture; one whose texture was
// destroyed still names it (and is refused), so that it never falls back to
// the back buffer.
NamedTargetSurface NamedOf(const TargetSurfaceRecord& record) {
  NamedTargetSurface named;
  named.named = record.texture != nullptr;
  named.texture = OptionalNativeFromScriptWrapper<RenderTargetTexture>(record.texture);
  named.surfaceId = record.surface;
  return named;
}

}  // namespace

TargetSurfaceRecord RenderTargetSurfaceForScript(RenderTargetTexture& texture, bool depth) {
  return RecordOf(SurfaceOfRenderTarget(texture, KindOf(depth)));
}

TargetSurfaceRecord ActiveTargetSurfaceForScript(bool depth) { return RecordOf(BoundTargetSurface(KindOf(depth))); }

void SetTargetSurfaceForScript(const TargetSurfaceRecord& color, const TargetSurfaceRecord& depth) {
  const NamedTargetSurface colors[1] = {NamedOf(color)};
  SelectTargetSurfaces(colors, 1, NamedOf(depth), kSetTargetSurfacesName);
}

void SetTargetSurfacesForScript(ScriptArrayView<TargetSurfaceRecord> colors, const TargetSurfaceRecord& depth) {
  // The count is checked before any element is read: a longer array is
  // refused as a whole.
  NamedTargetSurface named[kMaxTargetColorSurfaces];
  const int32_t count = colors.count;
  if (count >= 1 && count <= kMaxTargetColorSurfaces) {
    for (int32_t i = 0; i < count; ++i) named[i] = NamedOf(colors.data[i]);
  }
  SelectTargetSurfaces(named, count, NamedOf(depth), kSetTargetSurfacesName);
}

}  // namespace orrery
