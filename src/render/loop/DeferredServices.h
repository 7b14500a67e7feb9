// What the deferred-lighting path and the cameras' depth textures ask of
// the shader subsystem beyond the render loop's and the shadow code's
// services: the light material, made once from the player's own light
// shader, and its pass; the built-in replacement shaders of the depth
// passes. An empty entry leaves the light stage without lights (the light
// buffer says no light) and the cameras without depth textures.
// Main thread only.
#pragma once

namespace orrery {

class ObjectBase;

struct DeferredServices {
  // Sets the device up for the light material's pass (the high-range pass
  // for a high-range camera when the shader has one); false when no light
  // shader can be made or the pass cannot run.
  bool (*applyLightPass)(bool highRange) = nullptr;
  // Sets the device up for the sun shadow collector's pass (it reads the
  // shadow map bound to the global sheet and the camera's depth texture);
  // false when the collector cannot be made or cannot run. Without it the
  // light pass reads the sun's cascades itself, and soft shadows stay hard.
  bool (*applySunShadowPass)() = nullptr;
  // The built-in shaders that draw objects into a camera's depth texture
  // and into its depth-and-normals texture; null when missing or when the
  // device cannot run them.
  ObjectBase* (*depthTextureShader)() = nullptr;
  ObjectBase* (*depthNormalsTextureShader)() = nullptr;
  // Sets the device up for the pass that encodes a deferred camera's
  // depth-and-normals texture from the normals buffer and the depth texture
  // bound to the global sheet; false when the encoder cannot be made or
  // run (the camera then has no depth-and-normals texture).
  bool (*applyDepthNormalsEncoderPass)() = nullptr;
};

void SetDeferredServices(const DeferredServices& services);
const DeferredServices& GetDeferredServices();

}  // namespace orrery
