/*
 * Holds the state and helpers common to render devices: built-in shader values and matrices, frame
 * statistics, the vertex buffer list, id counters and two drawing helpers. The property-based
 * setters evaluate their values against a property sheet and pass the results to the plain
 * setters. Built-in values start out shared by the process; once a device takes a private copy,
 * its matrix methods write there instead. Registered vertex buffers form a ring around a sentinel
 * node, which the reset and recreation passes walk. Frame timing has to be begun before it is
 * ended, because the end subtracts the stored start.
 */
#include "render/device/RenderDevice.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceClock.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/ShaderValueEvaluation.h"

namespace orrery {

namespace {

// Process-wide counters of the base; incremented atomically so that ids are
// unique across devices and threads.
std::atomic<int32_t> gTextureIdCounter{0};
std::atomic<uint32_t> gStructuredBufferCounter{0};

}  // namespace

// Starts on the process-wide built-in values and resets them in place, so constructing a device
// also resets them for every device that still shares them.
RenderDevice::RenderDevice(RendererKind kind) : builtins_(&ProcessBuiltinShaderValues()), rendererKind_(kind) {
  builtins_->ResetValues();
  frameStats_.Reset();
  savedFrameStats_.Reset();
  ownParamTable_.Reset();
  // The stage entries point into this object, so they are valid only as long as the device stays
  // at its address.
  for (BuiltinParamBindingTable*& table : stageParamTables_) table = &ownParamTable_;
  vertexBufferList_ = ORRERY_NEW(VertexBufferListNode, kLabelDeviceObjects);
  if (vertexBufferList_ != nullptr) {
    // An empty ring is the sentinel linked to itself, and the walks below stop when they come back
    // to it. If its allocation failed the list stays null, which every walk has to check first.
    vertexBufferList_->previous = vertexBufferList_;
    vertexBufferList_->next = vertexBufferList_;
  }
  textureServices_ = &GetDeviceShaderServices();
  // The device that finds slot 0 empty creates the textures and has to destroy them later; one
  // that finds it filled does neither.
  ownsBuiltinTextures_ = builtins_->textures[0] == nullptr;
  if (ownsBuiltinTextures_) textureServices_->createBuiltinTextures(*builtins_);
}

RenderDevice::~RenderDevice() {
  // The buffers' nodes are unlinked before the sentinel is freed, so that none is left pointing at
  // it. The buffers themselves are not destroyed here.
  if (vertexBufferList_ != nullptr) {
    while (vertexBufferList_->next != vertexBufferList_) vertexBufferList_->next->Unlink();
    vertexBufferList_->previous = nullptr;
    vertexBufferList_->next = nullptr;
    ORRERY_DELETE(vertexBufferList_, kLabelDeviceObjects);
    vertexBufferList_ = nullptr;
  }
  // Names the process-wide values and not builtins_, which may by now be the private copy; the
  // constructor created the textures in the shared set.
  if (textureServices_ != nullptr && ownsBuiltinTextures_) textureServices_->destroyBuiltinTextures(ProcessBuiltinShaderValues());
  for (ProgramValueBlock& block : programValues_) ORRERY_FREE(block.data, kLabelDeviceObjects);
  if (privateBuiltins_ != nullptr) ORRERY_DELETE(privateBuiltins_, kLabelDeviceObjects);
}

// The copy starts with the current values, so nothing set so far is lost. A second call keeps the
// existing copy, and a failed allocation leaves the device on the shared values.
void RenderDevice::UsePrivateBuiltinValues() {
  if (privateBuiltins_ != nullptr) return;
  auto* copy = ORRERY_NEW(BuiltinShaderValues, kLabelDeviceObjects);
  if (copy == nullptr) return;
  *copy = *builtins_;
  // This pointer owns the copy and is what the destructor frees; builtins_ merely refers to
  // whichever set is in use.
  privateBuiltins_ = copy;
  builtins_ = copy;
}

// With freeMemory false only the destructor runs and the storage stays with the caller. Either way
// the device must not be used afterwards.
void RenderDevice::Destroy(bool freeMemory) {
  if (freeMemory) {
    ORRERY_DELETE(this, kLabelDeviceObjects);
  } else {
    this->~RenderDevice();
  }
}

void RenderDevice::SetBlendStateFromProperties(BlendStateHandle blend, const ShaderValueFloat* alphaReference,
                                               const MaterialPropertySheet* sheet) {
  SetBlendState(blend, EvaluateShaderValueFloat(alphaReference, sheet));
}

void RenderDevice::SetWorldMatrixAndType(const float world[16], int32_t transformType) {
  SetWorldMatrix(world);
  // Bit 2 of the type becomes the flag, whatever the mask selects for the mode: type 5 (binary
  // 101) gives true, type 3 (binary 011) gives false.
  SetNormalizationMode(transformType & kTransformNormalizeMask, ((transformType >> 2) & 1) != 0);
}

// Does not touch the view-projection product. StoreViewMatrix rebuilds it, so a new projection has
// to be stored before the view.
void RenderDevice::StoreProjectionMatrix(const float projection[16]) {
  std::memcpy(builtins_->matrices[kBuiltinMatrixProjection], projection, 16 * sizeof(float));
}

// Rebuilds projection * view from the projection stored at that moment. It also puts the world
// matrix back to identity, so a world matrix has to be stored after the view or it is lost.
void RenderDevice::StoreViewMatrix(const float view[16]) {
  std::memcpy(builtins_->matrices[kBuiltinMatrixView], view, 16 * sizeof(float));
  Matrix4x4 projection, viewMatrix, product;
  std::memcpy(projection.m, builtins_->matrices[kBuiltinMatrixProjection], sizeof(projection.m));
  std::memcpy(viewMatrix.m, view, sizeof(viewMatrix.m));
  MultiplyMatrix4x4(projection, viewMatrix, product);
  std::memcpy(builtins_->matrices[kBuiltinMatrixViewProjection], product.m, sizeof(product.m));
  const Matrix4x4 identity = Matrix4x4::Identity();
  std::memcpy(worldMatrix_, identity.m, sizeof(worldMatrix_));
}

void RenderDevice::StoreWorldMatrix(const float world[16]) { std::memcpy(worldMatrix_, world, sizeof(worldMatrix_)); }

void RenderDevice::ResetStoredMatrices() {
  const Matrix4x4 identity = Matrix4x4::Identity();
  std::memcpy(worldMatrix_, identity.m, sizeof(worldMatrix_));
  // Identity fits all three, since the product of an identity projection and an identity view is
  // identity too.
  for (int32_t index : {kBuiltinMatrixView, kBuiltinMatrixProjection, kBuiltinMatrixViewProjection}) {
    std::memcpy(builtins_->matrices[index], identity.m, sizeof(identity.m));
  }
}

void RenderDevice::SetInverseUniformScale(float value) {
  builtins_->inverseUniformScale[0] = 0.0f;
  builtins_->inverseUniformScale[1] = 0.0f;
  builtins_->inverseUniformScale[2] = 0.0f;
  builtins_->inverseUniformScale[3] = value;
}

void RenderDevice::SetMaterialFromProperties(const ShaderValueVector* ambient, const ShaderValueVector* diffuse,
                                             const ShaderValueVector* specular, const ShaderValueVector* emissive,
                                             const ShaderValueFloat* shininess, const MaterialPropertySheet* sheet) {
  float ambientValue[4], diffuseValue[4], specularValue[4], emissiveValue[4];
  EvaluateShaderValueVector(emissive, sheet, emissiveValue);
  EvaluateShaderValueVector(specular, sheet, specularValue);
  EvaluateShaderValueVector(diffuse, sheet, diffuseValue);
  EvaluateShaderValueVector(ambient, sheet, ambientValue);
  const float shininessValue = EvaluateShaderValueFloat(shininess, sheet);
  SetMaterial(ambientValue, diffuseValue, specularValue, emissiveValue, shininessValue);
}

void RenderDevice::SetColorFromProperty(const ShaderValueVector* color, const MaterialPropertySheet* sheet) {
  float value[4];
  EvaluateShaderValueVector(color, sheet, value);
  SetColor(value);
}

void RenderDevice::ConfigureFogFromProperties(int32_t fogMode, const ShaderValueFloat* start,
                                              const ShaderValueFloat* end, const ShaderValueFloat* density,
                                              const ShaderValueVector* color, const MaterialPropertySheet* sheet) {
  // The description lives on the stack, so ConfigureFog must copy whatever it needs after the call
  // returns.
  FogDesc fog;
  fog.mode = fogMode;
  EvaluateShaderValueVector(color, sheet, fog.color);
  fog.start = EvaluateShaderValueFloat(start, sheet);
  fog.end = EvaluateShaderValueFloat(end, sheet);
  fog.density = EvaluateShaderValueFloat(density, sheet);
  ConfigureFog(&fog);
}

// The final argument has no effect here; the rest goes unchanged to the simple form.
void RenderDevice::BindTargetSurfaces(int32_t colorCount, TargetSurfaceHandle* color, TargetSurfaceHandle depth,
                                      int32_t mipLevel, int32_t) {
  BindTargetSurfacesSimple(colorCount, color, depth, mipLevel);
}

bool RenderDevice::IsTargetSurfaceSizeSupported(int32_t width, int32_t height, int32_t, int32_t) {
  // The casts to unsigned turn a negative size into a huge one, so a single comparison refuses it:
  // -1 becomes 4,294,967,295. A size of zero passes, and the last two parameters play no part.
  const uint32_t maximum = static_cast<uint32_t>(GetGraphicsCapabilities().maxRenderTextureSize);
  return static_cast<uint32_t>(width) <= maximum && static_cast<uint32_t>(height) <= maximum;
}

// fetch_add returns the value before the addition, so 1 is added again and the first id is 1, not
// 0. Relaxed order is enough because only uniqueness matters, not the order of other memory
// accesses.
int32_t* RenderDevice::CreateTextureId(int32_t* outTextureId) {
  *outTextureId = gTextureIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  return outTextureId;
}

StructuredBufferHandle* RenderDevice::NewStructuredBufferHandle(StructuredBufferHandle* out) {
  *out = gStructuredBufferCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  return out;
}

void RenderDevice::ResetFrameStats() { frameStats_.ResetCounters(); }

void RenderDevice::BeginFrameTiming() {
  frameStats_.collecting = 1;
  frameStats_.timingStart = DeviceClockSeconds();
}

// Adds to the total instead of replacing it, so several begin and end pairs sum up: spans of 2 ms
// and 3 ms give 5 ms until the total is reset.
void RenderDevice::EndFrameTiming() {
  frameStats_.collecting = 0;
  frameStats_.clientDeviceSeconds += static_cast<float>(DeviceClockSeconds() - frameStats_.timingStart);
}

// Measures from the same start as EndFrameTiming but adds to the render thread's total. Calling
// both after one begin counts the shared span in both totals.
void RenderDevice::EndRenderThreadFrameTiming() {
  frameStats_.collecting = 0;
  frameStats_.renderThreadDeviceSeconds += static_cast<float>(DeviceClockSeconds() - frameStats_.timingStart);
}

void RenderDevice::IssuePluginEvent(int32_t eventId) { RunPluginRenderEventHere(eventId); }

// Copies the counters and the two time totals, but not the collecting flag, the start time or the
// back buffer estimate, so a restore does not disturb a running measurement. There is one saved
// set: a second save overwrites the first.
void RenderDevice::SaveFrameStats() {
  savedFrameStats_.counters = frameStats_.counters;
  savedFrameStats_.clientDeviceSeconds = frameStats_.clientDeviceSeconds;
  savedFrameStats_.renderThreadDeviceSeconds = frameStats_.renderThreadDeviceSeconds;
}

void RenderDevice::RestoreFrameStats() {
  frameStats_.counters = savedFrameStats_.counters;
  frameStats_.clientDeviceSeconds = savedFrameStats_.clientDeviceSeconds;
  frameStats_.renderThreadDeviceSeconds = savedFrameStats_.renderThreadDeviceSeconds;
}

// The base creates no compute programs, so both the return value and the handle are null.
// outHandle is written unchecked and must not be null.
ComputeProgramHandle RenderDevice::CreateComputeProgram(ComputeProgramHandle* outHandle, const void*, int32_t) {
  *outHandle = nullptr;
  return nullptr;
}

void RenderDevice::UpdateComputeConstantBuffers(int32_t, ComputeConstantBufferHandle[16], uint32_t, int32_t,
                                                const void*, const int32_t[16], const int32_t[16],
                                                const int32_t[16]) {}

void RenderDevice::RegisterVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer == nullptr || vertexBufferList_ == nullptr) return;
  VertexBufferListNode& node = buffer->ListNode();
  // A buffer already at the front needs no relinking. New ones go in right after the sentinel, so
  // the walks meet the latest registration first.
  if (vertexBufferList_->next == &node) return;
  node.InsertAfter(vertexBufferList_);
}

// Needs no access to the sentinel, since the node carries its own links. The argument comes back
// as given, null included.
GpuVertexBuffer* RenderDevice::UnregisterVertexBuffer(GpuVertexBuffer* buffer) {
  if (buffer != nullptr) buffer->ListNode().Unlink();
  return buffer;
}

int32_t RenderDevice::NotifyVertexBuffersLost() {
  int32_t result = 0;
  if (vertexBufferList_ == nullptr) return result;
  // The next link is read after the call, so OnDeviceReset must not unlink or destroy its own
  // buffer. The value returned is that of the last buffer visited, or 0 for an empty ring.
  for (VertexBufferListNode* node = vertexBufferList_->next; node != vertexBufferList_; node = node->next) {
    result = node->buffer->OnDeviceReset();
  }
  return result;
}

void RenderDevice::ReleaseVertexBufferResources() {
  if (vertexBufferList_ != nullptr) {
    for (VertexBufferListNode* node = vertexBufferList_->next; node != vertexBufferList_; node = node->next) {
      node->buffer->RecreateAfterContextLoss();
    }
  }
  // The dynamic vertex buffer is handled apart from the ring, even when the ring could not be
  // allocated; a device without one returns null.
  if (DynamicVertexBufferBase* dynamic = GetDynamicVertexBuffer()) dynamic->RecreateAfterContextLoss();
}

// No running total is kept, so the cost grows with the number of buffers. The sentinel is not
// counted.
int32_t RenderDevice::CountRegisteredVertexBuffers() const {
  int32_t count = 0;
  if (vertexBufferList_ == nullptr) return count;
  for (const VertexBufferListNode* node = vertexBufferList_->next; node != vertexBufferList_; node = node->next) {
    ++count;
  }
  return count;
}

// Width and height are always taken, while a negative value for any other argument keeps the
// earlier one: colorBytes 4 with depthBytes -1 changes the color size and leaves the depth size.
// Recompute comes last so that it sees the merged values.
void RenderDevice::UpdateBackBufferEstimate(int32_t width, int32_t height, int32_t colorBytes, int32_t frontBytes,
                                            int32_t depthBytes, int32_t samples) {
  BackBufferEstimate& estimate = frameStats_.backBuffer;
  estimate.width = width;
  estimate.height = height;
  if (colorBytes >= 0) estimate.colorBytesPerPixel = colorBytes;
  if (frontBytes >= 0) estimate.frontBytesPerPixel = frontBytes;
  if (depthBytes >= 0) estimate.depthBytesPerPixel = depthBytes;
  if (samples >= 0) estimate.sampleCount = samples;
  estimate.Recompute();
}

void RenderDevice::ClearWithQuad(int32_t clearFlags, const float color[4], float depth) {
  // Only the low two flag bits choose the pass. When it cannot be applied, the method returns
  // before changing the state saved below, so nothing needs restoring.
  if (!GetDeviceShaderServices().applyClearShaderPass(clearFlags & 3)) return;
  // Both modes are read before they are changed and put back at the end. Line fill would draw just
  // the quad's edges, and sRGB conversion would alter the clear color as it is written.
  const bool lineFill = GetLineFillMode();
  const bool srgbWrite = GetFramebufferSrgbConversion();
  SetLineFillMode(false);
  SetFramebufferSrgbConversion(false);
  DeviceMatrixSnapshot snapshot;
  // Has to come before the unit projection is loaded, which replaces the matrices that Restore
  // puts back.
  snapshot.Capture(*this);
  // Between the planes -1 and 1 the unit projection puts z at depth
  // (1 - z) / 2 on every device, so the quad lies at the depth asked for
  // (a depth near 0 would hide everything drawn behind it afterwards).
  constexpr float kNear = -1.0f, kFar = 1.0f;
  LoadUnitOrthoMatrix(*this, kNear, kFar);
  // Clamping keeps z between the two planes, so the quad is not clipped away. Depth 0.25 gives z =
  // 0.5, and (1 - 0.5) / 2 is 0.25 again; depth 3 is treated as 1 and gives z = -1.
  const float clamped = depth < 0.0f ? 0.0f : depth > 1.0f ? 1.0f : depth;
  const float z = 1.0f - 2.0f * clamped;

  BeginRecordedPrimitives(kTopologyQuads);
  SetRecordedColor(color[0], color[1], color[2], color[3]);
  AddRecordedVertex(0.0f, 0.0f, z);
  AddRecordedVertex(0.0f, 1.0f, z);
  AddRecordedVertex(1.0f, 1.0f, z);
  AddRecordedVertex(1.0f, 0.0f, z);
  EndRecordedPrimitives();

  SetLineFillMode(lineFill);
  SetFramebufferSrgbConversion(srgbWrite);
  snapshot.Restore(*this);
}

// Shape 0 is a cube around the center with size as half its edge, so x = 5 and size = 2 put two
// faces at 3 and 7. Shape 1 is a coarse sphere with size as its radius. Any other value reports an
// error and records nothing.
void RenderDevice::DrawDebugShape(float x, float y, float z, float size, int32_t shape) {
  if (shape == 0) {
    // The six faces of the cube, four corners each.
    static constexpr int8_t kFaces[6][4][3] = {
        {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
    };
    BeginRecordedPrimitives(kTopologyQuads);
    SetRecordedNormal(0.0f, 0.0f, 0.0f);
    // In right-handed axes the corners of each face run counterclockwise seen from outside; keep
    // that order when editing the table, or culling would treat the faces differently.
    for (const auto& face : kFaces) {
      for (const auto& corner : face) {
        AddRecordedVertex(x + size * corner[0], y + size * corner[1], z + size * corner[2]);
      }
    }
    EndRecordedPrimitives();
    return;
  }
  if (shape == 1) {
    // Six segments around the axis, four stacks: two caps of six triangles
    // and two bands of twelve, 36 triangles in all.
    constexpr int kSegments = 6;
    constexpr int kStacks = 4;
    constexpr float kScale = 1.0f;
    constexpr float kPi = 3.14159265358979f;
    // Gives a point on the unit sphere: stack 0 is the top pole, stack 2 the equator and stack 4
    // the bottom pole. The modulo maps segment 6 to segment 0, so the last column closes on
    // exactly the same coordinates as the first.
    auto corner = [&](int stack, int segment, float out[3]) {
      const float polar = kPi * static_cast<float>(stack) / kStacks;
      const float azimuth = 2.0f * kPi * static_cast<float>(segment % kSegments) / kSegments;
      out[0] = std::sin(polar) * std::cos(azimuth);
      out[1] = std::cos(polar);
      out[2] = std::sin(polar) * std::sin(azimuth);
    };
    const float radius = size * kScale;
    auto emit = [&](int stack, int segment) {
      float direction[3];
      corner(stack, segment, direction);
      AddRecordedVertex(x + radius * direction[0], y + radius * direction[1], z + radius * direction[2]);
    };
    BeginRecordedPrimitives(kTopologyTriangles);
    SetRecordedNormal(0.0f, 0.0f, 0.0f);
    for (int stack = 0; stack < kStacks; ++stack) {
      for (int segment = 0; segment < kSegments; ++segment) {
        // Each cell splits into two triangles. In stack 0 this one would have two corners on the
        // top pole and no area, so it is left out.
        if (stack != 0) {
          emit(stack, segment);
          emit(stack + 1, segment);
          emit(stack, segment + 1);
        }
        // Likewise, in the last stack both lower corners meet at the bottom pole. The four stacks
        // give 6 + 12 + 12 + 6 triangles, or 108 vertices.
        if (stack != kStacks - 1) {
          emit(stack, segment + 1);
          emit(stack + 1, segment);
          emit(stack + 1, segment + 1);
        }
      }
    }
    EndRecordedPrimitives();
    return;
  }
  ReportError("Unknown debug shape; nothing drawn", 0, __FILE__, __LINE__, 0x8011);
}

}  // namespace orrery
