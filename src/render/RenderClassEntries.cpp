/*
 * Connects the renderer, camera, light and screen classes to the class list, and the object world
 * to the renderers, through function pointers. A class id goes into GetRenderClassEntry, which
 * either fills a ClassInitEntry with that class's functions or declines. The lightmap hooks
 * receive plain ObjectBase pointers, so both pass through AsRenderer before they touch a renderer.
 * Installing the entries and filling the hooks are separate steps, and neither does the other's
 * work.
 */
#include "render/RenderClassEntries.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "objectstore/ObjectWorldHooks.h"
#include "render/RendererBase.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/VisibilityAreaBox.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/ProbeSet.h"
#include "render/screen/CameraCullResults.h"
#include "render/screen/FlareList.h"
#include "render/screen/LevelGlowManager.h"
#include "render/screen/ScreenFlare.h"
#include "render/screen/ScreenElements.h"

namespace orrery {

namespace {

// The renderer scene itself belongs to the level visibility manager's class
// hooks.
void CleanupRendererClass() { ClearCameraRegistry(); }

// The class id check is what makes the static_cast valid, since the cast itself tests nothing at
// run time. Null and objects of other classes both give null, so callers need a single test.
RendererBase* AsRenderer(ObjectBase* object) {
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), RendererBase::kClassId)) return nullptr;
  return static_cast<RendererBase*>(object);
}

// A null object or one that is not a renderer gives -1, the same value as a renderer with no
// lightmap.
int32_t GetRendererLightmapIndex(ObjectBase* object) {
  RendererBase* renderer = AsRenderer(object);
  return renderer != nullptr ? renderer->GetLightmapIndex() : -1;
}

// Objects that are not renderers are skipped silently; the index is passed on as given.
void SetRendererLightmapIndex(ObjectBase* object, int32_t index) {
  if (RendererBase* renderer = AsRenderer(object)) renderer->SetLightmapIndex(index);
}

}  // namespace

// Returns false for an id not listed here and leaves entry untouched. A null slot means the class
// has no function for that step.
bool GetRenderClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case RendererBase::kClassId:
      // This entry's cleanup empties the camera registry; the camera's own entry names no cleanup.
      entry = ClassInitEntry{&RendererBase::RegisterClass, &RendererBase::InitClass, nullptr, &CleanupRendererClass};
      return true;
    case LightComponent::kClassId:
      entry = ClassInitEntry{&LightComponent::RegisterClass, &LightComponent::InitClass, nullptr,
                             &LightComponent::CleanupClass};
      return true;
    case CameraComponent::kClassId:
      entry = ClassInitEntry{&CameraComponent::RegisterClass, &CameraComponent::InitClass, nullptr, nullptr};
      return true;
    case ProbeSet::kClassId:
      entry = ClassInitEntry{&ProbeSet::RegisterClass, &ProbeSet::InitClass, nullptr, nullptr};
      return true;
    case ScreenElementBase::kClassId:
      entry = ClassInitEntry{&ScreenElementBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ScreenElementLayer::kClassId:
      entry = ClassInitEntry{&ScreenElementLayer::RegisterClass, &ScreenElementLayer::InitClass, nullptr,
                             &ScreenElementLayer::CleanupClass};
      return true;
    case FlareLayerBehaviour::kClassId:
      entry = ClassInitEntry{&FlareLayerBehaviour::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case VisibilityAreaBox::kClassId:
      entry = ClassInitEntry{&VisibilityAreaBox::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ScreenFlare::kClassId:
      entry = ClassInitEntry{&ScreenFlare::RegisterClass, &ScreenFlare::InitClass, nullptr, nullptr};
      return true;
    case GlowSprite::kClassId:
      entry = ClassInitEntry{&GlowSprite::RegisterClass, &GlowSprite::InitClass, nullptr, nullptr};
      return true;
    case GlowLayerBehaviour::kClassId:
      entry = ClassInitEntry{&GlowLayerBehaviour::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case LevelGlowManager::kClassId:
      entry = ClassInitEntry{&LevelGlowManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

void InstallRenderClassEntries() { AddClassEntrySource(&GetRenderClassEntry); }

// Assigns just these four hooks and leaves the rest of the struct as it was.
void FillRenderObjectWorldHooks(ObjectWorldHooks& hooks) {
  hooks.updatePendingRenderers = &ProcessPendingSceneRenderers;
  hooks.clearAllCullResults = &ClearAllCullResults;
  hooks.getRendererLightmapIndex = &GetRendererLightmapIndex;
  hooks.setRendererLightmapIndex = &SetRendererLightmapIndex;
}

}  // namespace orrery
