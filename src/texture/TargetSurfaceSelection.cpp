/*
 * Turns surfaces named by render texture and number into the device handles of one framebuffer,
 * and turns the bound surfaces back into such names. A selection passes its checks in order: the
 * count, the missing names, the owner of each surface, then sizes and sample counts. A failed
 * check reports and returns before the device call, so a partly checked set is not bound. Lookups
 * go by surface number on the way in and by device handle on the way out.
 */
#include "texture/TargetSurfaceSelection.h"

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

// Only reports; the caller must still return. The text promises an unchanged target, so call this
// only before the target is set.
void Refuse(const char* caller, const LabeledString& why) {
  ReportErrorString(FormatString("%s: %s; the render target is left as it was", caller, why.CStr()), 0, __FILE__,
                    __LINE__, kReportError);
}

const char* KindName(TargetSurfaceKind kind) { return kind == TargetSurfaceKind::kColor ? "colour" : "depth"; }

// The texture behind a named surface, checked; null after a refusal.
RenderTargetTexture* Resolve(const NamedTargetSurface& named, TargetSurfaceKind kind, const char* caller,
                             const char* which) {
  // Tested first because the reports further down read the texture's name.
  if (named.texture == nullptr) {
    Refuse(caller, FormatString("the %s names a render texture that no longer exists", which));
    return nullptr;
  }
  RenderTargetTexture* owner = FindRenderTargetOfSurface(named.surfaceId, kind);
  if (owner == nullptr) {
    Refuse(caller, FormatString("the %s of render texture '%s' names no live %s surface (surface %u)", which,
                                named.texture->GetName(), KindName(kind), named.surfaceId));
    return nullptr;
  }
  // A number can be live and still belong elsewhere: texture A named with the number of B's colour
  // surface stops here instead of drawing into B.
  if (owner != named.texture) {
    Refuse(caller, FormatString("the %s names render texture '%s' but a surface of '%s'", which,
                                named.texture->GetName(), owner->GetName()));
    return nullptr;
  }
  return owner;
}

}  // namespace

bool SelectTargetSurfaces(const NamedTargetSurface* colors, int32_t colorCount, const NamedTargetSurface& depth,
                          const char* caller) {
  // This range also protects the fixed arrays below, which have kMaxTargetColorSurfaces slots, and
  // the reads of colors[0].
  if (colorCount < 1 || colorCount > kMaxTargetColorSurfaces || colors == nullptr) {
    Refuse(caller, FormatString("%d colour surfaces were given; a target takes 1 to %d", colorCount,
                                kMaxTargetColorSurfaces));
    return false;
  }
  // A later colour that is named contradicts a back buffer request: with three colours of which
  // only index 2 is named, the call is refused rather than that colour dropped.
  if (!colors[0].named && !depth.named) {
    for (int32_t i = 1; i < colorCount; ++i) {
      if (colors[i].named) {
        Refuse(caller, FormatString("colour surface %d names a render texture while the first names none", i));
        return false;
      }
    }
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
    return true;
  }
  if (!depth.named) {
    Refuse(caller, LabeledString("a colour surface was given without a depth surface"));
    return false;
  }
  if (!colors[0].named) {
    Refuse(caller, LabeledString("a depth surface was given without a colour surface"));
    return false;
  }
  RenderTargetTexture* depthOwner = Resolve(depth, TargetSurfaceKind::kDepth, caller, "depth surface");
  if (depthOwner == nullptr) return false;
  RenderTargetTexture* owners[kMaxTargetColorSurfaces] = {};
  TargetSurfaceHandle handles[kMaxTargetColorSurfaces] = {};
  for (int32_t i = 0; i < colorCount; ++i) {
    if (!colors[i].named) {
      Refuse(caller, FormatString("colour surface %d names no render texture", i));
      return false;
    }
    const LabeledString which = FormatString("colour surface %d", i);
    owners[i] = Resolve(colors[i], TargetSurfaceKind::kColor, caller, which.CStr());
    if (owners[i] == nullptr) return false;
    // Handles are only collected here; binding waits until every surface has been resolved and
    // compared.
    handles[i] = owners[i]->GetColorSurface();
  }
  // One framebuffer holds surfaces of one size and one sample count.
  for (int32_t i = 0; i <= colorCount; ++i) {
    // The extra round at i == colorCount tests the depth texture: with two colours, rounds 0 and 1
    // take the colours and round 2 the depth owner.
    const RenderTargetTexture* other = i < colorCount ? owners[i] : depthOwner;
    if (other->GetWidth() != owners[0]->GetWidth() || other->GetHeight() != owners[0]->GetHeight() ||
        other->GetAntiAliasing() != owners[0]->GetAntiAliasing()) {
      Refuse(caller, FormatString("render texture '%s' (%d x %d, %d sample(s)) does not match '%s' (%d x %d, %d "
                                  "sample(s))",
                                  other->GetName(), other->GetWidth(), other->GetHeight(), other->GetAntiAliasing(),
                                  owners[0]->GetName(), owners[0]->GetWidth(), owners[0]->GetHeight(),
                                  owners[0]->GetAntiAliasing()));
      return false;
    }
  }
  SetRenderTargetSurfaces(colorCount, handles, depthOwner->GetDepthSurface(), owners[0], owners[0]->GetWidth(),
                          owners[0]->GetHeight(), 0, -1, 0);
  return true;
}

NamedTargetSurface BoundTargetSurface(TargetSurfaceKind kind) {
  NamedTargetSurface bound;
  RenderDevice* device = GetRenderDevice();
  // Without an active render texture the back buffer is the target, so the unnamed default goes
  // back without asking for handles.
  if (device == nullptr || device->GetActiveRenderTexture() == nullptr) return bound;
  TargetSurfaceHandle handle = nullptr;
  if (kind == TargetSurfaceKind::kColor) {
    // Only colour slot 0 is asked for; further colours of a target with several are not reported.
    device->GetBoundColorTargetSurface(&handle, 0);
  } else {
    device->GetBoundDepthTargetSurface(&handle);
  }
  RenderTargetTexture* owner = FindRenderTargetOfDeviceSurface(handle, kind);
  if (owner == nullptr) return bound;
  bound.named = true;
  bound.texture = owner;
  bound.surfaceId = kind == TargetSurfaceKind::kColor ? owner->GetColorSurfaceId() : owner->GetDepthSurfaceId();
  return bound;
}

NamedTargetSurface SurfaceOfRenderTarget(RenderTargetTexture& texture, TargetSurfaceKind kind) {
  // Must come before the numbers are read below. The result is marked as named whether or not the
  // surfaces could be made.
  if (!texture.IsCreated()) texture.Create();
  NamedTargetSurface surface;
  surface.named = true;
  surface.texture = &texture;
  surface.surfaceId = kind == TargetSurfaceKind::kColor ? texture.GetColorSurfaceId() : texture.GetDepthSurfaceId();
  return surface;
}

}  // namespace orrery
