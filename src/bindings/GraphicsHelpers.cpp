/*
 * Serves the scripts' calls on cameras, lights, renderers, detail-level groups, the display and
 * quality levels. Most functions check their arguments, report misuse as an error and then forward
 * to the engine object. Objects are stored as instance ids and resolved again when read, so lists
 * handed to scripts can contain nulls. Quality levels go through a table of function pointers that
 * has to be installed with SetGraphicsSettingsServices; an entry that is null makes its function
 * return a zero or empty value, or do nothing.
 */
#include "bindings/GraphicsHelpers.h"

#include <algorithm>
#include <cstdio>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneQueries.h"
#include "render/RendererBase.h"
#include "core/transform/TransformComponent.h"
#include "core/objects/ClassRegistry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/lighting/LightComponent.h"
#include "render/lighting/LightManager.h"
#include "bindings/frame/BindingFrame.h"
#include "texture/DisplayManager.h"
#include "texture/RenderTargetTexture.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "visibility/DetailLevelGroup.h"
#include "particles/legacy/EntityBounds.h"

namespace orrery {

namespace {

void ReportMisuse(const char* text) { ReportError(text, 0, __FILE__, __LINE__, kReportError); }

// Flare assets are drawn by the flare layer; the light only names one.
constexpr int32_t kFlareAssetClassId = 121;

// Null becomes id 0, so an ObjectRef built from it names no object. The material setters rely on
// this to clear a slot.
InstanceId IdOf(ObjectBase* object) { return object != nullptr ? object->GetInstanceId() : 0; }

}  // namespace

ComponentBase* AddComponentForScript(EntityObject* entity, int32_t classId) {
  LabeledString message;
  ComponentBase* component = AddComponentChecked(*entity, classId, nullptr, &message);
  // AddComponentChecked may leave a reason in the message; the general text is used only when it
  // left none.
  if (component == nullptr) ReportMisuse(message.Empty() ? kComponentNotAddedText : message.CStr());
  return component;
}

ObjectBase* ResolveReferenceField(ObjectRef reference) { return reference.Resolve(); }

// --- Cameras ---

ObjectBase* FindMainCameraForScript() { return FindMainCamera(); }

namespace {

// The registry copies into a caller's buffer: grown until the list fits.
std::vector<CameraComponent*> CopyCameraList(int32_t (CameraRegistry::*copy)(CameraComponent**, int32_t) const) {
  // The member pointer chooses which of the registry's lists is copied, so both kinds of camera
  // share this loop.
  std::vector<CameraComponent*> cameras(16);
  for (;;) {
    const int32_t count = (GetCameraRegistry().*copy)(cameras.data(), static_cast<int32_t>(cameras.size()));
    // Only a count below the buffer's size proves that the list was complete. Exactly 16 cameras
    // in 16 places could be a cut-off list, so the buffer grows to 32 and the copy runs again.
    if (count < static_cast<int32_t>(cameras.size())) {
      cameras.resize(static_cast<size_t>(std::max(count, 0)));
      return cameras;
    }
    cameras.resize(cameras.size() * 2);
  }
}

}  // namespace

// Screen cameras come first and cameras with a target follow, each group in the registry's own
// order.
std::vector<CameraComponent*> AllCamerasForScript() {
  std::vector<CameraComponent*> cameras = CopyCameraList(&CameraRegistry::GetScreenCameras);
  const std::vector<CameraComponent*> targets = CopyCameraList(&CameraRegistry::GetTargetCameras);
  cameras.insert(cameras.end(), targets.begin(), targets.end());
  return cameras;
}

Rect CameraPixelRect(CameraComponent& camera) { return camera.GetPixelViewportRect(false); }

// Copies 32 floats, one for each layer, so the script's array does not alias the camera's. The
// camera's pointer must lead to at least that many.
std::vector<float> CameraLayerCullDistances(CameraComponent& camera) {
  const float* distances = camera.GetPerLayerFarDistances();
  return std::vector<float>(distances, distances + 32);
}

void RenderCameraForScript(CameraComponent& camera, int32_t flags, ShaderAsset* replacement, const LabeledString& tag) {
  camera.RenderOnDemand(flags, replacement, tag.CStr());
}

// A missing target and one that is not a cube are reported apart, and both return false before
// anything is rendered. Otherwise the result is that of the rendering itself.
bool RenderCameraToCubeForScript(CameraComponent& camera, RenderTargetTexture* target, int32_t faceMask) {
  if (target == nullptr) {
    ReportMisuse(kCubeRenderWithoutTargetText);
    return false;
  }
  if (target->GetDimension() != kTargetDimensionCube) {
    ReportMisuse(kCubeRenderNotCubeText);
    return false;
  }
  return camera.RenderToCubeFaces(target, faceMask);
}

// A null source is reported and leaves the camera's settings as they were.
void CopyCameraFrom(CameraComponent& camera, CameraComponent* other) {
  if (other == nullptr) {
    ReportMisuse(kCopyFromNothingText);
    return;
  }
  camera.CopySettingsFrom(*other);
}

// --- Lights ---

std::vector<LightComponent*> LightsOfKindOnLayer(int32_t kind, int32_t layer) {
  std::vector<LightComponent*> lights;
  LightManager* manager = GetLightManager();
  if (manager == nullptr) return lights;
  // The layer is reduced to 0 to 31 so the shift stays defined: layer 5 tests bit 5, and layer 33
  // tests bit 1.
  const uint32_t bit = 1u << (static_cast<uint32_t>(layer) & 31u);
  manager->ForEachLight([&](LightComponent& light) {
    if (light.GetType() == kind && (light.GetLayerFilter().bits & bit) != 0) lights.push_back(&light);
  });
  return lights;
}

void SetLightFlareForScript(LightComponent& light, ObjectBase* flare) {
  // An object of another class counts as no flare, so passing one clears the light's present flare
  // instead of keeping it.
  const bool isFlare = flare != nullptr && IsClassDerivedFrom(flare->GetClassId(), kFlareAssetClassId);
  light.SetFlare(isFlare ? flare : nullptr);
}

void ReportObsoleteLightEntry(const char* text) { ReportMisuse(text); }

// --- Renderers ---

CenterExtentBox RendererBoundsForScript(RendererBase& renderer) {
  CenterExtentBox box;
  // The box is worked out for the renderer's entity, not read from this renderer.
  GetEntityWorldBoxOrZero(box, renderer.GetEntity());
  return box;
}

// The slot is passed on unchecked, unlike in SharedMaterialForScript, so its range is left to the
// renderer.
ObjectBase* OwnMaterialForScript(RendererBase& renderer, int32_t slot) {
  return renderer.GetOwnMaterialInstance(slot, false);
}

ObjectBase* SharedMaterialForScript(RendererBase& renderer, int32_t slot) {
  // A slot outside the list gives null without a report.
  if (slot < 0 || slot >= renderer.GetMaterialCount()) return nullptr;
  return ResolveHandle(renderer.GetMaterialId(slot));
}

std::vector<ObjectBase*> SharedMaterialsForScript(RendererBase& renderer) {
  std::vector<ObjectBase*> materials;
  // A slot whose material does not resolve adds a null, so positions in the result equal slot
  // numbers.
  for (int32_t slot = 0; slot < renderer.GetMaterialCount(); ++slot) materials.push_back(SharedMaterialForScript(renderer, slot));
  return materials;
}

// Asks the renderer for its own instance in each slot, where SharedMaterialsForScript merely looks
// up the stored ids. The count is read again on every turn.
std::vector<ObjectBase*> OwnMaterialsForScript(RendererBase& renderer) {
  std::vector<ObjectBase*> materials;
  for (int32_t slot = 0; slot < renderer.GetMaterialCount(); ++slot) materials.push_back(OwnMaterialForScript(renderer, slot));
  return materials;
}

void SetFirstMaterialForScript(RendererBase& renderer, MaterialAsset* material) {
  // Makes room for slot 0 on a renderer without materials and never shortens the list: 0 becomes
  // 1, and 3 stays 3.
  renderer.SetMaterialCount(std::max(renderer.GetMaterialCount(), 1));
  renderer.SetMaterialAt(0, ObjectRef(IdOf(material)));
}

void SetSharedMaterialsForScript(RendererBase& renderer, const std::vector<MaterialAsset*>& materials) {
  // The count is set first so that every slot written below exists. It also shortens a longer
  // list, and an empty vector leaves the renderer with no materials.
  renderer.SetMaterialCount(static_cast<int32_t>(materials.size()));
  for (size_t slot = 0; slot < materials.size(); ++slot)
    renderer.SetMaterialAt(static_cast<int32_t>(slot), ObjectRef(IdOf(materials[slot])));
}

// Does not resize the list, unlike SetFirstMaterialForScript and SetSubMeshIndexForScript.
void SetMaterialAtForScript(RendererBase& renderer, int32_t slot, MaterialAsset* material) {
  renderer.SetMaterialAt(slot, ObjectRef(IdOf(material)));
}

void SetSubMeshIndexForScript(RendererBase& renderer, int32_t slot, int32_t subMesh) {
  // Grows the list just far enough to hold the slot: slot 3 on a renderer with 2 materials makes
  // 4, and slot 0 leaves it at 2.
  renderer.SetMaterialCount(std::max(slot + 1, renderer.GetMaterialCount()));
  renderer.SetSubsetIndex(slot, subMesh);
}

// The layer belongs to the entity. Without one the result is 0, which cannot be told from an
// entity on layer 0.
int32_t RendererLayer(RendererBase& renderer) {
  EntityObject* entity = renderer.GetEntity();
  return entity != nullptr ? entity->GetLayer() : 0;
}

// Changes the layer of the whole entity, so its other components are affected too.
void SetRendererLayer(RendererBase& renderer, int32_t layer) {
  if (EntityObject* entity = renderer.GetEntity()) entity->SetLayer(static_cast<uint32_t>(layer));
}

Vector4 RendererLightmapScaleOffset(RendererBase& renderer) {
  const float* values = renderer.GetNode().lightmapScaleOffset;
  return Vector4(values[0], values[1], values[2], values[3]);
}

void SetRendererLightmapScaleOffset(RendererBase& renderer, const Vector4& value) {
  const float values[4] = {value.x, value.y, value.z, value.w};
  // Written through the renderer's setter, although the getter above reads the node's field
  // directly.
  renderer.SetLightmapScaleOffset(values);
}

ObjectBase* MeshForEditingForScript(MeshHolderComponent& holder) { return holder.GetMeshForEditing(); }

// --- Detail-level groups ---

void SetDetailLevelsForScript(DetailLevelGroup& group, const DetailLevelScriptRecord* levels, int32_t count) {
  // Levels past the limit are dropped with a warning, and the remaining ones are still applied.
  if (count > kMaxDetailLevels) {
    ReportError(kDetailLevelsTooManyText, 0, __FILE__, __LINE__, kReportWarning);
    count = kMaxDetailLevels;
  }
  // The levels are built aside and handed over only when all have passed, so a refused list leaves
  // the group unchanged.
  std::vector<DetailLevel> built(static_cast<size_t>(std::max(count, 0)));
  for (int32_t index = 0; index < count; ++index) {
    // Clamping comes before the order check, and heights must fall strictly. 0.6, 0.3, 0.1 passes,
    // but 1.5, 1.2 is refused because both become 1.0.
    const float height = std::clamp(levels[index].heightFraction, 0.0f, 1.0f);
    // NaN fails the comparison below as well as the order check.
    if (!(height == height) || (index > 0 && !(height < built[static_cast<size_t>(index) - 1].heightFraction))) {
      ReportMisuse(kDetailLevelsOrderText);
      return;
    }
    DetailLevel& level = built[static_cast<size_t>(index)];
    level.heightFraction = height;
    std::vector<ObjectBase*> renderers;
    ResolveScriptWrapperArray(levels[index].renderers, RendererBase::kClassId, true, renderers);
    // Only the renderers' ids are stored, so the group does not keep pointers to them.
    for (ObjectBase* renderer : renderers) level.renderers.push_back(DetailLevelRenderer{ObjectRef(IdOf(renderer))});
  }
  group.SetLevels(built.data(), static_cast<int32_t>(built.size()));
  // Runs after the new levels are in place, since the bounds have to follow the renderers they
  // name.
  group.RecalculateBounds();
}

// The level is handed to GetLevel without a range check here, so callers must pass an existing
// one.
float DetailLevelHeight(DetailLevelGroup& group, int32_t level) { return group.GetLevel(level).heightFraction; }

std::vector<RendererBase*> DetailLevelRenderers(DetailLevelGroup& group, int32_t level) {
  std::vector<RendererBase*> renderers;
  for (const DetailLevelRenderer& entry : group.GetLevel(level).renderers) {
    ObjectBase* object = entry.renderer.Resolve();
    // The class is tested before the static_cast, which checks nothing itself. An entry that fails
    // to resolve or has another class gives null and keeps its place in the list.
    renderers.push_back(object != nullptr && IsClassDerivedFrom(object->GetClassId(), RendererBase::kClassId)
                            ? static_cast<RendererBase*>(object)
                            : nullptr);
  }
  return renderers;
}

}  // namespace orrery

namespace orrery {

Matrix4x4 RendererWorldToLocal(RendererBase& renderer) {
  Matrix4x4 matrix = Matrix4x4::Identity();
  // This matrix comes from the render transform, while RendererLocalToWorld asks the renderer for
  // its render matrix, so neither is computed by inverting the other. Without a transform the
  // identity is returned.
  if (TransformComponent* transform = renderer.GetRenderTransform()) transform->GetWorldToLocalMatrix(matrix);
  return matrix;
}

Matrix4x4 RendererLocalToWorld(RendererBase& renderer) {
  Matrix4x4 matrix = Matrix4x4::Identity();
  renderer.GetRenderMatrix(matrix);
  return matrix;
}

// --- Display ---

int32_t DisplayWidthForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->GetWidth() : 0;
}

int32_t DisplayHeightForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->GetHeight() : 0;
}

bool DisplayFullScreenForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr && display->IsFullScreen();
}

void RequestDisplayFullScreenForScript(bool fullScreen) {
  DisplayManager* display = GetDisplayManager();
  // Asking for the mode already in use makes no request, so a script may set the same value every
  // frame.
  if (display == nullptr || display->IsFullScreen() == fullScreen) return;
  display->RequestFullScreen(fullScreen);
}

void RequestDisplayResolutionForScript(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate) {
  // Forwards each request without comparing it to the current resolution, unlike the full-screen
  // switch above.
  if (DisplayManager* display = GetDisplayManager()) display->RequestResolution(width, height, fullScreen, refreshRate);
}

}  // namespace orrery

namespace orrery {

// --- Quality levels ---

namespace {
// Shared by all the quality functions below, without a lock. Each checks its own entry for null,
// so a partly filled table can be used.
GraphicsSettingsServices gSettingsServices;
}  // namespace

void SetGraphicsSettingsServices(const GraphicsSettingsServices& services) { gSettingsServices = services; }
// Returns a reference to the table itself, so a holder sees later replacements; copy it to restore
// the old services afterwards.
const GraphicsSettingsServices& GetGraphicsSettingsServices() { return gSettingsServices; }

int32_t CurrentQualityLevel() { return gSettingsServices.getLevel != nullptr ? gSettingsServices.getLevel() : 0; }

int32_t QualityLevelCount() {
  return gSettingsServices.getLevelCount != nullptr ? gSettingsServices.getLevelCount() : 0;
}

std::vector<LabeledString> QualityLevelNames() {
  return gSettingsServices.getLevelNames != nullptr ? gSettingsServices.getLevelNames() : std::vector<LabeledString>();
}

void SelectQualityLevel(int32_t index, bool applyExpensiveChanges) {
  const int32_t count = QualityLevelCount();
  // With no levels there is nothing to select, and the clamp below would get an upper bound of -1,
  // under its lower bound of 0.
  if (count <= 0 || gSettingsServices.setLevel == nullptr) return;
  // An index out of range is reported but still takes effect as the nearest level: with 6 levels,
  // 9 selects 5 and -2 selects 0.
  const int32_t clamped = std::clamp(index, 0, count - 1);
  if (clamped != index) {
    char text[256];
    std::snprintf(text, sizeof(text), kQualityLevelClampedText, index, clamped);
    ReportMisuse(text);
  }
  gSettingsServices.setLevel(clamped, applyExpensiveChanges);
}

// Returns 0 when no service is installed, the same value a real limit of zero gives.
int32_t PerObjectLightLimit() {
  return gSettingsServices.getPerObjectLightLimit != nullptr ? gSettingsServices.getPerObjectLightLimit() : 0;
}

void SetPerObjectLightLimit(int32_t limit) {
  if (gSettingsServices.setPerObjectLightLimit != nullptr) gSettingsServices.setPerObjectLightLimit(limit);
}

}  // namespace orrery
