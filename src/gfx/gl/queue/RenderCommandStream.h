// The byte format of the render command stream: the queued device writes
// every device call that must run where the graphics context lives as a
// command into a ring (or, while recording, a growable buffer), and the
// render command worker reads the same items in the same order and performs
// the call on the real device.
//
// Every item is placed whole at a 4-byte aligned position; an item that
// would pass the end of the ring goes to offset 0 of the next pass, and the
// reader, reading the same sizes, wraps at the same place. A command is one
// 4-byte item holding its number, followed by its argument items: words,
// records (fixed structures copied whole), arrays (one item of count x
// element bytes) and data blocks (inline or chunked, below). Records that
// carry pointers are laid out for this process's pointer width.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/threads/RingBuffer.h"

namespace orrery {

// Command numbers. Operations of our device interface that have no number
// of their own in the common table use the numbers from 10148 up.
enum RenderCommandId : uint32_t {
  kCmdForgetCachedState = 10001,
  kCmdSetMaxQueuedFrames = 10003,
  kCmdClear = 10004,
  kCmdSetReverseWinding = 10005,
  kCmdSetFlipProjectionY = 10006,
  kCmdCreateBlendState = 10008,
  kCmdCreateDepthState = 10009,
  kCmdCreateStencilState = 10010,
  kCmdCreateRasterState = 10011,
  kCmdSetBlendState = 10012,
  kCmdSetDepthState = 10013,
  kCmdSetStencilState = 10014,
  kCmdSetRasterState = 10015,
  kCmdSetLineFillMode = 10016,
  kCmdSetWorldMatrix = 10017,
  kCmdSetViewMatrix = 10018,
  kCmdSetProjectionMatrix = 10019,
  kCmdSetNormalizationMode = 10021,
  kCmdSetLightingState = 10022,
  kCmdSetMaterial = 10023,
  kCmdSetColor = 10024,
  kCmdSetViewport = 10025,
  kCmdSetScissorRect = 10026,
  kCmdDisableScissor = 10027,
  kCmdCreateTextureCombiners = 10028,
  kCmdDestroyTextureCombiners = 10029,
  kCmdApplyResolvedTextureCombiners = 10030,
  kCmdSetTexture = 10031,
  kCmdApplySamplerSettings = 10032,
  kCmdSetTexCoordTransform = 10033,
  kCmdSetPropertyOverrides = 10034,
  kCmdCreateGpuProgram = 10035,
  kCmdSetResolvedGpuPrograms = 10036,
  kCmdPrepareGpuProgramLayout = 10037,
  kCmdReleaseProgramConstantBlock = 10038,
  kCmdCreateProgramConstantBlock = 10039,
  kCmdTurnOffLightsFrom = 10040,
  kCmdSetLight = 10041,
  kCmdSetAmbientLight = 10042,
  kCmdConfigureFog = 10043,
  kCmdTurnOffFog = 10044,
  kCmdCreateColorTargetSurface = 10055,
  kCmdCreateDepthTargetSurface = 10056,
  kCmdDestroyTargetSurface = 10057,
  kCmdDiscardTargetSurface = 10058,
  kCmdBindTargetSurfaces = 10060,
  kCmdResolveTargetSurface = 10061,
  kCmdSetTargetSurfaceFlags = 10062,
  kCmdLoadTexture2DData = 10063,
  kCmdUpdateTexture2DRegion = 10064,
  kCmdLoadCubeTextureData = 10065,
  kCmdLoadVolumeTextureData = 10066,
  kCmdReleaseTexture = 10067,
  kCmdBeginFrame = 10068,
  kCmdEndFrame = 10069,
  kCmdPresentFrame = 10070,
  kCmdHandleDeviceLoss = 10071,
  kCmdFlushAndWait = 10072,
  kCmdFence = 10073,
  kCmdAddRecordedVertex = 10074,
  kCmdSetRecordedNormal = 10075,
  kCmdSetRecordedColor = 10076,
  kCmdSetRecordedTexCoordAllUnits = 10077,
  kCmdSetRecordedTexCoord = 10078,
  kCmdBeginRecordedPrimitives = 10079,
  kCmdEndRecordedPrimitives = 10080,
  kCmdCopyPixelsToImage = 10081,
  kCmdCopyPixelsToTextureImage = 10082,
  kCmdCopyFramebufferToTargetSurface = 10083,
  kCmdNotifyContextChanged = 10084,
  kCmdResetFrameStats = 10085,
  kCmdBeginFrameTiming = 10086,
  kCmdEndFrameTiming = 10087,
  kCmdSaveFrameStats = 10088,
  kCmdRestoreFrameStats = 10089,
  kCmdStatisticsSnapshot = 10090,
  kCmdSetFramebufferSrgbConversion = 10092,
  kCmdQuit = 10094,
  kCmdUpdateVertexData = 10095,
  kCmdUpdateIndexData = 10096,
  kCmdDrawIndexed = 10097,
  kCmdDrawCustomIndexed = 10098,
  kCmdRecreateVertexBuffer = 10099,
  kCmdUploadMappedStream = 10100,
  kCmdSetStreamMode = 10102,
  kCmdSetIndicesDynamic = 10103,
  kCmdCreateVertexBuffer = 10108,
  kCmdDeleteVertexBuffer = 10109,
  kCmdDynamicChunk = 10110,
  kCmdDrawDynamicChunk = 10111,
  kCmdPlayRecording = 10112,
  kCmdEndOfRecording = 10113,
  kCmdClaimForRenderThread = 10120,
  kCmdReturnFromRenderThread = 10121,
  kCmdSetComputeOption = 10130,
  kCmdSetStructuredBufferData = 10131,
  kCmdGetStructuredBufferData = 10132,
  kCmdCopyStructuredBufferCounter = 10133,
  kCmdBindShaderWriteTexture = 10134,
  kCmdBindShaderWriteBuffer = 10135,
  kCmdClearShaderWriteBindings = 10136,
  kCmdCreateComputeProgram = 10137,
  kCmdDestroyComputeProgram = 10138,
  kCmdCreateComputeConstantBuffers = 10139,
  kCmdDestroyComputeConstantBuffers = 10140,
  kCmdCreateStructuredBuffer = 10141,
  kCmdReleaseStructuredBuffer = 10142,
  kCmdUpdateComputeConstantBuffers = 10143,
  kCmdSetComputeResources = 10144,
  kCmdDispatchComputeProgram = 10145,
  kCmdDrawWithoutVertexData = 10146,
  kCmdDrawWithoutVertexDataIndirect = 10147,
  kCmdSetInverseUniformScale = 10148,
  kCmdResetCameraState = 10149,
  kCmdPrepareDraw = 10150,
  kCmdSetTargetSize = 10151,
  kCmdSetScreenSize = 10152,
  kCmdReleaseMeshBuffers = 10153,
  kCmdFreeTextureId = 10154,
  kCmdRunOnRenderThread = 10155,
  kCmdPluginRenderEvent = 10156,
  kCmdReleaseGpuProgram = 10157,
  kCmdLastKnown = 10157,
};

// The threaded ring of the queued device.
inline constexpr uint32_t kCommandRingSize = 8u * 1024u * 1024u;
// Chunks of chunked blocks.
inline constexpr uint32_t kCommandChunkSize = 4096;

constexpr uint32_t AlignCommandSize(uint64_t size) { return static_cast<uint32_t>((size + 3) & ~uint64_t{3}); }

// The chunk size of chunked blocks in a buffer: 4096 bytes, or a quarter of
// a threaded ring smaller than 16 KiB (so that a chunk always fits). Writer
// and reader derive it from the same ring.
inline uint32_t CommandChunkSizeFor(const RingBuffer& buffer) {
  if (buffer.GetMode() == kRingBufferThreaded && buffer.GetSize() / 4 < kCommandChunkSize) {
    const uint32_t quarter = (buffer.GetSize() / 4) & ~3u;
    return quarter < 4 ? 4 : quarter;
  }
  return kCommandChunkSize;
}

// The writing side over the current command buffer.
class CommandWriter {
 public:
  void SetBuffer(RingBuffer* buffer, bool recording) {
    buffer_ = buffer;
    recording_ = recording;
  }
  RingBuffer* GetBuffer() const { return buffer_; }
  bool IsRecording() const { return recording_; }

  // The largest single item the current buffer can ever hold: the ring's
  // size, or (recording) what a 32-bit size can say.
  uint64_t LargestItem() const;
  // True when an item (or an array of count x elementSize bytes) of that
  // size can be written; a negative count or size never can.
  bool ItemFits(int64_t size) const { return size >= 0 && static_cast<uint64_t>(size) <= LargestItem(); }
  bool ArrayFits(int64_t count, int64_t elementSize) const;
  // True when a data block of `size` bytes can be written (a chunked block
  // of any non-negative 32-bit size, an inline one when it fits).
  bool BlockFits(int64_t size) const;

  void Command(RenderCommandId id) { buffer_->WriteValue(static_cast<uint32_t>(id)); }
  template <typename T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "command items are copied as bytes");
    buffer_->Write(&value, sizeof(T));
  }
  void PutBytes(const void* data, uint32_t size) { buffer_->Write(data, size); }
  // One item of `size` bytes to fill in place.
  uint8_t* Reserve(uint32_t size) { return buffer_->WriteInPlace(size); }
  void Commit() { buffer_->PublishWrite(); }

  // Bulk bytes: chunked when larger than half the buffer and not recording,
  // otherwise one inline item between two commits.
  void AdaptiveBlock(const void* data, uint32_t size);
  // A word with the byte count, then chunks of at most 4096 bytes, each
  // followed by the marker word; committed after every chunk.
  void ChunkedBlock(const void* data, uint32_t size);
  bool UsesChunksFor(uint32_t size) const { return !recording_ && size > buffer_->GetSize() / 2; }

 private:
  RingBuffer* buffer_ = nullptr;
  bool recording_ = false;
};

// The reading side over the ring or a nested view of a recording.
class CommandReader {
 public:
  void SetBuffer(RingBuffer* buffer, bool playing) {
    buffer_ = buffer;
    playing_ = playing;
  }
  RingBuffer* GetBuffer() const { return buffer_; }

  // False when nothing can be read (a view at its end, a broken stream).
  bool Command(uint32_t& id) { return buffer_->ReadValue(id); }
  template <typename T>
  T Get() {
    static_assert(std::is_trivially_copyable_v<T>, "command items are copied as bytes");
    T value;
    if (!buffer_->ReadValue(value)) std::memset(static_cast<void*>(&value), 0, sizeof(T));
    return value;
  }
  // One item read in place; valid until the next Release.
  const uint8_t* Bytes(uint32_t size) { return buffer_->ReadInPlace(size); }
  void Release() { buffer_->PublishRead(); }

  // The mirror of CommandWriter::AdaptiveBlock: the bytes in place, or (a
  // chunked block) copied into `staging`, grown as needed.
  const uint8_t* AdaptiveBlock(uint32_t size, uint8_t*& staging, uint32_t& stagingSize);
  // A chunked block into the destination (discarded when null).
  bool ChunkedBlock(void* destination, uint32_t size);

 private:
  RingBuffer* buffer_ = nullptr;
  bool playing_ = false;
};

}  // namespace orrery
