// The steps of other subsystems that the object world's start-up,
// integration and shutdown sequences run at fixed points: the display
// manager, the graphics device, shaders, textures, the GUI, physics,
// lightmaps, input, screen capture, scripts. Those subsystems sit above the
// object store (or are not built yet), so the application installs their
// entry points here at start-up (app/wiring/ObjectWorldServices.h); a step whose
// hook is null is skipped, and GraphicsStartup without a device hook fails.
#pragma once

#include <cstdint>

namespace orrery {

class ObjectBase;

struct ObjectWorldHooks {
  // --- Start-up ---
  // Core start-up: the display manager singleton; the texture manager's
  // tables, the global texture settings and the GUI core objects.
  void (*createDisplayManager)() = nullptr;
  void (*initializeTextureAndGuiTables)() = nullptr;
  // Graphics start-up: the product and version text for the log; device
  // choice and creation (false: start-up fails); the shader language's
  // scanner and parser; the default shader lookup.
  const char* (*getVersionText)() = nullptr;
  bool (*createGraphicsDevice)() = nullptr;
  void (*initializeShaderLanguage)() = nullptr;
  void (*findDefaultShader)() = nullptr;

  // --- Integration of loaded content ---
  void (*resetAllInputState)() = nullptr;
  // The current quality level is applied again.
  void (*reapplyQualityLevel)() = nullptr;
  void (*clearTextLayoutCache)() = nullptr;
  void (*releaseAllRenderTargetTextures)() = nullptr;
  void (*forgetDeviceCachedState)() = nullptr;
  void (*collectScriptGarbage)() = nullptr;
  void (*runParticlePostLoad)() = nullptr;
  void (*updatePendingRenderers)() = nullptr;
  // Lightmap sets (managers of class 157): the number of entries and the
  // mode of one; appends the entries of `loaded` to `current`.
  int32_t (*getLightmapEntryCount)(ObjectBase* manager) = nullptr;
  int32_t (*getLightmapMode)(ObjectBase* manager) = nullptr;
  void (*appendLightmaps)(ObjectBase* current, ObjectBase* loaded) = nullptr;
  // Renderers (class 25): their lightmap index and its setter.
  int32_t (*getRendererLightmapIndex)(ObjectBase* renderer) = nullptr;
  void (*setRendererLightmapIndex)(ObjectBase* renderer, int32_t index) = nullptr;
  // The script asset of a script behaviour.
  ObjectBase* (*getBehaviourScript)(ObjectBase* behaviour) = nullptr;

  // --- Level change ---
  void (*clearAllCullResults)() = nullptr;
  void (*notifyPhysicsLevelChange)() = nullptr;

  // --- Shutdown ---
  void (*flushGraphicsDevice)() = nullptr;
  void (*destroyTexturesCreatedByManager)() = nullptr;
  void (*releaseMaterial)(ObjectBase* material) = nullptr;
  void (*waitForScreenCaptureWriter)() = nullptr;
  void (*destroyNetworkCallRegistry)() = nullptr;
  void (*shutdownShaders)() = nullptr;
  void (*destroyTextureManager)() = nullptr;
  void (*destroyGuiCore)() = nullptr;
  void (*destroyCursorAndWindowHelpers)() = nullptr;
  void (*destroyTextureSettings)() = nullptr;
  void (*destroyDisplayManager)() = nullptr;
};

// Installs a copy of the hooks (a default-constructed set removes them).
void SetObjectWorldHooks(const ObjectWorldHooks& hooks);
const ObjectWorldHooks& GetObjectWorldHooks();

}  // namespace orrery
