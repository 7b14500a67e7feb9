// The render thread's side of the draw commands (QueuedDraws.cpp writes
// them).
#include "gfx/gl/queue/RenderCommandWorker.h"

#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/RenderDevice.h"

namespace orrery {

// Turns one queued draw command into one call on the real device. The id picks the case, the case
// reads its record from the reader in the layout the writer used, and the values go on unchanged
// apart from casts. Nothing is kept between calls, so device calls follow the order of the stream.
// An id not listed here reads nothing and does nothing.
void RenderCommandWorker::PerformDraws(uint32_t id, CommandReader& in_) {
  RenderDevice* real = real_;
  switch (id) {
    case kCmdAddRecordedVertex: {
      const Float3Record r = in_.Get<Float3Record>();
      real->AddRecordedVertex(r.x, r.y, r.z);
      // The vertex was copied into r and already handed on, so nothing here still needs the stream
      // bytes.
      in_.Release();
      break;
    }
    case kCmdSetRecordedNormal: {
      const Float3Record r = in_.Get<Float3Record>();
      real->SetRecordedNormal(r.x, r.y, r.z);
      break;
    }
    case kCmdSetRecordedColor: {
      const Float4Record r = in_.Get<Float4Record>();
      real->SetRecordedColor(r.x, r.y, r.z, r.w);
      break;
    }
    case kCmdSetRecordedTexCoordAllUnits: {
      const Float3Record r = in_.Get<Float3Record>();
      real->SetRecordedTexCoordAllUnits(r.x, r.y, r.z);
      break;
    }
    case kCmdSetRecordedTexCoord: {
      const TexCoordRecord r = in_.Get<TexCoordRecord>();
      real->SetRecordedTexCoord(r.unit, r.s, r.t, r.r);
      break;
    }
    case kCmdBeginRecordedPrimitives:
      // The topology travels as a plain int32_t, so writer and reader must agree on that width,
      // not on the enum's.
      real->BeginRecordedPrimitives(static_cast<PrimitiveTopology>(in_.Get<int32_t>()));
      break;
    case kCmdEndRecordedPrimitives:
      real->EndRecordedPrimitives();
      // This command has no payload, yet it releases the reader like the vertex case does.
      in_.Release();
      break;
    case kCmdDrawWithoutVertexDataIndirect: {
      const IndirectDrawRecord r = in_.Get<IndirectDrawRecord>();
      real->DrawWithoutVertexDataIndirect(r.topology, r.argumentsBuffer, r.byteOffset);
      break;
    }
    case kCmdDrawWithoutVertexData: {
      const DrawWithoutVertexDataRecord r = in_.Get<DrawWithoutVertexDataRecord>();
      real->DrawWithoutVertexData(r.topology, r.vertexCount, r.instanceCount);
      break;
    }
    case kCmdPrepareDraw: real->PrepareDraw(in_.Get<int32_t>() != 0); break;
    case kCmdReleaseMeshBuffers:
      // Pointers travel as const void*, so the const has to come off before the cast back to the
      // handle type.
      real->ReleaseMeshBuffers(static_cast<MeshBuffersHandle>(const_cast<void*>(in_.Get<PointerRecord>().pointer)));
      break;
    default: break;
  }
}

}  // namespace orrery
