// The class-list entries of the texture classes (27 TextureBase, 28
// ImageTexture, 84 RenderTargetTexture, 89 CubeImageTexture, 117
// VolumeTexture): they take the
// place of the placeholders; materials' texture references resolve to them
// from then on. ImageTexture's post-device hook makes the
// built-in textures; its clean-up hook forgets them.
#pragma once

#include <cstdint>

namespace orrery {

struct ClassInitEntry;

bool GetTextureClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallTextureClassEntries();

}  // namespace orrery
