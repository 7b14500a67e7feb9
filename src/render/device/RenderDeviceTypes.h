// Small records and enumerations of the graphics-device interface: renderer
// kinds, state descriptions, primitive topologies and opaque handles.
#pragma once

#include <cstdint>

namespace orrery {

// The kind of a graphics device; stored in the device and handed to native
// plug-ins. Values 3, 5, 6, 9 and 10 create no device.
using RendererKind = int32_t;
inline constexpr RendererKind kRendererOpenGL = 0;
inline constexpr RendererKind kRendererD3D9 = 1;
inline constexpr RendererKind kRendererD3D11 = 2;
inline constexpr RendererKind kRendererNull = 4;
inline constexpr RendererKind kRendererGlesFixed = 7;
inline constexpr RendererKind kRendererGles2 = 8;
// Known to the queue decision (kind 6) and the program tag tests (kind 10).
inline constexpr RendererKind kRendererLegacyQueued = 6;
inline constexpr RendererKind kRendererGles2Variant = 10;
inline constexpr RendererKind kRendererNone = -1;

// Clear flags.
inline constexpr int32_t kClearColor = 1;
inline constexpr int32_t kClearDepth = 2;
inline constexpr int32_t kClearStencil = 4;

// Drawing topology; the primitive count of n indices or vertices is n/3,
// n-2, (n/4)*2, n/2, n-1 and n.
enum PrimitiveTopology : int32_t {
  kTopologyTriangles = 0,
  kTopologyTriangleStrip = 1,
  kTopologyQuads = 2,
  kTopologyLines = 3,
  kTopologyLineStrip = 4,
  kTopologyPoints = 5,
};

// Primitives drawn by `count` indices (or vertices) of a topology; never
// negative.
constexpr int32_t PrimitiveCountForTopology(int32_t topology, int32_t count) {
  int32_t result = 0;
  switch (topology) {
    case kTopologyTriangles: result = count / 3; break;
    case kTopologyTriangleStrip: result = count - 2; break;
    case kTopologyQuads: result = (count / 4) * 2; break;
    case kTopologyLines: result = count / 2; break;
    case kTopologyLineStrip: result = count - 1; break;
    case kTopologyPoints: result = count; break;
    default: result = 0; break;
  }
  return result < 0 ? 0 : result;
}

// State descriptions. Compare functions, blend factors and stencil operations
// are small indices into the device's own tables, 0 meaning off where stated.
struct BlendStateDesc {
  int32_t sourceBlend;
  int32_t destinationBlend;
  int32_t sourceBlendAlpha;
  int32_t destinationBlendAlpha;
  int32_t blendOperation;
  int32_t blendOperationAlpha;
  int32_t colorWriteMask;   // bit 3 red, bit 2 green, bit 1 blue, bit 0 alpha
  int32_t alphaTestCompare;  // 0 = no alpha test
  int32_t alphaToCoverage;
};

struct DepthStateDesc {
  uint8_t depthWrite;
  uint8_t padding[3];
  int32_t compareFunction;  // 0 = depth test off
};

struct StencilFaceDesc {
  int32_t compareFunction;
  int32_t failOperation;
  int32_t depthFailOperation;
  int32_t passOperation;
};

struct StencilStateDesc {
  uint8_t enabled;
  uint8_t readMask;
  uint8_t writeMask;
  uint8_t padding;
  StencilFaceDesc front;
  StencilFaceDesc back;
};

struct RasterStateDesc {
  int32_t cullMode;  // 0 off, 1 front, 2 back
  float depthBias;
  float slopeScaledDepthBias;
};

struct FogDesc {
  int32_t mode;  // 0 = none, then the device's fog formulas
  float color[4];
  float start;
  float end;
  float density;
};

struct FixedLightDesc {
  float position[4];  // w 0 = directional, the direction pointing from the light
  float spotDirection[4];
  float color[4];
  float attenuation;
  float spotAngle;
  int32_t lightType;
};

struct ViewportRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  friend bool operator==(const ViewportRect& a, const ViewportRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
};

// A float that comes from a property when its id is not -1.
struct ShaderValueFloat {
  float literal;
  int32_t propertyId;  // -1 = use the literal
};

// Four floats, each of which may come from a property, or the whole vector
// from one property.
struct ShaderValueVector {
  ShaderValueFloat components[4];
  int32_t vectorPropertyId;  // -1 = evaluate per component
};

// Where the frame tick presents: 0 at the start of the next tick, 1 right
// after the frame ended; larger values count down one per frame.
using PresentPoint = int32_t;

// Result of the merged draws: primitives and vertices drawn.
struct MergedDrawResult {
  int32_t primitiveCount;
  int32_t vertexCount;
};

// The transform type passed with a world matrix: bits 0-1 normal treatment
// (0 none, 1 normalise, 2 rescale), bit 2 the matrix mirrors.
inline constexpr int32_t kTransformNormalizeMask = 3;
inline constexpr int32_t kTransformMirrored = 4;

// Opaque device objects. Each device defines its own records behind them and
// converts at its boundary; callers only hold and pass the pointers.
struct BlendStateObject;
struct DepthStateObject;
struct StencilStateObject;
struct RasterStateObject;
struct TargetSurface;
struct TextureCombinerSet;
struct ProgramConstantBlock;
struct MeshBufferSet;
struct ComputeProgramObject;
struct ComputeConstantBuffer;

using BlendStateHandle = const BlendStateObject*;
using DepthStateHandle = const DepthStateObject*;
using StencilStateHandle = const StencilStateObject*;
using RasterStateHandle = const RasterStateObject*;
using TargetSurfaceHandle = TargetSurface*;  // null = the window's back buffer
using TextureCombinerHandle = TextureCombinerSet*;
using ProgramConstantBlockHandle = ProgramConstantBlock*;
using MeshBuffersHandle = MeshBufferSet*;
using ComputeProgramHandle = ComputeProgramObject*;
using ComputeConstantBufferHandle = ComputeConstantBuffer*;
// Structured buffers are named by numbers from the base's atomic counter.
using StructuredBufferHandle = uint32_t;

// The flags of CreateColorTargetSurface and CreateDepthTargetSurface carry
// the sample count of a multisampled surface in bits 8-15 (0 and 1: one
// sample). A device that makes such a surface draws into multisampled
// storage and resolves it into the surface's texture when the surface stops
// being the bound one.
inline constexpr int32_t kSurfaceSampleShift = 8;
inline constexpr int32_t kSurfaceSampleMask = 0xFF00;
inline constexpr int32_t SurfaceSampleCount(int32_t flags) {
  return ((flags & kSurfaceSampleMask) >> kSurfaceSampleShift) < 1 ? 1
                                                                     : (flags & kSurfaceSampleMask) >> kSurfaceSampleShift;
}

// Number of program stages a pass may bind (vertex, fragment, geometry,
// hull, domain, and one more).
inline constexpr int32_t kProgramStageCount = 6;

}  // namespace orrery
