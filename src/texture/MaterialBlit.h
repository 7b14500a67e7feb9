// Drawing a texture through a material into a render target: the blits
// that image effects and scripts use. The material's passes each draw one
// full-screen quad over the destination (null: the back buffer), with the
// source bound as the material's main texture; a source stored upside down
// is read with V running from 1 to 0. The multi-tap form gives texture
// unit k the coordinates shifted by offsets[k] texels, for blurs and other
// filters in one pass. Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector2.h"

namespace orrery {

class MaterialAsset;
class ObjectBase;
class RenderTargetTexture;

// The material's texture property that receives the source, and its
// vector property that receives the first tap offset (x, y, 0, flipped).
inline constexpr const char* kBlitMainTextureName = "albedo";
inline constexpr const char* kBlitTapOffsetName = "tap_offset";
// The built-in shader that BlitCopy draws with.
inline constexpr const char* kBlitCopyShaderName = "Engine/Screen Copy";
// The most texture units a multi-tap blit feeds.
inline constexpr int32_t kMaxBlitTaps = 8;

inline constexpr const char* kBlitPassOutOfRangeText = "Blit: pass %d is not a pass of material '%s' (it has %d)";
inline constexpr const char* kBlitNoMaterialText = "Blit: no material to draw with";
inline constexpr const char* kBlitTapCountText = "Blit: %d texture taps asked for; 1 to %d are drawn";

// pass -1: every pass. With activateDestination the destination becomes
// the active target first (ActivateTargetForBlit).
void BlitMaterial(ObjectBase* source, ObjectBase* destination, MaterialAsset* material, int32_t pass,
                  bool activateDestination);
void BlitMaterialMultiTap(ObjectBase* source, ObjectBase* destination, MaterialAsset* material, int32_t tapCount,
                          const Vector2* offsets);
// Source into destination unchanged, through the built-in copy shader.
void BlitCopy(ObjectBase* source, ObjectBase* destination);
// The copy's material once a copy made it (null before), without making
// it: its programs are those of the device it was first drawn on. When it
// is destroyed, the next copy makes it again.
MaterialAsset* FindBlitCopyMaterial();
// Makes the target active. Inside an image effect, the effect's final
// destination of the source's size is bound with the source's depth
// buffer, so that what the effect draws after the blit is depth-tested
// against the scene.
void ActivateTargetForBlit(ObjectBase* target, int32_t flags);

// Installs the image-effect chain's services (render targets, the pool,
// the copy blit).
void InstallImageEffectTargetServices();

}  // namespace orrery
