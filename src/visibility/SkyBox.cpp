/*
 * Draws a camera's sky material as a cube of quads around it. InstallCameraSkyServices hands the
 * cameras two functions: one finds the material through the camera's entity, the other,
 * DrawSkyBox, draws it. DrawSkyBox follows the material down to an active sub-shader, sets its own
 * device matrices and lets the pass count choose between one face per pass and the whole cube per
 * pass. Both ways read the same vertex table.
 */
#include "visibility/SkyBox.h"

#include <cstring>

#include "core/math/Matrix4x4.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/runtime/ShaderObject.h"
#include "visibility/SkyMaterialBehaviour.h"

namespace orrery {

namespace {

// Position and first texture coordinates: the dynamic buffer's default
// format for these channels is 20 bytes a vertex.
constexpr uint32_t kSkyFaceChannels = (1u << 0) | (1u << 3);

// DrawSixFaces copies these straight into the vertex buffer, so the order must stay position, then
// texture coordinates, without padding.
struct SkyVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(SkyVertex) == 20, "the dynamic buffer's default format for position and texcoord0");

// The six faces of the unit box, in pass order (see SkyBox.h).
constexpr SkyVertex kSkyFaces[6][4] = {
    {{-1, -1, 1, 0, 0}, {1, -1, 1, 1, 0}, {1, 1, 1, 1, 1}, {-1, 1, 1, 0, 1}},          // front (+z)
    {{1, -1, -1, 0, 0}, {-1, -1, -1, 1, 0}, {-1, 1, -1, 1, 1}, {1, 1, -1, 0, 1}},      // back (-z)
    {{-1, -1, -1, 0, 0}, {-1, -1, 1, 1, 0}, {-1, 1, 1, 1, 1}, {-1, 1, -1, 0, 1}},      // left (-x)
    {{1, -1, 1, 0, 0}, {1, -1, -1, 1, 0}, {1, 1, -1, 1, 1}, {1, 1, 1, 0, 1}},          // right (+x)
    {{-1, 1, 1, 0, 0}, {1, 1, 1, 1, 0}, {1, 1, -1, 1, 1}, {-1, 1, -1, 0, 1}},          // up (+y)
    {{-1, -1, -1, 0, 0}, {1, -1, -1, 1, 0}, {1, -1, 1, 1, 1}, {-1, -1, 1, 0, 1}},      // down (-y)
};

// The camera's projection (a perspective one; an orthographic camera gets a
// square 90-degree one fitted to its aspect) with the far plane moved to
// infinity and the near plane to a fraction of the camera's.
Matrix4x4 SkyProjection(CameraComponent& camera) {
  Matrix4x4 projection = Matrix4x4::Identity();
  if (!camera.IsOrthographic()) {
    projection = camera.GetProjectionMatrix();
  } else {
    // An aspect of 2 gives m[0] = 0.5 beside the identity's m[5] = 1: 90 degrees high and twice as
    // wide. m[15] must drop from the identity's 1 to 0 so that w is the distance alone.
    const float aspect = camera.GetAspect();
    projection.m[0] = aspect > 0.0f ? 1.0f / aspect : 1.0f;
    projection.m[15] = 0.0f;
  }
  const float nearPlane = camera.GetNearClip() * kSkyNearFraction;
  // With w = d, the distance ahead of the camera, depth comes out as (d - 2n) / d: -1 at d = n,
  // nearing 1 as d grows. For a camera near distance of 0.3, n is 0.0003 and a face at 500 gets 1
  // - 0.0000012.
  projection.m[10] = -1.0f;
  projection.m[11] = -1.0f;
  projection.m[14] = -2.0f * nearPlane;
  return projection;
}

// The face index is also the pass index, so the caller must have found exactly six passes. A face
// that gets no chunk, or whose pass returns no layout, is left out while the others still draw.
void DrawSixFaces(RenderDevice& device, MaterialAsset& material, ShaderAsset* shader, int32_t subShader) {
  DynamicVertexBufferBase* buffer = device.GetDynamicVertexBuffer();
  if (buffer == nullptr) return;
  for (int32_t face = 0; face < 6; ++face) {
    void* memory = nullptr;
    if (!buffer->GetChunk(kSkyFaceChannels, 4, 0, kDynamicQuads, &memory, nullptr) || memory == nullptr) continue;
    std::memcpy(memory, kSkyFaces[face], sizeof(kSkyFaces[face]));
    buffer->ReleaseChunk(4, 0);
    const VertexBatchLayout* channels = material.ApplyPassWithShader(face, shader, subShader);
    if (channels != nullptr) buffer->DrawChunk(*channels);
  }
}

void DrawDirectionBox(RenderDevice& device, MaterialAsset& material, ShaderAsset* shader, int32_t subShader,
                      int32_t passCount) {
  for (int32_t pass = 0; pass < passCount; ++pass) {
    material.ApplyPassWithShader(pass, shader, subShader);
    device.BeginRecordedPrimitives(kTopologyQuads);
    for (const auto& face : kSkyFaces) {
      for (const SkyVertex& vertex : face) {
        // The corner itself is the direction, so the table's u and v go unused here.
        device.SetRecordedTexCoordAllUnits(vertex.x, vertex.y, vertex.z);
        device.AddRecordedVertex(vertex.x, vertex.y, vertex.z);
      }
    }
    device.EndRecordedPrimitives();
  }
}

}  // namespace

void DrawSkyBox(ObjectBase* object, CameraComponent& camera) {
  if (object == nullptr || !IsObjectOfClass(object, MaterialAsset::kClassId)) return;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  auto& material = *static_cast<MaterialAsset*>(object);
  ShaderAsset* shader = material.GetShader();
  ShaderObject* compiled = shader != nullptr ? shader->GetCompiled() : nullptr;
  const SubShader* active = compiled != nullptr ? compiled->GetActiveSubShader() : nullptr;
  if (active == nullptr) return;
  const int32_t subShader = compiled->activeSubShader;
  const int32_t passCount = active->GetPassCount();

  // Captured after the last early return, so the one path that changes the matrices also reaches
  // Restore.
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  // The table's corners lie at -1 and 1, so this is half an edge: a far distance of 1000 puts the
  // faces 500 away.
  const float scale = camera.GetFarClip() * kSkyBoxFarScale;
  Matrix4x4 world;
  world.SetScale(Vector3(scale, scale, scale));
  const Vector3 position = camera.GetPosition();
  world.m[12] = position.x;
  world.m[13] = position.y;
  world.m[14] = position.z;
  const Matrix4x4 projection = SkyProjection(camera);
  device->SetViewMatrix(camera.GetWorldToCameraMatrix().m);
  device->SetWorldMatrix(world.m);
  device->SetProjectionMatrix(projection.m);
  if (passCount == 6) {
    DrawSixFaces(*device, material, shader, subShader);
  } else {
    DrawDirectionBox(*device, material, shader, subShader, passCount);
  }
  saved.Restore(*device);
}

namespace {

ObjectBase* CameraSkyMaterial(CameraComponent& camera) { return FindCameraSkyMaterial(camera.GetEntity()); }

}  // namespace

void InstallCameraSkyServices() {
  // Starts from the current services, so entries other than these two keep their values.
  CameraServices cameras = GetCameraServices();
  cameras.getSkyMaterial = &CameraSkyMaterial;
  cameras.drawSkyMaterial = &DrawSkyBox;
  SetCameraServices(cameras);
}

}  // namespace orrery
