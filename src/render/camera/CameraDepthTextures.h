// A camera's depth textures: before the camera draws its scene, the opaque
// objects it sees are drawn once more with a built-in replacement shader
// into a texture of the camera's pixel size that holds their depth, and,
// when asked, into one that holds their view-space normals and depth; the
// textures are published in the global shader properties for the scene's
// shaders and image effects to read, and go back to the pool after the
// camera's render. Main thread, inside a camera's render.
#pragma once

#include <cstdint>

namespace orrery {

class CameraComponent;

// The depth passes the camera's prepass mask asks for (see
// CameraComponent::GetDepthPrepassMask); nothing when the device or the
// built-in shaders cannot make them.
void RenderCameraDepthTextures(CameraComponent& camera);

// What the last call drew, for tests: the mask after the render path's
// adjustment and the passes drawn (bit 0 depth, bit 1 depth and normals).
int32_t GetLastDepthTextureMask();
int32_t GetLastDepthTexturesDrawn();
// Whether the last call left the scene-depth keyword on.
bool GetLastSceneDepthKeyword();

// Global property names of the two textures, and the replacement tag key
// the depth shaders' techniques are chosen by (opaque surfaces' shaders
// declare order = "surfaces", as the depth shaders' techniques do).
inline constexpr const char* kCameraDepthTexturePropertyName = "orr_CameraDepthTexture";
inline constexpr const char* kCameraDepthNormalsTexturePropertyName = "orr_CameraDepthNormalsTexture";
inline constexpr const char* kDepthReplacementTagKey = "order";
// The grey the depth-and-normals texture is cleared to: a normal facing the
// camera, at the far plane.
inline constexpr float kDepthNormalsClearGrey = 0.5f;
// The keyword shaders see while a camera draws that has a depth texture
// (a deferred camera always has one), when the quality level turns it on.
inline constexpr const char* kSceneDepthKeyword = "SCENE_DEPTH_TEXTURE_ON";

}  // namespace orrery
