#include "app/wiring/ObjectWorldServices.h"

#include "app/PluginModules.h"

#include "app/display/Direct3DDeviceServices.h"
#include "app/display/GlesDeviceServices.h"
#include "app/display/PlatformDisplayManager.h"
#include "app/display/ScreenCapture.h"
#include "app/display/OpenGLDeviceServices.h"
#include "app/PlayerVersion.h"
#include "app/settings/QualityLevelManager.h"
#include "app/display/CursorManager.h"
#include "app/platform/PlatformFiles.h"
#include "gfx/gl/OpenGLFamilyDevices.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "network/sync/NetworkCallRegistry.h"
#include "objectstore/SceneEntities.h"
#include "objectstore/ObjectWorldHooks.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "procedural/JobManager.h"
#include "core/archive/ArchivePathHook.h"
#include "render/RenderClassEntries.h"
#include "render/RendererBase.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptFrameCalls.h"
#include "script/ScriptSceneHooks.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "texture/GlobalTextureSettings.h"
#include "texture/ImageFileCodecs.h"
#include "texture/RenderTargetServices.h"
#include "texture/RenderTargetTexture.h"

namespace orrery {

namespace {

void CreateDisplayManagerStep() { CreatePlatformDisplayManager(); }

// Object-store files are named relative to the data folder.
LabeledString ResolveInDataFolder(const LabeledString& path) { return ToAbsolutePath(path.View()); }

bool CreateGraphicsDevice() {
  // Every device kind makes its built-in texture bindings through the shader
  // property services, and materials need the global sheet and the default
  // bindings: all of it exists before the first device does.
  InitializeShaderPropertyGlobals();
  InstallOpenGLDeviceServices();
  InstallGlesDeviceServices();
  InstallDirect3DShellServices();
  RegisterOpenGLFamilyDevices();
  return SelectAndCreateRenderDevice();
}

void FlushGraphicsDevice() {
  if (RenderDevice* device = GetRenderDevice()) device->FlushAndWait();
}

void ForgetDeviceCachedState() {
  if (RenderDevice* device = GetRenderDevice()) device->ForgetCachedState();
}

// After a level's objects are gone: an empty main scene is made anew.
void NotifyPhysicsLevelUnloaded() {
  if (PhysicsWorld* world = GetPhysicsWorld()) world->OnLevelUnloaded();
}

void ReapplyQualityLevel() {
  if (QualityLevelManager* levels = GetQualityLevels()) levels->ApplyQualityLevel(-1, false);
}

// Primitive entities get their built-in mesh and material through these:
// the object store does not know the mesh, renderer and collider classes.
void SetPrimitiveMesh(ComponentBase* meshHolder, ObjectBase* mesh) {
  if (auto* holder = ObjectCast<MeshHolderComponent>(meshHolder)) holder->SetMeshObject(ObjectCast<MeshAsset>(mesh));
}

void SetPrimitiveMaterial(ComponentBase* renderer, ObjectBase* material) {
  auto* target = ObjectCast<RendererBase>(renderer);
  if (target == nullptr) return;
  target->SetMaterialCount(1);
  target->SetMaterialAt(0, ObjectRef(material != nullptr ? material->GetInstanceId() : 0));
}

void SetPrimitiveCapsuleHeight(ComponentBase* collider, float height) {
  if (auto* capsule = ObjectCast<CapsuleColliderComponent>(collider)) capsule->SetHeight(height);
}

}  // namespace

void InstallObjectWorldServices() {
  ObjectWorldHooks hooks;
  hooks.createDisplayManager = &CreateDisplayManagerStep;
  hooks.getVersionText = &GetPlayerVersion;
  hooks.createGraphicsDevice = &CreateGraphicsDevice;
  hooks.reapplyQualityLevel = &ReapplyQualityLevel;
  hooks.notifyPhysicsLevelChange = &NotifyPhysicsLevelUnloaded;
  hooks.forgetDeviceCachedState = &ForgetDeviceCachedState;
  hooks.collectScriptGarbage = &CollectScriptGarbage;
  hooks.getBehaviourScript = &GetBehaviourScriptAsset;
  hooks.flushGraphicsDevice = &FlushGraphicsDevice;
  hooks.destroyCursorAndWindowHelpers = &DestroyCursorManager;
  hooks.destroyDisplayManager = &DestroyDisplayManager;
  hooks.waitForScreenCaptureWriter = &WaitForScreenCaptureWriter;
  hooks.destroyNetworkCallRegistry = &DestroyNetworkCallRegistry;
  FillRenderObjectWorldHooks(hooks);
  FillTextureObjectWorldHooks(hooks);
  SetObjectWorldHooks(hooks);
  SetArchivePathResolver(&ResolveInDataFolder);
  // Native plug-ins hear of the device and of the render events scripts
  // issue.
  static const GraphicsResourceHooks kResourceHooks{&ReuploadAllTextures, nullptr, &ReleaseAllRenderTargetTextures,
                                                    &NotifyPluginsRenderEvent};
  SetGraphicsResourceHooks(&kResourceHooks);
  InstallPluginModuleHooks();
  // PNG files (screen captures, textures' exports) go through the safe
  // writer: a temporary file renamed over the target.
  SetImageFileWriter(&WriteWholeFile);
  SetGeneratedTextureReuploadHook(&RegenerateAllGeneratedMaterials);
  static const PrimitiveHooks kPrimitiveHooks{&SetPrimitiveMesh, &SetPrimitiveMaterial, &SetPrimitiveCapsuleHeight};
  SetPrimitiveHooks(&kPrimitiveHooks);
}

}  // namespace orrery
