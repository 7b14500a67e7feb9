/*
 * Turns vertex buffer calls into commands for the render thread, or passes them straight to the
 * real buffer when the device is not queuing. Commands name a QueuedVertexBuffer by its
 * BufferProxy, whose address is fixed from construction on, so they can refer to a real buffer
 * that does not exist yet. A command is its code, then its record, then the data blocks, and it
 * must be read back in that order. The dynamic buffer has an order of calls too: GetChunk, then
 * ReleaseChunk, then DrawChunk as often as wanted.
 */
#include "gfx/gl/queue/QueuedVertexBuffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/VertexBatchLayout.h"

namespace orrery {

QueuedVertexBuffer::QueuedVertexBuffer(QueuedRenderDevice* device) : device_(device) {
  // The proxy is made on the calling thread even when the real buffer is not. If it cannot be had,
  // the object stays usable but inert: the methods that need the proxy return early on null.
  cell_ = ORRERY_NEW(BufferProxy, kLabelDeviceObjects);
  if (cell_ == nullptr) return;
  if (device_->IsThreaded()) {
    if (device_->IsQueuing()) {
      // Made through the ring even during a recording: the buffer must exist
      // before anything uses it.
      QueuedRenderDevice::RingScope ring(*device_);
      CommandWriter& out = device_->GetWriter();
      out.Command(kCmdCreateVertexBuffer);
      out.Put(PointerRecord{cell_});
      out.Commit();
      return;
    }
  }
  // Reached without a render thread, and also with one while the device is not queuing. Only on
  // this path is realBuffer filled in by the time the constructor returns.
  cell_->realBuffer = device_->GetRealDevice()->CreateVertexBuffer();
}

QueuedVertexBuffer::~QueuedVertexBuffer() {
  if (cell_ == nullptr) return;
  if (Queuing()) {
    // Goes through the ring and not into a recording in progress, since recorded commands run
    // again at every replay and a deletion must happen once. The proxy is not freed here, because
    // commands queued earlier still carry its address.
    QueuedRenderDevice::RingScope ring(*device_);
    CommandWriter& out = device_->GetWriter();
    out.Command(kCmdDeleteVertexBuffer);
    out.Put(PointerRecord{cell_});
    return;
  }
  device_->GetRealDevice()->DeleteVertexBuffer(cell_->realBuffer);
  ORRERY_DELETE(cell_, kLabelDeviceObjects);
}

bool QueuedVertexBuffer::Queuing() const { return device_->IsQueuing(); }

void QueuedVertexBuffer::UpdateVertexData(const VertexBufferData& data) {
  // The size is noted on both paths, for GetRuntimeMemorySize, and new contents end the lost state
  // that OnDeviceReset may have set.
  vertexDataSize_ = static_cast<int32_t>(data.dataSize);
  lost_ = false;
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->UpdateVertexData(data);
    return;
  }
  CommandWriter& out = device_->GetWriter();
  // Null data is a valid call: no bytes follow the record, but the record still carries the size
  // asked for.
  const uint32_t bytes = data.data != nullptr ? data.dataSize : 0;
  // Tested before the command code is written, so a refused update leaves no half-written command
  // in the stream. The return also skips the client-side copy, which keeps its earlier contents.
  if (!out.BlockFits(bytes)) {
    device_->RefuseCall("UpdateVertexData", data.dataSize);
    return;
  }
  VertexDataRecord record = {};
  record.buffer = cell_;
  record.layout = data.layout;
  record.hasData = data.data != nullptr ? 1 : 0;
  record.dataSize = data.dataSize;
  record.vertexCount = data.vertexCount;
  out.Command(kCmdUpdateVertexData);
  out.Put(record);
  if (data.data != nullptr) out.AdaptiveBlock(data.data, bytes);
  out.Commit();
  // The client-side copy is what MapStream works on while queuing, so it is brought up to date
  // with the data just sent, unless the client said it needs no copy.
  if (noClientCopy_) {
    FreeData();
  } else {
    CopyMappableStreams(data);
  }
}

void QueuedVertexBuffer::UpdateIndexData(const IndexBufferData& data) {
  indexDataSize_ = data.indexCount > 0 ? data.indexCount * 2 : 0;
  lost_ = false;
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->UpdateIndexData(data);
    return;
  }
  CommandWriter& out = device_->GetWriter();
  const int64_t bytes = data.indices != nullptr ? static_cast<int64_t>(data.indexCount) * 2 : 0;
  // A negative count is refused here together with a block that does not fit, before any part of
  // the command is written.
  if (data.indexCount < 0 || !out.BlockFits(bytes)) {
    device_->RefuseCall("UpdateIndexData", data.indexCount);
    return;
  }
  out.Command(kCmdUpdateIndexData);
  out.Put(IndexDataRecord{cell_, data.indexCount, data.topologyMask,
                          static_cast<uint8_t>(data.indices != nullptr ? 1 : 0)});
  out.AdaptiveBlock(data.indices, static_cast<uint32_t>(bytes));
  out.Commit();
}

// No vertex or index data travels with this command. It draws what earlier update commands gave
// the real buffer, so it has to stay behind them in the stream.
void QueuedVertexBuffer::DrawIndexed(const VertexBatchLayout& layout, uint32_t firstIndexByteOffset,
                                     int32_t indexCount, PrimitiveTopology topology, int32_t firstVertex,
                                     int32_t vertexCount) {
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) {
      cell_->realBuffer->DrawIndexed(layout, firstIndexByteOffset, indexCount, topology, firstVertex, vertexCount);
    }
    return;
  }
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdDrawIndexed);
  out.Put(DrawIndexedRecord{cell_, layout, firstIndexByteOffset, indexCount, static_cast<int32_t>(topology),
                            firstVertex, vertexCount});
  out.Commit();
}

void QueuedVertexBuffer::DrawCustomIndexed(const VertexBatchLayout& layout, const uint16_t* indices,
                                           int32_t indexCount, PrimitiveTopology topology, uint32_t lowestVertex,
                                           uint32_t vertexEnd, int32_t vertexCountForStatistics) {
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) {
      cell_->realBuffer->DrawCustomIndexed(layout, indices, indexCount, topology, lowestVertex, vertexEnd,
                                           vertexCountForStatistics);
    }
    return;
  }
  // The byte size is twice the count, and the limit of 1073741823 indices keeps it at 2147483646,
  // within a signed 32-bit integer. The check covers the queued path only; the direct path above
  // hands the count on as it is.
  if (indexCount < 0 || indexCount > INT32_MAX / 2) {
    device_->RefuseCall("DrawCustomIndexed", indexCount);
    return;
  }
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdDrawCustomIndexed);
  out.Put(DrawCustomIndexedRecord{cell_, layout, indexCount, static_cast<int32_t>(topology), lowestVertex, vertexEnd,
                                  vertexCountForStatistics});
  out.ChunkedBlock(indices, static_cast<uint32_t>(indexCount) * 2u);
  out.Commit();
}

void QueuedVertexBuffer::RecreateAfterContextLoss() {
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->RecreateAfterContextLoss();
    return;
  }
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdRecreateVertexBuffer);
  out.Put(PointerRecord{cell_});
}

bool QueuedVertexBuffer::MapStream(VertexStreamMapping& mapping, int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount || cell_ == nullptr) return false;
  if (!Queuing()) {
    const bool mapped = cell_->realBuffer != nullptr && cell_->realBuffer->MapStream(mapping, stream);
    // The flag follows the real buffer's answer, so a failed mapping is not remembered as mapped.
    streamMapped_[stream] = mapped ? 1 : 0;
    return mapped;
  }
  return SystemMemoryVertexBuffer::MapStream(mapping, stream);
}

void QueuedVertexBuffer::UnmapStream(int32_t stream) {
  if (stream < 0 || stream >= kVertexStreamCount || cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->UnmapStream(stream);
    streamMapped_[stream] = 0;
    return;
  }
  // The flag is read and cleared in one go: a second unmap, or one without a mapping, sends
  // nothing.
  const bool wasMapped = streamMapped_[stream] != 0;
  streamMapped_[stream] = 0;
  if (!wasMapped) return;
  // The whole stream is sent, whatever part of it the client changed. Its size comes from the
  // current layout and vertex count.
  const uint32_t bytes = VertexStreamByteSize(layout_.streams[stream], vertexCount_);
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdUploadMappedStream);
  out.Put(StreamUploadRecord{cell_, stream, bytes});
  out.ChunkedBlock(GetStreamData(stream), bytes);
  out.Commit();
}

bool QueuedVertexBuffer::UsesDeviceBufferObject() const {
  // Asked of the real buffer only when it can be reached safely.
  if (!Queuing() && cell_ != nullptr && cell_->realBuffer != nullptr) return cell_->realBuffer->UsesDeviceBufferObject();
  return true;
}

bool QueuedVertexBuffer::IsLost() const {
  // Asks whether there is a render thread, not whether the device is queuing, so a threaded device
  // answers from lost_ at all times.
  if (!device_->IsThreaded() && cell_ != nullptr && cell_->realBuffer != nullptr) return cell_->realBuffer->IsLost();
  return lost_;
}

void QueuedVertexBuffer::SetStreamMode(int32_t stream, uint8_t mode) {
  // Setting the mode a stream already has costs no command. The base class call comes before the
  // proxy test, so the client side learns the mode even without a proxy.
  if (stream < 0 || stream >= kVertexStreamCount || streamMode_[stream] == mode) return;
  GpuVertexBuffer::SetStreamMode(stream, mode);
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->SetStreamMode(stream, mode);
    return;
  }
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdSetStreamMode);
  out.Put(StreamModeRecord{cell_, stream, mode});
}

void QueuedVertexBuffer::SetIndicesDynamic(bool dynamic) {
  if ((indicesDynamic_ != 0) == dynamic) return;
  GpuVertexBuffer::SetIndicesDynamic(dynamic);
  if (cell_ == nullptr) return;
  if (!Queuing()) {
    if (cell_->realBuffer != nullptr) cell_->realBuffer->SetIndicesDynamic(dynamic);
    return;
  }
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdSetIndicesDynamic);
  out.Put(IndicesDynamicRecord{cell_, dynamic ? 1 : 0});
}

int32_t QueuedVertexBuffer::GetRuntimeMemorySize() const {
  if (!device_->IsThreaded() && cell_ != nullptr && cell_->realBuffer != nullptr) {
    return cell_->realBuffer->GetRuntimeMemorySize();
  }
  return indexDataSize_ + vertexDataSize_ + static_cast<int32_t>(GetUsedSize());
}

// One dynamic stream is enough to mark the whole buffer lost. The mark stays until the next vertex
// or index update.
int32_t QueuedVertexBuffer::OnDeviceReset() {
  for (int32_t i = 0; i < kVertexStreamCount; ++i) {
    if (streamMode_[i] == kStreamDynamic) lost_ = true;
  }
  return 0;
}

QueuedDynamicVertexBuffer::~QueuedDynamicVertexBuffer() {
  // The staging arrays come from realloc, so free releases them; it accepts the null pointers of a
  // buffer that never staged a chunk.
  std::free(vertexStaging_);
  std::free(indexStaging_);
}

bool QueuedDynamicVertexBuffer::GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount,
                                         int32_t primitiveKind, void** outVertices, uint16_t** outIndices) {
  locked_ = 1;
  // Keeps the low six bits, so a mask of 71 becomes 7. The stride is worked out from the reduced
  // mask.
  channelMask_ = channelMask & 63u;
  primitiveKind_ = primitiveKind;
  stride_ = VertexDefaultStride(channelMask_);
  requestedVertices_ = std::max(vertexCount, 0);
  requestedIndices_ = IsIndexedDynamicKind(primitiveKind) ? std::max(indexCount, 0) : 0;
  // Computed in 64 bits so that the product cannot wrap before the limit test. With a stride of
  // 24, 100 vertices need 2400 bytes; a count of zero or less gets room for 8 vertices, 192 bytes.
  const uint64_t vertexBytes = static_cast<uint64_t>(vertexCount > 0 ? vertexCount : 8) * std::max(stride_, 1);
  // This limit also lets the size fit the 32-bit capacity, and the 32-bit product in ReleaseChunk.
  if (vertexBytes > (1u << 30)) return false;
  if (vertexBytes > vertexCapacity_) {
    // The result goes into a local first: when realloc fails the old array is still allocated, and
    // its pointer must not be lost. The array grows but is not shrunk, so later chunks of the same
    // size allocate nothing.
    void* grown = std::realloc(vertexStaging_, vertexBytes);
    if (grown == nullptr) return false;
    vertexStaging_ = static_cast<uint8_t*>(grown);
    vertexCapacity_ = static_cast<uint32_t>(vertexBytes);
  }
  if (requestedIndices_ > 0 && static_cast<uint64_t>(requestedIndices_) * 2u > indexCapacity_) {
    void* grown = std::realloc(indexStaging_, static_cast<size_t>(requestedIndices_) * 2u);
    if (grown == nullptr) return false;
    indexStaging_ = static_cast<uint16_t*>(grown);
    indexCapacity_ = static_cast<uint32_t>(requestedIndices_) * 2u;
  }
  if (outVertices != nullptr) *outVertices = vertexStaging_;
  if (outIndices != nullptr) *outIndices = requestedIndices_ > 0 ? indexStaging_ : nullptr;
  return true;
}

void QueuedDynamicVertexBuffer::ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) {
  locked_ = 0;
  // The counts are held to what GetChunk was asked for, so no bytes beyond the staged room are
  // sent. After a request for 100 vertices, 120 written counts as 100 and -1 as 0.
  vertexCount_ = std::clamp(verticesWritten, 0, requestedVertices_);
  indexCount_ = std::clamp(indicesWritten, 0, requestedIndices_);
  // A chunk of an indexed kind without indices counts as empty, even if it has vertices. Nothing
  // is sent for it, and DrawChunk then does nothing.
  hasData_ = vertexCount_ != 0 && (!IsIndexedDynamicKind(primitiveKind_) || indexCount_ != 0);
  if (!hasData_) return;
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdDynamicChunk);
  out.Put(DynamicChunkRecord{channelMask_, stride_, vertexCount_, indexCount_, primitiveKind_});
  out.ChunkedBlock(vertexStaging_, static_cast<uint32_t>(vertexCount_) * static_cast<uint32_t>(stride_));
  if (indexCount_ != 0) out.ChunkedBlock(indexStaging_, static_cast<uint32_t>(indexCount_) * 2u);
  out.Commit();
}

// The command carries only the layout, so it means the chunk last sent before it. Another chunk
// released in between would be drawn instead.
void QueuedDynamicVertexBuffer::DrawChunk(const VertexBatchLayout& layout) {
  if (!hasData_) return;
  CommandWriter& out = device_->GetWriter();
  out.Command(kCmdDrawDynamicChunk);
  out.Put(layout);
  out.Commit();
}

}  // namespace orrery
