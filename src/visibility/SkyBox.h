// Drawing a sky material as a box around a camera. The box is centred on
// the camera and drawn with a projection whose far plane lies at infinity,
// so it is never clipped, and whose near plane is a small fraction of the
// camera's: the box lands just in front of the cleared depth, behind
// everything the camera drew. Its shader keeps depth writes off, so what
// was drawn before it stays in front of it.
//
// A shader whose active sub-shader has exactly six passes is a six-faced
// sky: pass f draws face f, in this order: front (+z), back (-z), left
// (-x), right (+x), up (+y), down (-y), each with texture coordinates from
// 0 to 1 across the face as seen from inside. Any other shader draws the
// whole box once per pass with the direction from the camera (the box's
// corner positions) as the texture coordinate of every unit, which a cube
// texture samples.
#pragma once

namespace orrery {

class CameraComponent;
class ObjectBase;

// The world-space box size relative to the camera's far distance, and the
// sky's near plane relative to the camera's near distance.
inline constexpr float kSkyBoxFarScale = 0.5f;
inline constexpr float kSkyNearFraction = 0.001f;

// Draws `material` (a MaterialAsset; nothing for null or another class)
// around `camera` with the camera's view; the device's world, view and
// projection matrices are restored afterwards.
void DrawSkyBox(ObjectBase* material, CameraComponent& camera);

// Points the cameras' sky services here: each camera's sky material is
// FindCameraSkyMaterial of its entity (SkyMaterialBehaviour.h), drawn by
// DrawSkyBox.
void InstallCameraSkyServices();

}  // namespace orrery
