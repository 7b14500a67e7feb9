// The queued device's draws without a vertex buffer of the caller's:
// recorded primitives, draws without vertex data, draw preparation, and the
// vertex buffers it hands out (whose own commands QueuedVertexBuffers.cpp
// writes). WorkerDraws.cpp performs the commands.
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedVertexBuffers.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

// Turns draw calls into commands for the render thread, or hands them to the real device when
// nothing is queued. Recorded primitives are written call by call, each vertex and attribute as
// its own command, and ending them commits the batch. Questions about the texture coordinate
// arrays need an answer, so they run on the real device while the caller waits. Vertex buffers are
// client objects that belong to this device and must be deleted through it.
GpuVertexBuffer* QueuedRenderDevice::CreateVertexBuffer() {
  auto* buffer = ORRERY_NEW(QueuedVertexBuffer, kLabelDeviceObjects, this);
  if (buffer != nullptr) RegisterVertexBuffer(buffer);
  return buffer;
}

// The cast is unchecked, so the buffer must be one that CreateVertexBuffer returned. Null is
// ignored.
void QueuedRenderDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr) return;
  ORRERY_DELETE(static_cast<QueuedVertexBuffer*>(buffer), kLabelDeviceObjects);
}

// Prefers this device's own dynamic buffer; without one, the caller gets the real device's buffer
// directly.
DynamicVertexBufferBase* QueuedRenderDevice::GetDynamicVertexBuffer() {
  if (dynamicBuffer_ != nullptr) return dynamicBuffer_;
  return real_->GetDynamicVertexBuffer();
}

void QueuedRenderDevice::ReleaseMeshBuffers(MeshBuffersHandle meshBuffers) {
  if (!queuing_) return real_->ReleaseMeshBuffers(meshBuffers);
  out_.Command(kCmdReleaseMeshBuffers);
  out_.Put(PointerRecord{meshBuffers});
}

void QueuedRenderDevice::AddRecordedVertex(float x, float y, float z) {
  if (!queuing_) return real_->AddRecordedVertex(x, y, z);
  out_.Command(kCmdAddRecordedVertex);
  out_.Put(Float3Record{x, y, z});
}

void QueuedRenderDevice::SetRecordedNormal(float x, float y, float z) {
  if (!queuing_) return real_->SetRecordedNormal(x, y, z);
  out_.Command(kCmdSetRecordedNormal);
  out_.Put(Float3Record{x, y, z});
}

void QueuedRenderDevice::SetRecordedColor(float r, float g, float b, float a) {
  if (!queuing_) return real_->SetRecordedColor(r, g, b, a);
  out_.Command(kCmdSetRecordedColor);
  out_.Put(Float4Record{r, g, b, a});
}

void QueuedRenderDevice::SetRecordedTexCoordAllUnits(float s, float t, float r) {
  if (!queuing_) return real_->SetRecordedTexCoordAllUnits(s, t, r);
  out_.Command(kCmdSetRecordedTexCoordAllUnits);
  out_.Put(Float3Record{s, t, r});
}

void QueuedRenderDevice::SetRecordedTexCoord(int32_t unit, float s, float t, float r) {
  if (!queuing_) return real_->SetRecordedTexCoord(unit, s, t, r);
  out_.Command(kCmdSetRecordedTexCoord);
  out_.Put(TexCoordRecord{unit, s, t, r});
}

void QueuedRenderDevice::BeginRecordedPrimitives(PrimitiveTopology kind) {
  if (!queuing_) return real_->BeginRecordedPrimitives(kind);
  out_.Command(kCmdBeginRecordedPrimitives);
  out_.Put(static_cast<int32_t>(kind));
}

// The commit stands here and not in the per-vertex calls, so a batch of many small commands is
// committed once.
void QueuedRenderDevice::EndRecordedPrimitives() {
  if (!queuing_) return real_->EndRecordedPrimitives();
  out_.Command(kCmdEndRecordedPrimitives);
  out_.Commit();
}

void QueuedRenderDevice::PrepareDraw(bool recordedPrimitives) {
  if (!queuing_) return real_->PrepareDraw(recordedPrimitives);
  out_.Command(kCmdPrepareDraw);
  // The flag is written explicitly as a 32-bit 1 or 0, which keeps the size of the item
  // independent of bool.
  out_.Put<int32_t>(recordedPrimitives ? 1 : 0);
}

bool QueuedRenderDevice::UsesTexCoordArrays() {
  bool result = false;
  // Capturing the local by reference is sound because RunOnRenderThread returns only after the
  // function has run; the three queries below rely on the same.
  RunOnRenderThread([&result](RenderDevice* real) { result = real->UsesTexCoordArrays(); });
  return result;
}

bool QueuedRenderDevice::UsesTexCoordArray(int32_t unit) {
  bool result = false;
  RunOnRenderThread([&result, unit](RenderDevice* real) { result = real->UsesTexCoordArray(unit); });
  return result;
}

bool QueuedRenderDevice::UsesSecondTexCoordArrays() {
  bool result = false;
  RunOnRenderThread([&result](RenderDevice* real) { result = real->UsesSecondTexCoordArrays(); });
  return result;
}

bool QueuedRenderDevice::UsesSecondTexCoordArray(int32_t unit) {
  bool result = false;
  RunOnRenderThread([&result, unit](RenderDevice* real) { result = real->UsesSecondTexCoordArray(unit); });
  return result;
}

// The topology is passed on as a plain number without a check. Unlike EndRecordedPrimitives, this
// does not commit.
void QueuedRenderDevice::DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  if (!queuing_) return real_->DrawWithoutVertexData(topology, vertexCount, instanceCount);
  out_.Command(kCmdDrawWithoutVertexData);
  out_.Put(DrawWithoutVertexDataRecord{topology, vertexCount, instanceCount});
}

// Only the buffer's id and the byte offset enter the stream. The vertex and instance counts come
// from the buffer when the draw is performed, so commands that fill it must be written before this
// one.
void QueuedRenderDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle argumentsBuffer,
                                                       int32_t byteOffset) {
  if (!queuing_) return real_->DrawWithoutVertexDataIndirect(topology, argumentsBuffer, byteOffset);
  out_.Command(kCmdDrawWithoutVertexDataIndirect);
  out_.Put(IndirectDrawRecord{topology, argumentsBuffer, byteOffset});
}

}  // namespace orrery
