// What the render fuzz target does with each stored object it reads: the
// work the player does with such an object once it is loaded.
#pragma once

#include "core/objects/ObjectBase.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"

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
    case MeshHolderComponent::kClassId:
      static_cast<MeshHolderComponent&>(object).PushMeshToComponents();
      break;
    default:
      break;
  }
}

}  // namespace orrery::fuzz
