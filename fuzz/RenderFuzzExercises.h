// What the render fuzz target does with each stored object it reads: the
// work the player does with such an object once it is loaded.
#pragma once

#include <cmath>
#include <vector>

#include "core/objects/ObjectBase.h"
#include "mesh/MeshRendererComponent.h"
#include "render/CullingGeometry.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/LightManager.h"
#include "texture/LightmapSetManager.h"
#include "core/objects/ManagerTable.h"
#include "visibility/DetailLevelGroup.h"
#include "visibility/LevelVisibilityBinding.h"
#include "visibility/LevelVisibilityManager.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/SkyMaterialBehaviour.h"
#include "shader/assets/MaterialAsset.h"
#include "visibility/TextureProjector.h"

namespace orrery::fuzz {

inline void ExerciseCamera(CameraComponent& camera) {
  camera.GetWorldToClipMatrix();
  Plane planes[6];
  ExtractFrustumPlanes(camera.GetWorldToClipMatrix(), planes);
  camera.GetRenderPath();
  camera.GetPixelViewportRect(true);
  camera.UseAutomaticAspect();
  camera.WorldToScreen(Vector3(1, 2, 3));
  camera.ScreenToWorld(Vector3(10, 20, 5));
  camera.RayThroughScreen(Vector3(5, 5, 0));
  camera.ViewportToCameraSpace(Vector3(0.5f, 0.5f, 3));
  camera.GetProjectionNear();
  camera.GetProjectionFar();
  CullingParameters params;
  BuildCullingParameters(camera, params, false);
  camera.Cull(camera, true, false);
}

inline void ExerciseLight(LightComponent& light) {
  light.UpdateDerived();
  FixedLightDesc desc{};
  light.FillDeviceDesc(desc);
  Matrix4x4 cookie = Matrix4x4::Identity();
  light.GetCookieMatrix(light.GetWorldToLight(), cookie);
  light.GetMainLightScore();
  light.HasEffect();
  // Culled and selected as the only light of a camera's view.
  LightManager* manager = GetLightManager();
  if (manager == nullptr) return;
  manager->AddLight(light);
  LightCullContext context;
  context.viewDirection = Vector3(0, 0, 1);
  context.farDistance = 100.0f;
  context.shadowDistance = 50.0f;
  Matrix4x4 projection;
  projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
  context.worldToClip = projection;
  ExtractFrustumPlanes(projection, context.cullPlanes);
  ExtractFrustumPlanes(projection, context.shadowPlanes);
  ResetLightCulling(*manager);
  StartLightCulling(*manager, context, false);
  VisibleNodeRecord object;
  object.worldMatrix = Matrix4x4::Identity();
  object.worldBounds = CenterExtentBox(Vector3(0, 0, 5), Vector3(1, 1, 1));
  object.localBounds = CenterExtentBox(Vector3(), Vector3(1, 1, 1));
  LightSetBuffer buffer{44};
  GrowableArray<LightCandidate> scratch{44};
  ForwardLightOptions options;
  options.maxPixelLights = 1;
  BuildForwardLightSet(*manager, object, options, buffer, scratch);
  ResetLightCulling(*manager);
  manager->RemoveLight(light);
}

inline void ExerciseGroup(DetailLevelGroup& group) {
  DetailLevelGroupManager* manager = GetDetailLevelGroupManager();
  if (manager == nullptr) return;
  manager->Register(group, Vector3(1, 2, 3), group.GetSize());
  CullingParameters params;
  params.lodFieldOfView = 60.0f;
  manager->ComputeMasks(params);
  params.orthographic = 1;
  params.lodOrthographicSize = 3.0f;
  manager->ComputeMasks(params);
  manager->GetFade(group.GetGroupIndex(), 3);
  group.ForceLevel(1);
  manager->Unregister(group);
}

// What the level load and the render loop do with a level's environment:
// after its read every value is in range, and its fog goes to the passes.
inline void ExerciseEnvironment(LevelRenderEnvironment& environment) {
  if (!environment.ValidateSettings(false)) __builtin_trap();
  environment.ApplyFog();
  environment.GetFogFactor(10.0f);
  environment.GetSkyboxMaterial();
  environment.GetGlobalTexture();
  environment.AfterLoad(1);
}

// What the level load and the render loop do with a level's lightmap
// sets: after the read the count and mode are in range; the cache is built
// (references resolved with their class) and read by every index the
// render loop can give; the sets are appended to themselves within the
// limit.
inline void ExerciseLightmapSets(LightmapSetManager& sets) {
  if (!sets.ValidateSettings(false)) __builtin_trap();
  if (sets.GetEntryCount() > kMaxLightmapSets) __builtin_trap();
  sets.AfterLoad(0);
  if (sets.GetTextureIdCacheCount() != sets.GetEntryCount()) __builtin_trap();
  for (int32_t index = 0; index < 256; ++index) sets.GetTextureIds(index);
  sets.GetLightProbes();
  sets.IsForwardPathOptionActive();
  std::vector<LightmapEntry> copy;
  for (int32_t i = 0; i < sets.GetEntryCount(); ++i) copy.push_back(sets.GetEntry(i));
  sets.AddLightmaps(copy.data(), static_cast<int32_t>(copy.size()));
  if (sets.GetEntryCount() > kMaxLightmapSets) __builtin_trap();
}

// After its check a projector's numbers are usable: finite matrices and
// planes; it culls an empty scene with its own frustum, as its pass does.
inline bool NoCallback(void*, SceneEntry&, const CenterExtentBox&) { return true; }
inline void ExerciseProjector(TextureProjector& projector) {
  ObjectBase* material = projector.GetMaterial();
  if (material != nullptr && material->GetClassId() != 21) __builtin_trap();
  const Matrix4x4 projection = projector.GetProjectionMatrix();
  for (float v : projection.m)
    if (!std::isfinite(v)) __builtin_trap();
  CullingParameters params;
  ExtractFrustumPlanes(projection, params.planes);
  params.planeCount = kFrustumPlaneCount;
  params.layerFilter = LayerMask(~projector.GetExcludedLayers().bits);
  GetRendererScene().CullAll(params, &NoCallback, nullptr, nullptr);
  projector.GetQueue();
  projector.RenderProjector();  // no current camera: nothing to draw for
}

// What a level load and the next camera do with a level's visibility
// manager: in its slot, it binds the (empty) scene to its data at the next
// camera, which culls once through the baked branch from a fixed place
// inside the rooms the seeds describe; taking it out of its slot unbinds
// the scene before the object goes.
inline void ExerciseVisibilityManager(LevelVisibilityManager& manager) {
  SetManagerByIndex(kManagerSlotLevelVisibility, &manager);
  manager.AfterLoad(0);
  RendererScene& scene = GetRendererScene();
  scene.BeginCamera();
  Matrix4x4 projection;
  projection.SetPerspective(60.0f, 1.0f, 0.3f, 100.0f);
  CullingParameters params;
  params.worldToClip = projection;
  params.cameraPosition = Vector3(0, 0, 0);
  ExtractFrustumPlanes(projection, params.planes);
  params.planeCount = kFrustumPlaneCount;
  params.occlusionCullingOn = 1;
  scene.CullAll(params, &NoCallback, nullptr, nullptr);
  scene.EndCamera();
  SetManagerByIndex(kManagerSlotLevelVisibility, nullptr);
  GetLevelVisibilityBinding().ForgetManager(&manager);
}

inline void ExerciseRenderObject(ObjectBase& object) {
  switch (object.GetClassId()) {
    case CameraComponent::kClassId:
      ExerciseCamera(static_cast<CameraComponent&>(object));
      break;
    case MeshRendererComponent::kClassId: {
      auto& renderer = static_cast<MeshRendererComponent&>(object);
      renderer.ResolveMesh();
      renderer.GetNode().GetWorldBounds();
      renderer.GetRenderMesh();
      for (int32_t slot = 0; slot < renderer.GetMaterialCount() && slot < 64; ++slot) renderer.GetNode().GetSubsetIndex(slot);
      renderer.RefreshSceneMembership();
      break;
    }
    case LightComponent::kClassId:
      ExerciseLight(static_cast<LightComponent&>(object));
      break;
    case DetailLevelGroup::kClassId:
      ExerciseGroup(static_cast<DetailLevelGroup&>(object));
      break;
    case MeshHolderComponent::kClassId:
      static_cast<MeshHolderComponent&>(object).PushMeshToComponents();
      break;
    case LevelRenderEnvironment::kClassId:
      ExerciseEnvironment(static_cast<LevelRenderEnvironment&>(object));
      break;
    case SkyMaterialBehaviour::kClassId: {
      // What a camera on its entity asks: the behaviour's material (a
      // reference of another class counts as none) or the level's.
      auto& sky = static_cast<SkyMaterialBehaviour&>(object);
      ObjectBase* material = sky.GetMaterial();
      if (material != nullptr && material->GetClassId() != 21) __builtin_trap();
      FindCameraSkyMaterial(sky.GetEntity());
      break;
    }
    case LightmapSetManager::kClassId:
      ExerciseLightmapSets(static_cast<LightmapSetManager&>(object));
      break;
    case TextureProjector::kClassId:
      ExerciseProjector(static_cast<TextureProjector&>(object));
      break;
    case LevelVisibilityManager::kClassId:
      ExerciseVisibilityManager(static_cast<LevelVisibilityManager&>(object));
      break;
    default:
      break;
  }
}

}  // namespace orrery::fuzz
