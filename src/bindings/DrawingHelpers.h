// What the drawing tables' rows call: primitives drawn vertex by vertex
// through the device, the device's matrices and the scripts' matrix stacks,
// meshes drawn at once with the pass the scripts selected or for one frame
// through the render queues, full-screen blits through a material, and the
// render target. Without a device every call does nothing.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "render/CullingGeometry.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class CameraComponent;
class MaterialAsset;
class MeshAsset;
class RenderTargetTexture;
class TextureBase;
struct SharedPropertyValueBlock;

inline constexpr const char* kDrawingModeText =
    "%d is no drawing mode (1 triangles, 4 lines, 5 triangle strip, 7 quads).";
inline constexpr const char* kDrawMeshWithoutPassText =
    "A mesh is drawn at once only after a material's pass was selected (MaterialAsset.SelectPass).";
inline constexpr const char* kBlitWithoutMaterialText = "A blit through a material needs a material.";
// The texture units a script may name.
inline constexpr int32_t kScriptTextureUnits = 8;
// What one procedural draw of a script may ask for: vertices per instance,
// instances, and vertices in all (each is work the device does per draw).
inline constexpr int32_t kMaxScriptProceduralVertices = 1 << 24;
inline constexpr int32_t kMaxScriptProceduralInstances = 1 << 16;
inline constexpr int64_t kMaxScriptProceduralTotal = int64_t{1} << 26;

int32_t ScriptTextureUnitCount();

void AddDrawingVertex(float x, float y, float z);
void SetDrawingColor(const ColorRGBA& color);
void SetDrawingTexCoord(float s, float t, float r);
void SetDrawingUnitTexCoord(int32_t unit, float s, float t, float r);
// Raises the engine exception for a mode outside the four.
void BeginDrawing(int32_t mode);
void EndDrawing();

void LoadOrthographicForScript();
void LoadCameraPixelMatrixForScript();
void LoadPixelMatrixForScript(float left, float right, float bottom, float top);
void SetViewportForScript(const Rect& rect);
void LoadProjectionForScript(const Matrix4x4& matrix);
void LoadIdentityForScript();
Matrix4x4 ModelViewForScript();
void SetModelViewForScript(const Matrix4x4& matrix);
void MultiplyMatrixForScript(const Matrix4x4& matrix);
void PushMatricesForScript();
void PopMatricesForScript();
void ResetDeviceMatricesForScript();
Matrix4x4 DeviceProjectionForScript(const Matrix4x4& matrix, bool renderIntoTexture);
bool SrgbWriteForScript();
void SetSrgbWriteForScript(bool on);
void SetReverseWindingForScript(bool reverse);
void ClearTargetForScript(bool clearDepth, bool clearColor, const ColorRGBA& color);
int32_t MatrixStackDepthForScript();

void DrawMeshNowForScript(MeshAsset& mesh, const Matrix4x4& matrix, int32_t subMesh, bool fullMatrix);
void DrawMeshForScript(MeshAsset* mesh, const Matrix4x4& matrix, MaterialAsset* material, int32_t layer,
                       CameraComponent* camera, int32_t subMesh, SharedPropertyValueBlock* values, bool castShadows,
                       bool receiveShadows);
void DrawProceduralForScript(int32_t topology, int32_t vertexCount, int32_t instanceCount);
void BlitForScript(TextureBase* source, RenderTargetTexture* destination, MaterialAsset* material, int32_t pass);
void SetRenderTargetForScript(RenderTargetTexture* target);
void ClearRandomWriteTargetsForScript();
void SetComputeOptionForScript(int32_t value);

void CalculateFrustumPlanesForScript(const Matrix4x4& matrix, ScriptArraySpan<Plane> planes);
bool PlanesTouchBoundsForScript(ScriptArrayView<Plane> planes, const CenterExtentBox& bounds);

}  // namespace orrery
