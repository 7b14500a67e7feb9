// Geometry drawn at once, outside the render queues: a mesh's sub-meshes
// with a transform (renderers and scripts), procedural draws without vertex
// data, and the three matrix stacks behind the scripts' push and pop of the
// device matrices. Everything drives the global RenderDevice directly.
#pragma once

#include <cstdint>

#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class GpuVertexBuffer;
class MeshAsset;
struct VertexBatchLayout;

// The mesh's buffer for the channels the draw context's source mask names;
// draws the sub-mesh when there is one.
void DrawMeshSubset(const VertexBatchLayout& context, MeshAsset& mesh, int32_t subMesh);
// Index clamped to the last sub-mesh (unsigned, so -1 means the last; a mesh
// without sub-meshes draws nothing); the buffer draws that sub-mesh's range.
void DrawMeshSubsetWithBuffer(GpuVertexBuffer* buffer, const MeshAsset& mesh, const VertexBatchLayout& context,
                              int32_t subMesh);
// Draws one sub-mesh (or all of them in order for -1) with a world matrix,
// in the current camera's view when a camera is current; the device's world
// and view matrices are restored afterwards. The context is the applied
// pass's: its slots carry the vertex inputs of the pass's programs, which a
// context made from the channel mask alone leaves unbound (a program pass
// then draws nothing).
void DrawMeshNow(MeshAsset& mesh, const VertexBatchLayout& context, const Matrix4x4& transform, int32_t subMesh,
                 bool fullMatrix);
// The same with a context of the channels alone (the fixed-function
// inputs).
void DrawMeshNow(MeshAsset& mesh, uint32_t channelMask, const Matrix4x4& transform, int32_t subMesh,
                 bool fullMatrix);
void DrawMeshNowTRS(uint32_t channelMask, MeshAsset& mesh, const Vector3& position, const Quaternion& rotation,
                    int32_t subMesh);
void DrawMeshNowMatrix(uint32_t channelMask, MeshAsset& mesh, const Matrix4x4& matrix, int32_t subMesh);

// Draws vertices the program generates; several instances need instancing.
void DrawProcedural(int32_t topology, int32_t vertexCount, int32_t instanceCount);
// The counts come from a device buffer (null: refused); needs instancing and
// indirect draws.
void DrawProceduralIndirect(int32_t topology, const StructuredBufferHandle* argumentBuffer, int32_t byteOffset);

// Sixteen slots; push stores into slot count - 1 and counts up, so at most
// fifteen matrices can be saved and the top after a pop is the matrix the
// matching push saved.
class MatrixStack {
 public:
  static constexpr int32_t kSlotCount = 16;

  MatrixStack() { Reset(); }
  // Count 1, slot 0 the identity.
  void Reset();
  // False (reported) when full.
  bool Push(const Matrix4x4& matrix);
  // False (reported) when nothing was pushed.
  bool Pop();
  const Matrix4x4& Top() const { return slots_[count_ - 1]; }
  int32_t Count() const { return count_; }

 private:
  Matrix4x4 slots_[kSlotCount];
  int32_t count_ = 1;
};

// The view, world and projection stacks of the scripts.
MatrixStack& GetViewMatrixStack();
MatrixStack& GetWorldMatrixStack();
MatrixStack& GetProjectionMatrixStack();
// Saves the device's three matrices on the stacks.
void PushDeviceMatrices();
// Pops all three stacks and sets the device's matrices from their tops.
void PopDeviceMatrices();
// Saves the matrices, lets the device forget its cached state, and restores
// them.
void ReapplyDeviceMatrices();

}  // namespace orrery
