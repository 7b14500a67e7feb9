/*
 * Carries out the scripts' drawing calls on the render device. Immediate primitives are recorded
 * between BeginDrawing and EndDrawing, with colour, texture coordinates and vertices sent to the
 * device as they come. Matrix calls change the device's projection, view or world matrix, and the
 * push and pop pair saves and restores them. Meshes go either straight to the device with the
 * currently selected pass or into the render queues as a one-frame node. Nearly every function
 * fetches the device anew and does nothing, or returns a neutral value, when there is none.
 */
#include "bindings/DrawingHelpers.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/MeshAsset.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/IndexHelpers.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/ScriptExceptions.h"
#include "bindings/MaterialsHelpers.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/MaterialBlit.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

void ReportDrawingMisuse(const char* text) { ReportError(text, 0, __FILE__, __LINE__, kReportError); }

// The near and far planes of the orthographic projection scripts load.
constexpr float kOrthoNear = -1.0f;
constexpr float kOrthoFar = 100.0f;

}  // namespace

// The device's unit count is capped at kScriptTextureUnits, and a count of zero or less falls back
// to that cap: 16 units give 8, 4 give 4, and 0 gives 8.
int32_t ScriptTextureUnitCount() {
  const int32_t units = GetGraphicsCapabilities().maxTextureUnits;
  return units > 0 ? std::min(units, kScriptTextureUnits) : kScriptTextureUnits;
}

void AddDrawingVertex(float x, float y, float z) {
  if (RenderDevice* device = GetRenderDevice()) device->AddRecordedVertex(x, y, z);
}

void SetDrawingColor(const ColorRGBA& color) {
  if (RenderDevice* device = GetRenderDevice()) device->SetRecordedColor(color.r, color.g, color.b, color.a);
}

// Sets the same coordinate on all units, whereas SetDrawingUnitTexCoord names one. The unit number
// is not checked in either place; ScriptTextureUnitCount gives the limit.
void SetDrawingTexCoord(float s, float t, float r) {
  if (RenderDevice* device = GetRenderDevice()) device->SetRecordedTexCoordAllUnits(s, t, r);
}

void SetDrawingUnitTexCoord(int32_t unit, float s, float t, float r) {
  if (RenderDevice* device = GetRenderDevice()) device->SetRecordedTexCoord(unit, s, t, r);
}

// The mode is checked before the device is fetched, so a wrong mode raises the exception even when
// there is no device to draw with.
void BeginDrawing(int32_t mode) {
  PrimitiveTopology topology;
  switch (mode) {
    case 1: topology = kTopologyTriangles; break;
    case 4: topology = kTopologyLines; break;
    case 5: topology = kTopologyTriangleStrip; break;
    case 7: topology = kTopologyQuads; break;
    default:
      RaiseEngineScriptException(kDrawingModeText, mode);
      // Leaving here matters because topology has no value on this path and must not reach the
      // device.
      return;
  }
  if (RenderDevice* device = GetRenderDevice()) device->BeginRecordedPrimitives(topology);
}

void EndDrawing() {
  if (RenderDevice* device = GetRenderDevice()) device->EndRecordedPrimitives();
}

// The near plane at -1 puts depth 0 inside the volume rather than on its edge, so flat drawing at
// z = 0 is not cut by that plane.
void LoadOrthographicForScript() {
  if (RenderDevice* device = GetRenderDevice()) LoadUnitOrthoMatrix(*device, kOrthoNear, kOrthoFar);
}

// Needs a current camera as well as a device; if either is missing, the matrices stay as they
// were.
void LoadCameraPixelMatrixForScript() {
  RenderDevice* device = GetRenderDevice();
  CameraComponent* camera = GetCameraRegistry().GetCurrentCamera();
  if (device == nullptr || camera == nullptr) return;
  SetPixelProjection(camera->GetPixelViewportRect(true), *device, true, true);
}

void LoadPixelMatrixForScript(float left, float right, float bottom, float top) {
  if (RenderDevice* device = GetRenderDevice()) {
    // The edges become a corner plus a size, and the size may be negative. Left 0, right 800,
    // bottom 600 and top 0 give Rect(0, 600, 800, -600), which keeps the caller's upside-down
    // order instead of sorting the edges.
    SetPixelProjection(Rect(left, bottom, right - left, top - bottom), *device, true, true);
  }
}

void SetViewportForScript(const Rect& rect) {
  if (RenderDevice* device = GetRenderDevice()) SetViewportFromRect(*device, rect);
}

void LoadProjectionForScript(const Matrix4x4& matrix) {
  if (RenderDevice* device = GetRenderDevice()) device->SetProjectionMatrix(matrix.m);
}

// Resets only the view matrix; a projection loaded earlier stays in force.
void LoadIdentityForScript() {
  if (RenderDevice* device = GetRenderDevice()) {
    Matrix4x4 identity;
    identity.SetIdentity();
    device->SetViewMatrix(identity.m);
  }
}

// Reads the combined world and view matrix back from the device. The identity set first is what
// the caller receives when there is no device.
Matrix4x4 ModelViewForScript() {
  Matrix4x4 out;
  out.SetIdentity();
  if (RenderDevice* device = GetRenderDevice()) device->GetWorldViewMatrix(out.m);
  return out;
}

void SetModelViewForScript(const Matrix4x4& matrix) {
  if (RenderDevice* device = GetRenderDevice()) device->SetViewMatrix(matrix.m);
}

// The matrix goes in as the device's world matrix and no product is formed here. The view matrix
// from SetModelViewForScript is a separate setting, and ModelViewForScript reads the two combined.
void MultiplyMatrixForScript(const Matrix4x4& matrix) {
  if (RenderDevice* device = GetRenderDevice()) device->SetWorldMatrix(matrix.m);
}

void PushMatricesForScript() {
  if (GetRenderDevice() != nullptr) PushDeviceMatrices();
}

void PopMatricesForScript() {
  if (GetRenderDevice() != nullptr) PopDeviceMatrices();
}

void ResetDeviceMatricesForScript() {
  if (GetRenderDevice() != nullptr) ReapplyDeviceMatrices();
}

// Counts the view matrix stack without asking for a device, so a caller can compare the depth
// before and after a script's pushes and pops to find unbalanced ones.
int32_t MatrixStackDepthForScript() { return GetViewMatrixStack().Count(); }

// Works on a copy, so the caller's matrix is untouched, and without a device that copy comes back
// unconverted.
Matrix4x4 DeviceProjectionForScript(const Matrix4x4& matrix, bool renderIntoTexture) {
  Matrix4x4 out = matrix;
  if (RenderDevice* device = GetRenderDevice()) {
    // Either reason alone turns the y axis over; when both hold it is still flipped once, not
    // twice.
    const bool flip = device->GetFlipProjectionY() || renderIntoTexture;
    ConvertProjectionForDevice(out.m, device->UsesOpenGLClipSpace(), flip);
  }
  return out;
}

bool SrgbWriteForScript() {
  RenderDevice* device = GetRenderDevice();
  return device != nullptr && device->GetFramebufferSrgbConversion();
}

void SetSrgbWriteForScript(bool on) {
  if (RenderDevice* device = GetRenderDevice()) device->SetFramebufferSrgbConversion(on);
}

void SetReverseWindingForScript(bool reverse) {
  if (RenderDevice* device = GetRenderDevice()) device->SetReverseWinding(reverse);
}

void ClearTargetForScript(bool clearDepth, bool clearColor, const ColorRGBA& color) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // Stencil has no switch of its own and is cleared together with depth. Depth alone gives
  // kClearDepth | kClearStencil, colour alone gives kClearColor, and neither gives 0. Depth is
  // cleared to 1 and stencil to 0.
  const int32_t flags = (clearColor ? kClearColor : 0) | (clearDepth ? kClearDepth | kClearStencil : 0);
  const float rgba[4] = {color.r, color.g, color.b, color.a};
  device->Clear(flags, rgba, 1.0f, 0);
}

void DrawMeshNowForScript(MeshAsset& mesh, const Matrix4x4& matrix, int32_t subMesh, bool fullMatrix) {
  // The selected pass supplies the vertex layout the mesh is drawn with, so a script has to select
  // a material's pass first. Without one the call is reported and nothing is drawn.
  const VertexBatchLayout* pass = CurrentScriptPass();
  if (pass == nullptr) {
    ReportDrawingMisuse(kDrawMeshWithoutPassText);
    return;
  }
  DrawMeshNow(mesh, *pass, matrix, subMesh, fullMatrix);
}

void DrawMeshForScript(MeshAsset* mesh, const Matrix4x4& matrix, MaterialAsset* material, int32_t layer,
                       CameraComponent* camera, int32_t subMesh, SharedPropertyValueBlock* values, bool castShadows,
                       bool receiveShadows) {
  auto* node = new TransientRenderNode(matrix, mesh, material, layer, castShadows, receiveShadows, subMesh);
  if (node == nullptr) return;  // the pool could not grow (reported there)
  // The values have to be attached before the submit below, because the node is not touched here
  // afterwards. An empty block is left out, so the node is submitted as if none had been given.
  if (values != nullptr && values->block.GetEntryCount() != 0) node->SetPropertyBlock(&values->block);
  SubmitRenderNode(node, camera);
}

void DrawProceduralForScript(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  if (GetRenderDevice() != nullptr) DrawProcedural(topology, vertexCount, instanceCount);
}

void BlitForScript(TextureBase* source, RenderTargetTexture* destination, MaterialAsset* material, int32_t pass) {
  // The image effects' blit: it binds the effect's depth inside an effect,
  // turns upside-down sources the right way and reports a pass the material
  // lacks.
  if (material == nullptr) {
    BlitCopy(source, destination);
    return;
  }
  // Every negative pass is folded to -1, so -3 and -1 reach BlitMaterial alike, while 2 goes
  // through unchanged.
  BlitMaterial(source, destination, material, pass < 0 ? -1 : pass, true);
}

void SetRenderTargetForScript(RenderTargetTexture* target) { RenderTargetTexture::SetActive(target, 0, 0, 0); }

void ClearRandomWriteTargetsForScript() {
  if (RenderDevice* device = GetRenderDevice()) device->ClearShaderWriteBindings();
}

void SetComputeOptionForScript(int32_t value) {
  if (RenderDevice* device = GetRenderDevice()) device->SetComputeOption(value);
}

// The planes are worked out into a full local array first, so a short script array cannot be
// overrun. An array of 4 receives the first 4 planes, and a longer one keeps its elements past
// kFrustumPlaneCount as they were.
void CalculateFrustumPlanesForScript(const Matrix4x4& matrix, ScriptArraySpan<Plane> planes) {
  Plane out[kFrustumPlaneCount];
  ExtractFrustumPlanes(matrix, out);
  std::copy(out, out + std::min<int32_t>(planes.count, kFrustumPlaneCount), planes.data);
}

// Tests against as many planes as the script passes, not only a full frustum's set.
bool PlanesTouchBoundsForScript(ScriptArrayView<Plane> planes, const CenterExtentBox& bounds) {
  return CenterExtentBoxIntersectsPlanes(bounds, planes.data, planes.count);
}

}  // namespace orrery
