// Random-write targets of the desktop OpenGL device: textures bound to the
// context's image units, which pixel programs read and write at any place.
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

void OpenGLRenderDevice::BindShaderWriteTexture(int32_t index, int32_t textureId) {
  if (index < 0 || index >= GetGraphicsCapabilities().maxShaderWriteTargets || textureId < 0) return;
  gl::BindImageTexture(static_cast<GLuint>(index), static_cast<GLuint>(textureId), 0, GL_FALSE, 0, GL_READ_WRITE,
                       GL_RGBA8);
  shaderWriteTextures_[static_cast<size_t>(index)] = textureId;
}

void OpenGLRenderDevice::ClearShaderWriteBindings() {
  for (size_t unit = 0; unit < shaderWriteTextures_.size(); ++unit) {
    if (shaderWriteTextures_[unit] == 0) continue;
    gl::BindImageTexture(static_cast<GLuint>(unit), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    shaderWriteTextures_[unit] = 0;
  }
}

}  // namespace orrery
