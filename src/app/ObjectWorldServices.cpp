/*
 * Supplies the object store with the application's side of its work: display, device, quality
 * level, scripts and cursor. The adapters fit existing functions to the hook signatures, and the
 * installer fills a table and hands it over in one call, then sets the archive path resolver
 * separately.
 */
#include "app/ObjectWorldServices.h"

#include "app/DisplayManager.h"
#include "app/PlayerVersion.h"
#include "app/QualityLevelManager.h"
#include "app/platform/CursorManager.h"
#include "app/platform/PlatformFiles.h"
#include "gfx/gl/OpenGLFamilyDevices.h"
#include "objectstore/ObjectWorldHooks.h"
#include "core/archive/ArchivePathHook.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptSceneHooks.h"

namespace orrery {

namespace {

void CreateDisplayManagerStep() { CreateDisplayManager(); }

// Object-store files are named relative to the data folder.
LabeledString ResolveInDataFolder(const LabeledString& path) { return ToAbsolutePath(path.View()); }

// The device families must be registered before the selection, which picks among them. The
// selection's result is returned, so the caller learns of a failure.
bool CreateGraphicsDevice() {
  RegisterOpenGLFamilyDevices();
  return SelectAndCreateRenderDevice();
}

// Does nothing without a device, so it may be called before creation or after a failed one.
void FlushGraphicsDevice() {
  if (RenderDevice* device = GetRenderDevice()) device->FlushAndWait();
}

void ForgetDeviceCachedState() {
  if (RenderDevice* device = GetRenderDevice()) device->ForgetCachedState();
}

// Has no effect until the quality levels exist.
void ReapplyQualityLevel() {
  if (QualityLevelManager* levels = GetQualityLevels()) levels->ApplyQualityLevel(-1, false);
}

}  // namespace

void InstallObjectWorldServices() {
  ObjectWorldHooks hooks;
  hooks.createDisplayManager = &CreateDisplayManagerStep;
  hooks.getVersionText = &GetPlayerVersion;
  hooks.createGraphicsDevice = &CreateGraphicsDevice;
  hooks.reapplyQualityLevel = &ReapplyQualityLevel;
  hooks.forgetDeviceCachedState = &ForgetDeviceCachedState;
  hooks.collectScriptGarbage = &CollectScriptGarbage;
  hooks.getBehaviourScript = &GetBehaviourScriptAsset;
  hooks.flushGraphicsDevice = &FlushGraphicsDevice;
  hooks.destroyCursorAndWindowHelpers = &DestroyCursorManager;
  hooks.destroyDisplayManager = &DestroyDisplayManager;
  SetObjectWorldHooks(hooks);
  // The resolver has its own setter and is not part of the hook table, so replacing the hooks
  // leaves it in place.
  SetArchivePathResolver(&ResolveInDataFolder);
}

}  // namespace orrery
