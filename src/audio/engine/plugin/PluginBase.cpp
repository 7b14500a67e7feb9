/*
 * Backs new and delete of the engine's interface objects with the engine pool, passing over a null
 * block on delete.
 */
#include "audio/engine/plugin/PluginBase.h"

#include "audio/engine/memory/AudioPool.h"

namespace orrery {

void* AudioInterfaceBase::operator new(std::size_t size) noexcept {
  return GetEnginePool().Alloc(size, __FILE__, __LINE__, 0, false);
}

void AudioInterfaceBase::operator delete(void* block) noexcept {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

}  // namespace orrery
