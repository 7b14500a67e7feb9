// How the layers below the textures reach render targets: the render loop
// and the cameras activate a camera's target texture and ask its size and
// sRGB writing through their service tables (RenderLoopServices,
// CameraServices), screen-copy passes borrow pool targets through
// ScreenCopyServices, and the object world releases every target's surfaces
// after a level load and before shutdown through its hooks. All of them
// come with the texture classes (InstallTextureClassEntries).
#pragma once

namespace orrery {

struct ObjectWorldHooks;

// Fills the camera, render-loop and screen-copy entries that belong to the
// render targets (the other entries of those tables are kept).
void InstallRenderTargetServices();
// The object world's steps: releasing every render target after a level
// was integrated, and before the objects are destroyed at shutdown.
void FillTextureObjectWorldHooks(ObjectWorldHooks& hooks);
// Makes the back buffer current and releases every render target's
// surfaces (the objects stay).
void ReleaseRenderTargetsForShutdown();

}  // namespace orrery
