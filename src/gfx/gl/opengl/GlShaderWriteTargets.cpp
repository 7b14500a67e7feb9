// Random-write targets of the desktop OpenGL device: textures bound to the
// context's image units and structured buffers bound to the storage-buffer
// bindings of the same numbers, which pixel programs read and write at any
// place.
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

void OpenGLRenderDevice::BindShaderWriteTexture(int32_t index, int32_t textureId) {
  // An index out of range or a negative id leaves the current binding as it is. A textureId of 0
  // passes the test and unbinds the unit, since 0 is OpenGL's name for no texture.
  if (index < 0 || index >= GetGraphicsCapabilities().maxShaderWriteTargets || textureId < 0) return;
  gl::BindImageTexture(static_cast<GLuint>(index), static_cast<GLuint>(textureId), 0, GL_FALSE, 0, GL_READ_WRITE,
                       GL_RGBA8);
  shaderWriteTextures_[static_cast<size_t>(index)] = textureId;
}

void OpenGLRenderDevice::BindShaderWriteBuffer(int32_t index, StructuredBufferHandle buffer) {
  if (index < 0 || index >= GetGraphicsCapabilities().maxShaderWriteTargets ||
      GetGraphicsCapabilities().hasStructuredBuffers == 0) {
    return;
  }
  const auto found = structuredBuffers_.find(buffer);
  const GlStructuredBuffer* kept = found != structuredBuffers_.end() ? &found->second : nullptr;
  // An unknown handle gives name 0 in both calls, so it clears the binding instead of leaving the
  // previous buffer there. A buffer made without a counter clears the counter binding of that
  // index too, which keeps a program from counting into an earlier buffer's counter.
  gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(index), kept != nullptr ? kept->name : 0);
  gl::BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(index), kept != nullptr ? kept->counter : 0);
  shaderWriteBuffers_[static_cast<size_t>(index)] = kept != nullptr ? buffer : 0;
}

void OpenGLRenderDevice::ClearShaderWriteBindings() {
  for (size_t unit = 0; unit < shaderWriteTextures_.size(); ++unit) {
    // The records decide which units cost an OpenGL call, so each one has to return to 0 together
    // with its binding.
    if (shaderWriteTextures_[unit] == 0) continue;
    gl::BindImageTexture(static_cast<GLuint>(unit), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    shaderWriteTextures_[unit] = 0;
  }
  for (size_t unit = 0; unit < shaderWriteBuffers_.size(); ++unit) {
    if (shaderWriteBuffers_[unit] == 0) continue;
    gl::BindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(unit), 0);
    gl::BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(unit), 0);
    shaderWriteBuffers_[unit] = 0;
  }
}

}  // namespace orrery
