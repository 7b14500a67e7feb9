// The records of the commands whose arguments travel as one record item
// (written by the queued device, read by the worker). Records that carry a
// pointer are laid out for this process's pointer width.
#pragma once

#include <cstdint>

#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "render/device/RenderDeviceTypes.h"
#include "render/device/VertexBatchLayout.h"
#include "render/device/VertexChannelLayout.h"

namespace orrery {

// The records hold these types by pointer only, so declarations are enough here.
class RenderDevice;
class GpuProgram;
class ProgramVariant;
class LabeledString;
class ShaderCompileErrorList;
struct ImageReference;

struct ClearRecord {
  int32_t flags;
  float color[4];
  float depth;
  int32_t stencil;
};
struct MatrixRecord {
  float m[16];
};
struct Vector4Record {
  float v[4];
};
struct RectRecord {
  int32_t x, y, width, height;
};
struct NormalizationRecord {
  int32_t mode;
  uint8_t mirrored;
};
struct LightingRecord {
  uint8_t lighting;
  uint8_t separateSpecular;
  int32_t colorMaterialMode;
};
struct MaterialRecord {
  float ambient[4], diffuse[4], specular[4], emissive[4];
  float shininess;
};
// The pointer has no type of its own: the command code in front tells the reader what to cast it
// to. The vertex buffer create, delete and recreate commands pass a BufferProxy this way.
struct PointerRecord {
  const void* pointer;
};
// The pointed-to record travels by address, not by value, so it must still exist when the command
// is read.
struct BlendSetRecord {
  const void* record;
  float alphaReference;
};
struct StencilSetRecord {
  const void* record;
  int32_t reference;
};
struct CombinerCreateRecord {
  ProgramProxy* proxy;
  int32_t stageCount;
  uint8_t litOrColored;
  uint8_t separateSpecular;
  // 1: the caller waits on the done semaphore for the device's answer.
  uint8_t answerAwaited;
};
struct TextureRecord {
  int32_t shaderStage, unit, samplerIndex, textureId, dimension;
  float mipBias;
};
struct SamplerRecord {
  int32_t textureId, dimension, filterMode, wrapMode, anisoLevel;
  uint8_t hasMipMaps;
  const uint8_t* textureFlag;
};
struct TexCoordTransformRecord {
  int32_t unit, dimension, texGenMode;
  uint8_t identity;
  float matrix[16];
};
// An empty block and no block are different states, which is why zero cannot stand for the null
// pointer.
struct PropertyOverridesRecord {
  uint32_t entryCount;  // ~0u = no block (a null pointer)
  uint32_t floatCount;
};
// The text, the error list and the place for the result are all addresses in the client's memory.
// They must stay valid until the command has run.
struct CreateGpuProgramRecord {
  ProgramVariant* owner;
  const LabeledString* text;
  ShaderCompileErrorList* errors;
  GpuProgram** result;
};
struct ResolvedProgramsRecord {
  GpuProgram* programs[6];
  uint32_t blockSizes[6];
};
struct PrepareLayoutRecord {
  GpuProgram* program;
  int32_t variant;
};
struct ConstantBlockRecord {
  int32_t nameId;
  int32_t byteSize;
};
struct LightRecord {
  int32_t index;
  uint8_t hasLight;
  FixedLightDesc light;
};
struct ColorSurfaceRecord {
  SurfaceProxy* proxy;
  int32_t textureId, width, height, depth, format, dimension, flags;
};
struct DepthSurfaceRecord {
  SurfaceProxy* proxy;
  int32_t textureId, width, height, depthFormat, flags;
};
// There is room for four color surfaces, so colorCount must not exceed 4.
struct BindTargetsRecord {
  SurfaceProxy* color[4];
  SurfaceProxy* depth;
  int32_t colorCount;
  int32_t mipLevel;
  int32_t faceAndFlags;
  uint8_t simple;
};
struct ResolveRecord {
  SurfaceProxy* color;
  SurfaceProxy* depth;
};
struct SurfaceFlagsRecord {
  SurfaceProxy* surface;
  int32_t value, keepMask;
};
struct Texture2DRecord {
  int32_t textureId, dimension, dataSize, width, height, format, mipCount, uploadFlags, skipMips, usage, colorSpace;
  uint8_t hasData;
};
struct TextureRegionRecord {
  int32_t textureId, dataSize, mip, x, y, width, height, format, colorSpace;
  uint8_t hasData;
};
struct CubeTextureRecord {
  int32_t textureId, totalSize, faceSize, edge, format, mipCount, uploadFlags, colorSpace;
  uint8_t hasData;
};
struct VolumeTextureRecord {
  int32_t textureId, dataSize, width, height, depth, format, mipCount, uploadFlags;
  uint8_t hasData;
};
struct PresentRecord {
  int32_t signal;
  int32_t frame;
};
// Holds the address of the answer, not the answer, so the byte must outlive the command's
// execution.
struct ResultRecord {
  uint8_t* result;
};
struct Float3Record {
  float x, y, z;
};
struct Float4Record {
  float x, y, z, w;
};
struct TexCoordRecord {
  int32_t unit;
  float s, t, r;
};
struct CopyPixelsRecord {
  int32_t x, y, width, height;
  ImageReference* image;
  uint8_t* result;
};
struct CopyPixelsToTextureRecord {
  int32_t x, y, width, height;
  void* destination;
  int32_t destinationX, destinationY;
  uint8_t* result;
};
struct CopyFramebufferRecord {
  SurfaceProxy* color;
  SurfaceProxy* depth;
  int32_t x, y, width, height;
};
// The reader must go by hasData, not dataSize, to know whether a block follows. An update of 4096
// bytes with null data arrives as dataSize 4096 and hasData 0, with no block after it.
struct VertexDataRecord {
  BufferProxy* buffer;
  VertexChannelLayout layout;
  uint8_t hasData;
  uint32_t dataSize;
  uint32_t vertexCount;
};
// The count is in indices of two bytes each: 36 indices come with a block of 72 bytes. With null
// indices the count is kept, hasIndices is 0 and the block is empty.
struct IndexDataRecord {
  BufferProxy* buffer;
  int32_t indexCount;
  uint32_t topologyMask;
  uint8_t hasIndices;
};
struct DrawIndexedRecord {
  BufferProxy* buffer;
  VertexBatchLayout layout;
  uint32_t firstIndexByteOffset;
  int32_t indexCount;
  int32_t topology;
  int32_t firstVertex;
  int32_t vertexCount;
};
// Unlike DrawIndexedRecord, this one is followed by its own indices. Their byte size is not stored
// but is indexCount times 2, so 300 indices take 600 bytes.
struct DrawCustomIndexedRecord {
  BufferProxy* buffer;
  VertexBatchLayout layout;
  int32_t indexCount;
  int32_t topology;
  uint32_t lowestVertex;
  uint32_t vertexEnd;
  int32_t vertexCountForStatistics;
};
// The client works out byteCount from its own layout and vertex count at the unmap, and the block
// that follows has exactly that size.
struct StreamUploadRecord {
  BufferProxy* buffer;
  int32_t stream;
  uint32_t byteCount;
};
struct StreamModeRecord {
  BufferProxy* buffer;
  int32_t stream;
  int32_t mode;
};
struct IndicesDynamicRecord {
  BufferProxy* buffer;
  int32_t dynamic;
};
// Gives the sizes of the blocks behind it: vertexCount times stride bytes of vertices, then
// indexCount times 2 bytes of indices. With a stride of 24, 4 vertices and 6 indices make 96 and
// then 12 bytes. When indexCount is 0 there is no second block, so the reader must not expect one.
struct DynamicChunkRecord {
  uint32_t channelMask;
  int32_t stride;
  int32_t vertexCount;
  int32_t indexCount;
  int32_t primitiveKind;
};
struct DrawWithoutVertexDataRecord {
  int32_t topology, vertexCount, instanceCount;
};
struct SizeRecord {
  int32_t width, height;
};
class RecordedCommandBuffer;
// A held reference matters because a released buffer can go back to the kept list, where the next
// Make would overwrite its bytes while this replay still waits to read them.
struct PlayRecordingRecord {
  RecordedCommandBuffer* buffer;
  int32_t takesReference;  // 1: the replay holds a reference, dropped at the buffer's end
  uint32_t valueBytes;     // the replay's property values follow as one item of this size (0: none)
};
// Compute and structured buffers. Arrays of at most 16 entries travel whole
// inside their record; counts are clamped to 16 on the client.
struct StructuredDataRecord {
  StructuredBufferHandle buffer;
  int32_t size;
};
// The destination is written when the command runs, not when it is queued, so the memory has to
// stay valid until then.
struct StructuredReadRecord {
  StructuredBufferHandle buffer;
  int32_t size;
  void* destination;
};
struct StructuredCopyRecord {
  StructuredBufferHandle source, destination;
  int32_t byteOffset;
};
struct IndexedValueRecord {
  int32_t index;
  int32_t value;
};
struct ComputeProgramRecord {
  ComputeProxy* proxy;
  int32_t codeSize;
};
struct ComputeBuffersRecord {
  int32_t count;
  ComputeProxy* proxies[16];
};
struct StructuredBufferRecord {
  StructuredBufferHandle buffer;
  int32_t count, stride, flags;
};
// Entry i of the four arrays belongs together, and the first count entries are the ones in use.
struct ConstantBufferUpdateRecord {
  int32_t count;
  uint32_t dirtyMask;
  int32_t totalSize;
  ComputeProxy* proxies[16];
  int32_t sizes[16], offsets[16], bindIndices[16];
};
// Four independent lists, each with its own count in front of the arrays it governs; writableCount
// covers three of them. The record has its full size even when the lists are short.
struct ComputeResourcesRecord {
  int32_t textureCount;
  int32_t textureIds[16], textureBindIndices[16];
  int32_t samplerCount;
  int32_t samplerWords[16];
  int32_t bufferCount;
  StructuredBufferHandle bufferHandles[16];
  int32_t bufferBindIndices[16];
  int32_t writableCount;
  StructuredBufferHandle writableBuffers[16];
  int32_t writableTextureIds[16], writableBindIndices[16];
};
struct DispatchRecord {
  ComputeProxy* program;
  int32_t groupsX, groupsY, groupsZ;
};
// Carries no vertex count: an indirect draw takes its counts from the arguments buffer, starting
// at byteOffset.
struct IndirectDrawRecord {
  int32_t topology;
  StructuredBufferHandle argumentsBuffer;
  int32_t byteOffset;
};

// A plain function pointer and a context keep the record trivially copyable. The context must stay
// valid until the function has run.
struct RunOnRenderThreadRecord {
  void (*fn)(RenderDevice*, void*);
  void* context;
};

}  // namespace orrery
