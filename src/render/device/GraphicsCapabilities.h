// The one process-wide record of what the graphics device can do. It holds
// fixed construction values from program start; the creator of the chosen
// device overwrites the fields it knows before the device is made, and the
// record is read-only afterwards.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr int32_t kTextureFormatSlots = 64;
inline constexpr int32_t kRenderTargetFormatSlots = 20;

struct GraphicsCapabilities {
  LabeledString rendererName;
  LabeledString vendorName;
  LabeledString versionText;
  LabeledString versionDisplayText;
  LabeledString driverText;
  int32_t pciVendorId;
  int32_t pciDeviceId;
  int32_t shaderLevel;  // 5, 6, 7, 10, 20 or 30
  float videoMemoryMB;
  int32_t maxLights;
  int32_t maxAnisotropy;
  int32_t maxTextureImageUnits;
  int32_t maxTextureCoords;
  int32_t maxTextureUnits;
  int32_t maxTextureSize;
  int32_t maxCubeMapSize;
  int32_t maxRenderTextureSize;
  int32_t maxDrawBuffers;
  uint8_t hasAnisotropicFilter;
  uint8_t hasLodBias;
  uint8_t hasVertexPrograms;
  uint8_t hasFragmentPrograms;
  uint8_t hasMultisample;
  uint8_t hasBlendFlag2;
  uint8_t hasBlendFuncSeparate;
  uint8_t hasBlendSubtract;
  uint8_t hasBlendMinMax;
  uint8_t hasEdgeClamp;
  uint8_t hasDxt;
  uint8_t alwaysTrueFlag;
  uint8_t hasMipmappedRenderTextures;
  uint8_t hasMultitexture;
  uint8_t textureFormatSupport[kTextureFormatSlots];
  uint8_t renderTextureFormats[kRenderTargetFormatSlots];
  uint8_t hasCubeMaps;
  uint8_t has3DTextures;
  int32_t npotSupport;  // 0 none, 1 restricted, 2 full
  uint8_t hasShadows;
  uint8_t hasFramebufferObjects;
  uint8_t hasCubeRenderTargets;
  uint8_t hasPackedDepthStencil;
  uint8_t renderTargetFlagA;
  uint8_t renderTargetFlagB;
  uint8_t hasNativeShadowMaps;
  uint8_t hasTwoSidedStencil;
  uint8_t hasCompactVertexFormats;
  uint8_t bgraVertexColors;
  int32_t vertexProgramMaxAttribs;
  int32_t vertexProgramMaxNativeInstructions;
  int32_t fragmentProgramMaxNativeInstructions;
  int32_t fragmentProgramMaxNativeTextureInstructions;
  int32_t fragmentProgramMaxNativeAluInstructions;
  int32_t fragmentProgramMaxNativeTemporaries;
  uint8_t hasGlsl;
  uint8_t combinerCaps[3];  // three-operand, four-operand, dot-product combine
  uint8_t hasSeparateSpecular;
  uint8_t hasWglPixelFormat;
  uint8_t hasWglSwapControl;
  uint8_t hasVertexBufferObjects;
  uint8_t hasMapBufferRange;
  uint8_t hasFenceSync;  // fences the CPU can wait on (streamed buffers are reused after them)
  uint8_t hasPackedPixelUploads;
  uint8_t hasRescaleNormal;
  uint8_t hasFramebufferBlit;
  uint8_t depthTargetNeedsColor;
  uint8_t oldDriverFlag;
  uint8_t deviceUnusable;
  uint8_t fixedFunctionPasses;
  uint8_t screenCopyFlag;
  uint8_t uploadDecodesAlphaScaledColor;
  uint8_t shadowPathFlag;
  uint8_t clearHonoursViewport;
  // Written only by the OpenGL ES devices.
  uint8_t hasDepth24Renderbuffer;
  uint8_t alphaTestWorkaround;
  uint8_t rendererQuirkC7;
  uint8_t hasDepthTextures;
  uint8_t hasDepthStencilTextures;
  int32_t maxVertexAttribs;
  int32_t maxVaryingVectors;
  uint8_t hasDepth24;
  uint8_t hasMapBuffer;
  uint8_t useSingleMappedStream;
  uint8_t hasDiscardFramebuffer;
  uint8_t quirkAlphaGreaterThreshold;
  uint8_t quirkClearAfterBind;
  uint8_t quirkRendererA;
  uint8_t quirkRendererC;
  uint8_t useClientArraysForDynamic;
  // Read by the render pipeline and the program support test: linear
  // (sRGB) rendering support and the Direct3D 11 feature tier.
  uint8_t hasLinearRendering;
  int32_t d3d11FeatureTier;
  // Instanced draws and draws whose counts come from a device buffer (the
  // procedural draws of scripts need them).
  uint8_t hasInstancing;
  uint8_t hasIndirectDraw;
  // The device cannot merge the vertices of passes that need tangents.
  uint8_t noTangentMerging;
  // Render targets: volume (3D) colour surfaces, and the largest sample
  // count of a multisampled colour or depth surface (0 or 1: none).
  uint8_t hasVolumeRenderTargets;
  int32_t maxRenderTargetSamples;
  // Textures that pixel programs may write at random places (image units);
  // 0: the device has none.
  int32_t maxShaderWriteTargets;
  // Structured buffers that programs read as storage blocks and write as
  // random-write targets; 0: the device keeps none.
  uint8_t hasStructuredBuffers;

  // Written only by the Direct3D 9 device (its values are plain answers of
  // the adapter; the record itself knows nothing of Direct3D).
  // The largest presentation interval the adapter offers: 0, 1 or 2.
  int32_t maxVSyncCount;
  // Vertex programs may sample textures; GPU timer queries work.
  uint8_t hasVertexTextures;
  uint8_t hasTimerQueries;
  uint8_t hasPixelShader11;
  // The texture format a texture of an unsupported format is given instead.
  int32_t fallbackTextureFormat;
  // A second copy of the first 14 entries of textureFormatSupport.
  uint8_t textureFormatSupportCopy[14];
  uint8_t hasA8, hasL8, hasA8L8, hasL16;
  // Depth textures by their four-character format codes, the colourless
  // render target and the depth resolve.
  uint8_t hasDF16, hasDF24, hasINTZ, hasRAWZ;
  uint8_t hasNullRenderTarget;
  uint8_t hasRESZ;
  // Vertex processing that goes through programs (none in hardware, or
  // vertex programs of version 2.0 and up).
  uint8_t hasShaderVertexPath;
  // Per-vendor corrections (cleared together with the three members that
  // lie among them, which nothing sets).
  uint8_t vendorFlagNoProjectiveTexTransform;
  uint8_t vendorFlagResolveDepth;
  uint8_t vendorFlagReservedA;
  uint8_t vendorFlagSoftwareProjectedTexGen;
  uint8_t vendorFlagReservedB;
  uint8_t vendorFlagNoDepthTextures;
  uint8_t vendorFlagReservedC;
  uint8_t noFullScreenAntiAliasing;

  // The construction values.
  void Construct();
  // Frees the five texts.
  void Destruct();
};

// The most random-write targets a device offers to scripts.
inline constexpr int32_t kMaxShaderWriteTargets = 8;

// The process-wide record (constructed on first use).
GraphicsCapabilities& GetGraphicsCapabilities();

// The device accepts DXT1, DXT3 and DXT5 textures. Without a device nothing
// argues against block compression (the content tool compresses offline).
bool DeviceSupportsDxtTextures();

// The construction value of videoMemoryMB.
inline constexpr float kDefaultVideoMemoryMB = 32.0f;

}  // namespace orrery
