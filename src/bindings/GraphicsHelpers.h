// What the graphics tables' rows call beyond one native operation: the
// camera lists, component creation, reference fields resolved for scripts,
// the checks whose misuse the graphics modules report (never raise), and
// the detail-level records.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector4.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class CameraComponent;
class ComponentBase;
class EntityObject;
class LightComponent;
class MaterialAsset;
class MeshAsset;
class MeshHolderComponent;
class ObjectBase;
class RendererBase;
class RenderTargetTexture;
class DetailLevelGroup;
class ShaderAsset;
class TextureBase;

// Messages of the refused calls (one error report each).
inline constexpr const char* kComponentNotAddedText = "The component could not be added to the entity.";
inline constexpr const char* kCopyFromNothingText = "A camera can only copy the settings of another camera.";
inline constexpr const char* kCubeRenderWithoutTargetText = "A camera renders into a cube only when a cube target is given.";
inline constexpr const char* kCubeRenderNotCubeText =
    "A camera renders into cube faces only when the render target's dimension is a cube.";
inline constexpr const char* kLightAttenuationObsoleteText =
    "LightComponent.AttenuationOff is no longer supported: every light fades with distance; nothing was changed.";
inline constexpr const char* kLightShadowOffsetObsoleteText =
    "LightComponent.ShadowNearOffset is no longer supported: use ShadowBias; nothing was changed.";
inline constexpr const char* kDetailLevelsTooManyText = "A detail-level group holds at most 8 levels; the rest are left out.";
inline constexpr const char* kDetailLevelsOrderText =
    "The heights of the detail levels must fall strictly from the first to the last; nothing was changed.";

// A component of the class added to the entity; null (reported) when the
// entity refuses it.
ComponentBase* AddComponentForScript(EntityObject* entity, int32_t classId);

// The object a reference field names, or null.
ObjectBase* ResolveReferenceField(ObjectRef reference);

// --- Cameras ---

ObjectBase* FindMainCameraForScript();
// The screen cameras, then the render-target cameras, each in depth order.
std::vector<CameraComponent*> AllCamerasForScript();
Rect CameraPixelRect(CameraComponent& camera);
std::vector<float> CameraLayerCullDistances(CameraComponent& camera);
void RenderCameraForScript(CameraComponent& camera, int32_t flags, ShaderAsset* replacement, const LabeledString& tag);
void CopyCameraFrom(CameraComponent& camera, CameraComponent* other);
// Renders the camera into the faces of the mask of a cube render target;
// false (reported) without a target or for a target that is no cube.
bool RenderCameraToCubeForScript(CameraComponent& camera, RenderTargetTexture* target, int32_t faceMask);

// --- Lights ---

// The enabled lights of the kind whose culling mask holds bit (layer & 31).
std::vector<LightComponent*> LightsOfKindOnLayer(int32_t kind, int32_t layer);
// A flare asset, or none for anything else.
void SetLightFlareForScript(LightComponent& light, ObjectBase* flare);
void ReportObsoleteLightEntry(const char* text);

// --- Renderers and mesh holders ---

CenterExtentBox RendererBoundsForScript(RendererBase& renderer);
// The renderer's own copy of the material in the slot (made on first use).
ObjectBase* OwnMaterialForScript(RendererBase& renderer, int32_t slot);
ObjectBase* SharedMaterialForScript(RendererBase& renderer, int32_t slot);
std::vector<ObjectBase*> SharedMaterialsForScript(RendererBase& renderer);
std::vector<ObjectBase*> OwnMaterialsForScript(RendererBase& renderer);
void SetFirstMaterialForScript(RendererBase& renderer, MaterialAsset* material);
void SetSharedMaterialsForScript(RendererBase& renderer, const std::vector<MaterialAsset*>& materials);
void SetMaterialAtForScript(RendererBase& renderer, int32_t slot, MaterialAsset* material);
void SetSubMeshIndexForScript(RendererBase& renderer, int32_t slot, int32_t subMesh);
int32_t RendererLayer(RendererBase& renderer);
void SetRendererLayer(RendererBase& renderer, int32_t layer);
Vector4 RendererLightmapScaleOffset(RendererBase& renderer);
void SetRendererLightmapScaleOffset(RendererBase& renderer, const Vector4& value);
ObjectBase* MeshForEditingForScript(MeshHolderComponent& holder);

// --- Detail-level groups ---

// A detail level as scripts hand it over: its height, then an array of
// renderer wrappers (elements may be null).
struct DetailLevelScriptRecord {
  float heightFraction;
  ScriptArray* renderers;
};

struct DetailLevelScriptView {
  const DetailLevelScriptRecord* data;
  int32_t count;
};

void SetDetailLevelsForScript(DetailLevelGroup& group, const DetailLevelScriptRecord* levels, int32_t count);
float DetailLevelHeight(DetailLevelGroup& group, int32_t level);
std::vector<RendererBase*> DetailLevelRenderers(DetailLevelGroup& group, int32_t level);

}  // namespace orrery

namespace orrery {

// The most material slots a script may ask a renderer for.
inline constexpr int32_t kMaxScriptMaterialSlots = 1024;

Matrix4x4 RendererLocalToWorld(RendererBase& renderer);
Matrix4x4 RendererWorldToLocal(RendererBase& renderer);

// --- Display ---

int32_t DisplayWidthForScript();
int32_t DisplayHeightForScript();
bool DisplayFullScreenForScript();
void RequestDisplayFullScreenForScript(bool fullScreen);
void RequestDisplayResolutionForScript(int32_t width, int32_t height, bool fullScreen, int32_t refreshRate);

}  // namespace orrery

namespace orrery {

// --- Quality levels (kept by the application layer, reached through these
// services, which the application installs at start-up; without them a
// read gives 0 or nothing and a change does nothing) ---

struct GraphicsSettingsServices {
  int32_t (*getLevel)() = nullptr;
  int32_t (*getLevelCount)() = nullptr;
  std::vector<LabeledString> (*getLevelNames)() = nullptr;
  // Selects the level (an index inside the list) and applies it.
  void (*setLevel)(int32_t index, bool applyExpensiveChanges) = nullptr;
  int32_t (*getPerObjectLightLimit)() = nullptr;
  void (*setPerObjectLightLimit)(int32_t limit) = nullptr;
  // One value of the current level (a QualityValue), and its setter, which
  // keeps the value in the level's range and applies what follows from it.
  // Counts, modes and flags cross as integers, end to end, so that every
  // int a script gives reaches the level unchanged; only the distances and
  // biases the level keeps as floats cross as numbers.
  int32_t (*getQualityInteger)(int32_t which) = nullptr;
  void (*setQualityInteger)(int32_t which, int32_t value) = nullptr;
  float (*getQualityNumber)(int32_t which) = nullptr;
  void (*setQualityNumber)(int32_t which, float value) = nullptr;
  // The colour space the project asks for and the one in effect (1 linear).
  int32_t (*configuredColorSpace)() = nullptr;
  int32_t (*activeColorSpace)() = nullptr;
  // The mouse cursor made from a texture (null: the default cursor).
  void (*setCursorImage)(ObjectBase* texture, float hotSpotX, float hotSpotY, int32_t mode) = nullptr;
};

void SetGraphicsSettingsServices(const GraphicsSettingsServices& services);
const GraphicsSettingsServices& GetGraphicsSettingsServices();

inline constexpr const char* kQualityLevelClampedText =
    "QualityLevels: there is no quality level %d; level %d is used.";

int32_t CurrentQualityLevel();
int32_t QualityLevelCount();
std::vector<LabeledString> QualityLevelNames();
// An index outside the list is reported once and clamped to it.
void SelectQualityLevel(int32_t index, bool applyExpensiveChanges);
int32_t PerObjectLightLimit();
void SetPerObjectLightLimit(int32_t limit);

}  // namespace orrery
