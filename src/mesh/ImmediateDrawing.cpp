/*
 * Issues draws straight to the global RenderDevice and keeps stacks of saved device matrices. The
 * mesh entry points end in one DrawMeshNow, which sets the view and world matrices, draws one
 * sub-mesh or each in turn, and puts both matrices back. The procedural draws use no mesh and
 * check the device's capabilities instead. The push and pop functions share three process-wide
 * stacks, so a push needs its matching pop before older matrices can be reached again.
 */
#include "mesh/ImmediateDrawing.h"

#include <cstring>

#include "core/log/Log.h"
#include "mesh/MeshAsset.h"
#include "render/camera/CurrentCameraView.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

namespace {

// The -1 must be caught here: further down, DrawMeshSubsetWithBuffer clamps it to the last
// sub-mesh instead of drawing them all.
void DrawAllOrOne(MeshAsset& mesh, const VertexBatchLayout& context, int32_t subMesh) {
  if (subMesh != -1) {
    DrawMeshSubset(context, mesh, subMesh);
    return;
  }
  for (uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i) DrawMeshSubset(context, mesh, static_cast<int32_t>(i));
}

}  // namespace

void DrawMeshSubset(const VertexBatchLayout& context, MeshAsset& mesh, int32_t subMesh) {
  // A mesh that yields no buffer for these channels is skipped without a report.
  if (GpuVertexBuffer* buffer = mesh.GetVertexBuffer(context.sourceMask)) {
    DrawMeshSubsetWithBuffer(buffer, mesh, context, subMesh);
  }
}

void DrawMeshSubsetWithBuffer(GpuVertexBuffer* buffer, const MeshAsset& mesh, const VertexBatchLayout& context,
                              int32_t subMesh) {
  const uint32_t count = mesh.GetSubMeshCount();
  if (buffer == nullptr || count == 0) return;
  // With three sub-meshes, -1 becomes 4294967295 and 7 stays 7, and both end as index 2. The zero
  // check above has to come first, as count - 1 would wrap around.
  uint32_t index = static_cast<uint32_t>(subMesh);
  if (index >= count) index = count - 1;
  const SubMeshRecord& record = mesh.GetSubMesh(index);
  buffer->DrawIndexed(context, record.firstByte, static_cast<int32_t>(record.indexCount),
                      static_cast<PrimitiveTopology>(record.topology), static_cast<int32_t>(record.firstVertex),
                      static_cast<int32_t>(record.vertexCount));
}

void DrawMeshNow(MeshAsset& mesh, uint32_t channelMask, const Matrix4x4& transform, int32_t subMesh,
                 bool fullMatrix) {
  VertexBatchLayout context;
  context.sourceMask = channelMask;
  DrawMeshNow(mesh, context, transform, subMesh, fullMatrix);
}

void DrawMeshNow(MeshAsset& mesh, const VertexBatchLayout& context, const Matrix4x4& transform, int32_t subMesh,
                 bool fullMatrix) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  float savedWorld[16];
  float savedView[16];
  // Both matrices are copied before the first setter runs, because these copies are what the end
  // of the function restores.
  std::memcpy(savedWorld, device->GetWorldMatrix(), sizeof(savedWorld));
  std::memcpy(savedView, device->GetViewMatrix(), sizeof(savedView));
  float cameraView[16];
  // As in the restore below, the view goes before the world matrix. Without a current camera the
  // view already on the device stays in use.
  if (GetCurrentCameraWorldToCamera(cameraView)) device->SetViewMatrix(cameraView);
  device->SetWorldMatrixAndType(transform.m, fullMatrix ? 1 : 0);
  DrawAllOrOne(mesh, context, subMesh);
  // Setting the view resets the world matrix, so the view goes first.
  device->SetViewMatrix(savedView);
  device->SetWorldMatrix(savedWorld);
}

void DrawMeshNowTRS(uint32_t channelMask, MeshAsset& mesh, const Vector3& position, const Quaternion& rotation,
                    int32_t subMesh) {
  Matrix4x4 matrix;
  // Built from a position and a rotation alone, the matrix carries no scale, so the draw passes
  // false for fullMatrix.
  matrix.SetTR(position, rotation);
  DrawMeshNow(mesh, channelMask, matrix, subMesh, false);
}

void DrawMeshNowMatrix(uint32_t channelMask, MeshAsset& mesh, const Matrix4x4& matrix, int32_t subMesh) {
  DrawMeshNow(mesh, channelMask, matrix, subMesh, true);
}

void DrawProcedural(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // A single instance passes even on a device without instancing.
  if (instanceCount > 1 && GetGraphicsCapabilities().hasInstancing == 0) {
    ORRERY_ERROR(kDrawProceduralInstancingText);
    return;
  }
  device->DrawWithoutVertexData(topology, vertexCount, instanceCount);
  // Multiplied in 64 bits: 100000 vertices times 50000 instances is 5000000000, which is counted
  // as INT32_MAX, while a negative product counts as 0.
  const int64_t drawn = static_cast<int64_t>(vertexCount) * instanceCount;
  const int32_t counted = drawn > INT32_MAX ? INT32_MAX : drawn < 0 ? 0 : static_cast<int32_t>(drawn);
  device->AddMergeStatistics(counted, counted, counted);
}

void DrawProceduralIndirect(int32_t topology, const StructuredBufferHandle* argumentBuffer, int32_t byteOffset) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (caps.hasInstancing == 0 || caps.hasIndirectDraw == 0) {
    ORRERY_ERROR(kDrawIndirectSupportText);
    return;
  }
  if (argumentBuffer == nullptr) {
    ORRERY_ERROR(kDrawIndirectNoBufferText);
    return;
  }
  // A pointer to a handle of 0 is refused separately from a null pointer, with its own message.
  if (*argumentBuffer == 0) {
    ORRERY_ERROR(kDrawIndirectNoHandleText);
    return;
  }
  device->DrawWithoutVertexDataIndirect(topology, *argumentBuffer, byteOffset);
  // The real counts lie in the argument buffer and are not read back here, so the statistics get 1
  // for each.
  device->AddMergeStatistics(1, 1, 1);
}

void MatrixStack::Reset() {
  for (Matrix4x4& slot : slots_) slot.SetIdentity();
  // The count never drops below 1, which keeps Top() inside the array.
  count_ = 1;
}

bool MatrixStack::Push(const Matrix4x4& matrix) {
  if (count_ >= kSlotCount) {
    ORRERY_ERROR(kMatrixStackFullText);
    return false;
  }
  // On a fresh stack a push writes slot 0 and raises the count to 2. Top() then reads slot 1, not
  // the pushed matrix, until a pop makes slot 0 the top again.
  slots_[count_ - 1] = matrix;
  ++count_;
  return true;
}

bool MatrixStack::Pop() {
  if (count_ < 2) {
    ORRERY_ERROR(kMatrixStackEmptyText);
    return false;
  }
  --count_;
  return true;
}

MatrixStack& GetViewMatrixStack() {
  static MatrixStack stack;
  return stack;
}

MatrixStack& GetWorldMatrixStack() {
  static MatrixStack stack;
  return stack;
}

MatrixStack& GetProjectionMatrixStack() {
  static MatrixStack stack;
  return stack;
}

namespace {

// Copies the floats, so a stack entry does not change when the device's matrix does.
Matrix4x4 MatrixOf(const float* values) {
  Matrix4x4 matrix;
  std::memcpy(matrix.m, values, sizeof(matrix.m));
  return matrix;
}

}  // namespace

void PushDeviceMatrices() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  GetViewMatrixStack().Push(MatrixOf(device->GetViewMatrix()));
  GetWorldMatrixStack().Push(MatrixOf(device->GetWorldMatrix()));
  GetProjectionMatrixStack().Push(MatrixOf(device->GetProjectionMatrix()));
}

void PopDeviceMatrices() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  GetViewMatrixStack().Pop();
  GetWorldMatrixStack().Pop();
  GetProjectionMatrixStack().Pop();
  // Setting the view resets the world matrix, so the view goes first.
  device->SetViewMatrix(GetViewMatrixStack().Top().m);
  device->SetWorldMatrix(GetWorldMatrixStack().Top().m);
  device->SetProjectionMatrix(GetProjectionMatrixStack().Top().m);
}

void ReapplyDeviceMatrices() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // The stacks serve as temporary storage: the matrices are read before the cached state is
  // forgotten and set anew afterwards. With a free slot on each stack, the counts end as they
  // began.
  PushDeviceMatrices();
  device->ForgetCachedState();
  PopDeviceMatrices();
}

}  // namespace orrery
