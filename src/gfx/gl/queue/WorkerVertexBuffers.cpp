// The render thread's side of the vertex-buffer commands
// (QueuedVertexBuffers.cpp writes them): each acts on the real buffer its
// proxy cell holds.
#include "gfx/gl/queue/RenderCommandWorker.h"

#include <cstdlib>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"

namespace orrery {

namespace {

constexpr const char* kStreamMapFailed = "The render thread could not map a vertex stream to upload into";

// Gives null both for a null cell and for a cell whose realBuffer is not set, so the cases below
// need one test before they touch the buffer.
GpuVertexBuffer* RealBufferOf(const BufferProxy* cell) { return cell != nullptr ? cell->realBuffer : nullptr; }

}  // namespace

// Handles one command: copies its record out of in_, then takes whatever data follows it. That
// data is read even when there is no buffer to act on, because the reader would otherwise stand
// inside it when the next command is read.
void RenderCommandWorker::PerformVertexBuffers(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdUpdateVertexData: {
      const VertexDataRecord r = in_.Get<VertexDataRecord>();
      VertexBufferData data = {};
      data.layout = r.layout;
      data.dataSize = r.dataSize;
      data.vertexCount = r.vertexCount;
      // Without data the update still passes the layout, size and vertex count with a null
      // pointer. The pointer comes from the reader or its staging block, so Release waits until
      // the update has used it.
      data.data = r.hasData != 0 ? in_.AdaptiveBlock(r.dataSize, staging_, stagingSize_) : nullptr;
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->UpdateVertexData(data);
      in_.Release();
      break;
    }
    case kCmdUpdateIndexData: {
      const IndexDataRecord r = in_.Get<IndexDataRecord>();
      // Indices are 16 bits wide, so 6 of them take 12 bytes. A missing array or a count of zero
      // or less gives 0, which also keeps a negative count from turning into a huge unsigned size.
      const uint32_t bytes = r.hasIndices != 0 && r.indexCount > 0 ? static_cast<uint32_t>(r.indexCount) * 2u : 0;
      const uint8_t* indices = in_.AdaptiveBlock(bytes, staging_, stagingSize_);
      IndexBufferData data = {};
      // The count is passed on even when the index pointer is null.
      data.indices = r.hasIndices != 0 ? reinterpret_cast<const uint16_t*>(indices) : nullptr;
      data.indexCount = r.indexCount;
      data.topologyMask = r.topologyMask;
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->UpdateIndexData(data);
      in_.Release();
      break;
    }
    case kCmdDrawIndexed: {
      const DrawIndexedRecord r = in_.Get<DrawIndexedRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) {
        buffer->DrawIndexed(r.layout, r.firstIndexByteOffset, r.indexCount, static_cast<PrimitiveTopology>(r.topology),
                            r.firstVertex, r.vertexCount);
      }
      in_.Release();
      break;
    }
    case kCmdDrawCustomIndexed: {
      const DrawCustomIndexedRecord r = in_.Get<DrawCustomIndexedRecord>();
      const uint32_t bytes = r.indexCount > 0 ? static_cast<uint32_t>(r.indexCount) * 2u : 0;
      // The staging block grows to the largest size asked for and is kept for later commands. The
      // result of realloc goes into a separate pointer because a failed call leaves the old block
      // allocated, and staging_ and stagingSize_ must go on describing it.
      if (bytes > stagingSize_) {
        void* grown = std::realloc(staging_, bytes);
        if (grown != nullptr) {
          staging_ = static_cast<uint8_t*>(grown);
          stagingSize_ = bytes;
        }
      }
      const bool haveRoom = bytes <= stagingSize_;
      // If the block could not grow, the indices are read with no destination and the draw below
      // is skipped.
      in_.ChunkedBlock(haveRoom ? staging_ : nullptr, bytes);
      GpuVertexBuffer* buffer = RealBufferOf(r.buffer);
      if (buffer != nullptr && haveRoom) {
        buffer->DrawCustomIndexed(r.layout, reinterpret_cast<const uint16_t*>(staging_), r.indexCount,
                                  static_cast<PrimitiveTopology>(r.topology), r.lowestVertex, r.vertexEnd,
                                  r.vertexCountForStatistics);
      }
      break;
    }
    case kCmdRecreateVertexBuffer:
      if (GpuVertexBuffer* buffer = RealBufferOf(static_cast<const BufferProxy*>(in_.Get<PointerRecord>().pointer))) {
        buffer->RecreateAfterContextLoss();
      }
      break;
    case kCmdUploadMappedStream: {
      const StreamUploadRecord r = in_.Get<StreamUploadRecord>();
      // r is a copy, so the record can be released before the stream is mapped and the bytes
      // behind it are taken.
      in_.Release();
      GpuVertexBuffer* buffer = RealBufferOf(r.buffer);
      VertexStreamMapping mapping = {};
      bool mapped = false;
      // mapped can become true only with a buffer present, which is why UnmapStream below needs no
      // null test.
      if (buffer != nullptr && real->IsDeviceValid()) {
        mapped = buffer->MapStream(mapping, r.stream);
        if (!mapped) ReportError(kStreamMapFailed, r.stream, __FILE__, __LINE__, kReportError);
      }
      // A mapping smaller than the bytes sent takes what fits.
      const uint32_t room = mapped ? mapping.stride * mapping.vertexCount : 0;
      // Bytes are written only if the whole upload fits. A stride of 12 and 100 vertices give a
      // room of 1200: 1200 bytes are copied, while 1201 are read with a null destination and none
      // reach the mapping.
      if (mapped && room >= r.byteCount) {
        in_.ChunkedBlock(mapping.data, r.byteCount);
      } else {
        in_.ChunkedBlock(nullptr, r.byteCount);
      }
      // A successful map is paired with an unmap even when nothing was written into it.
      if (mapped) buffer->UnmapStream(r.stream);
      break;
    }
    case kCmdSetStreamMode: {
      const StreamModeRecord r = in_.Get<StreamModeRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->SetStreamMode(r.stream, static_cast<uint8_t>(r.mode));
      break;
    }
    case kCmdSetIndicesDynamic: {
      const IndicesDynamicRecord r = in_.Get<IndicesDynamicRecord>();
      if (GpuVertexBuffer* buffer = RealBufferOf(r.buffer)) buffer->SetIndicesDynamic(r.dynamic != 0);
      break;
    }
    case kCmdCreateVertexBuffer: {
      auto* cell = static_cast<BufferProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      // The cell already exists when the command arrives; this fills in its real buffer. Commands
      // on the cell that run before this one do not find the buffer made here.
      if (cell != nullptr) cell->realBuffer = real->CreateVertexBuffer();
      break;
    }
    case kCmdDeleteVertexBuffer: {
      auto* cell = static_cast<BufferProxy*>(const_cast<void*>(in_.Get<PointerRecord>().pointer));
      if (cell != nullptr) {
        real->DeleteVertexBuffer(cell->realBuffer);
        // The cell itself is freed here, after its real buffer, so this has to be the last command
        // that names it.
        ORRERY_DELETE(cell, kLabelDeviceObjects);
      }
      break;
    }
    case kCmdDynamicChunk: {
      const DynamicChunkRecord r = in_.Get<DynamicChunkRecord>();
      DynamicVertexBufferBase* dynamic = real->GetDynamicVertexBuffer();
      void* vertices = nullptr;
      uint16_t* indices = nullptr;
      // With no indices the chunk is requested with a null index output, and the index block below
      // is not read either.
      const bool got = dynamic != nullptr &&
                       dynamic->GetChunk(r.channelMask, r.vertexCount, r.indexCount, r.primitiveKind, &vertices,
                                         r.indexCount != 0 ? &indices : nullptr);
      if (!got) {
        vertices = nullptr;
        indices = nullptr;
      }
      // The vertices were packed with the record's stride, so they fit the chunk only if it uses
      // the same one. For example, 4 vertices of 24 bytes are 96 bytes, but a chunk with stride 20
      // holds 80 for them.
      const bool strideMatches = got && dynamic->GetStride() == r.stride;
      in_.ChunkedBlock(strideMatches ? vertices : nullptr,
                       static_cast<uint32_t>(r.vertexCount) * static_cast<uint32_t>(r.stride));
      if (r.indexCount != 0) in_.ChunkedBlock(strideMatches ? indices : nullptr, static_cast<uint32_t>(r.indexCount) * 2u);
      // A chunk that was obtained must be released even when its stride did not match; zero counts
      // then close it with nothing in it.
      if (got) dynamic->ReleaseChunk(strideMatches ? r.vertexCount : 0, strideMatches ? r.indexCount : 0);
      in_.Release();
      break;
    }
    case kCmdDrawDynamicChunk: {
      // The command carries a layout and no vertices, so it relies on a kCmdDynamicChunk having
      // filled the dynamic buffer before it.
      const VertexBatchLayout layout = in_.Get<VertexBatchLayout>();
      if (DynamicVertexBufferBase* dynamic = real->GetDynamicVertexBuffer()) dynamic->DrawChunk(layout);
      in_.Release();
      break;
    }
    default: break;
  }
}

}  // namespace orrery
