// The queued device's render state: state objects, fixed-function state,
// matrices, viewport and scissor, lights and fog, each written as a command
// (WorkerState.cpp performs them). The client keeps what its queries answer
// from: the matrices, the viewport, the scissor and the flags.
#include "gfx/gl/queue/QueuedRenderDevice.h"

#include <cstring>

#include "core/math/Matrix4x4.h"
#include "core/memory/MemoryManager.h"
#include "gfx/gl/queue/RenderCommandRecords.h"
#include "render/device/DeviceAllocationLabels.h"

namespace orrery {

namespace {

// Copies with the size of record.v because the parameter v is a plain pointer despite its [4]:
// sizeof(v) would give the size of a pointer, not the sixteen bytes of four floats. The record
// holds the values themselves, so the caller may reuse its array once the command is written.
Vector4Record Vector(const float v[4]) {
  Vector4Record record;
  std::memcpy(record.v, v, sizeof(record.v));
  return record;
}

// The same copy by value for sixteen floats, 64 bytes. The element order is left as it came, so
// the render thread gets the matrix in the caller's layout.
MatrixRecord Matrix(const float m[16]) {
  MatrixRecord record;
  std::memcpy(record.m, m, sizeof(record.m));
  return record;
}

}  // namespace

void QueuedRenderDevice::ForgetCachedState() {
  // Seven raises the three dirty bits together: 1 and 2 for the world-view product, 4 for the
  // projection. The next GetWorldViewMatrix therefore multiplies again even if no matrix was set
  // in between.
  dirtyMatrices_ = 7;
  if (!queuing_) return real_->ForgetCachedState();
  out_.Command(kCmdForgetCachedState);
}

void QueuedRenderDevice::SetFlipProjectionY(bool flip) {
  // Kept before the mode is tested, so the client's copy is right whether the call is forwarded or
  // queued.
  flipProjectionY_ = flip;
  if (!queuing_) return real_->SetFlipProjectionY(flip);
  out_.Command(kCmdSetFlipProjectionY);
  out_.Put<int32_t>(flip ? 1 : 0);
}

// The descriptor's value is the map key, so equal descriptors get the same record back and no
// second state object is made. Callers hold the record's address in both modes; the real handle
// sits inside the record, which lets a handle be returned before the render thread has created
// anything. A null descriptor or a failed allocation gives null and leaves the map as it was.
template <typename Desc>
const void* QueuedRenderDevice::CreateStateRecord(StateObjectMap<Desc>& map, const Desc* desc,
                                                  RenderCommandId command,
                                                  const void* (*createReal)(RenderDevice*, const Desc*)) {
  if (desc == nullptr) return nullptr;
  auto found = map.find(*desc);
  if (found != map.end()) return found->second;
  auto* record = ORRERY_NEW(StateObjectRecord<Desc>, kLabelDeviceObjects);
  if (record == nullptr) return nullptr;
  // The record needs its own copy of the descriptor: the queued command carries just the record's
  // address and may be performed after the caller's descriptor is gone.
  record->desc = *desc;
  map.emplace(*desc, record);
  if (queuing_) {
    out_.Command(command);
    out_.Put(PointerRecord{record});
    out_.Commit();
  } else {
    // Without the queue the real object is made at once, so realHandle is filled in before a Set
    // call reads it.
    record->realHandle = createReal(real_, desc);
  }
  return record;
}

// The lambda captures nothing, so it converts to the plain function pointer that CreateStateRecord
// takes; naming the template argument keeps the lambda out of type deduction. It runs in direct
// mode, while the queued path sends the command id instead. The three creators below follow the
// same pattern, each with its own map and id.
BlendStateHandle QueuedRenderDevice::CreateBlendState(const BlendStateDesc* desc) {
  return static_cast<BlendStateHandle>(CreateStateRecord<BlendStateDesc>(
      blendStates_, desc, kCmdCreateBlendState,
      [](RenderDevice* real, const BlendStateDesc* d) -> const void* { return real->CreateBlendState(d); }));
}

DepthStateHandle QueuedRenderDevice::CreateDepthState(const DepthStateDesc* desc) {
  return static_cast<DepthStateHandle>(CreateStateRecord<DepthStateDesc>(
      depthStates_, desc, kCmdCreateDepthState,
      [](RenderDevice* real, const DepthStateDesc* d) -> const void* { return real->CreateDepthState(d); }));
}

StencilStateHandle QueuedRenderDevice::CreateStencilState(const StencilStateDesc* desc) {
  return static_cast<StencilStateHandle>(CreateStateRecord<StencilStateDesc>(
      stencilStates_, desc, kCmdCreateStencilState,
      [](RenderDevice* real, const StencilStateDesc* d) -> const void* { return real->CreateStencilState(d); }));
}

RasterStateHandle QueuedRenderDevice::CreateRasterState(const RasterStateDesc* desc) {
  return static_cast<RasterStateHandle>(CreateStateRecord<RasterStateDesc>(
      rasterStates_, desc, kCmdCreateRasterState,
      [](RenderDevice* real, const RasterStateDesc* d) -> const void* { return real->CreateRasterState(d); }));
}

namespace {
// The caller's handle is really the address of a StateObjectRecord. Desc has to match the kind of
// handle, as the reinterpret_cast checks nothing. The direct paths use this; while queuing, the
// render thread may not have filled realHandle yet, so the Set methods send the record's address
// instead.
template <typename Desc, typename Handle>
Handle RealStateHandle(Handle handle) {
  if (handle == nullptr) return nullptr;
  return static_cast<Handle>(reinterpret_cast<const StateObjectRecord<Desc>*>(handle)->realHandle);
}
}  // namespace

void QueuedRenderDevice::SetBlendState(BlendStateHandle blend, float alphaTestReference) {
  if (!queuing_) return real_->SetBlendState(RealStateHandle<BlendStateDesc>(blend), alphaTestReference);
  out_.Command(kCmdSetBlendState);
  out_.Put(BlendSetRecord{blend, alphaTestReference});
}

void QueuedRenderDevice::SetRasterState(RasterStateHandle raster) {
  if (!queuing_) return real_->SetRasterState(RealStateHandle<RasterStateDesc>(raster));
  out_.Command(kCmdSetRasterState);
  out_.Put(PointerRecord{raster});
}

void QueuedRenderDevice::SetDepthState(DepthStateHandle depth) {
  if (!queuing_) return real_->SetDepthState(RealStateHandle<DepthStateDesc>(depth));
  out_.Command(kCmdSetDepthState);
  out_.Put(PointerRecord{depth});
}

void QueuedRenderDevice::SetStencilState(StencilStateHandle stencil, int32_t reference) {
  if (!queuing_) return real_->SetStencilState(RealStateHandle<StencilStateDesc>(stencil), reference);
  out_.Command(kCmdSetStencilState);
  // The reference travels beside the handle, so one stencil record serves different references
  // without a new state object.
  out_.Put(StencilSetRecord{stencil, reference});
}

void QueuedRenderDevice::SetFramebufferSrgbConversion(bool on) {
  srgbConversion_ = on;
  if (!queuing_) return real_->SetFramebufferSrgbConversion(on);
  out_.Command(kCmdSetFramebufferSrgbConversion);
  out_.Put<int32_t>(on ? 1 : 0);
}

void QueuedRenderDevice::SetReverseWinding(bool reverse) {
  if (!queuing_) return real_->SetReverseWinding(reverse);
  out_.Command(kCmdSetReverseWinding);
  out_.Put<int32_t>(reverse ? 1 : 0);
}

void QueuedRenderDevice::SetLineFillMode(bool wireframe) {
  lineFill_ = wireframe;
  if (!queuing_) return real_->SetLineFillMode(wireframe);
  out_.Command(kCmdSetLineFillMode);
  out_.Put<int32_t>(wireframe ? 1 : 0);
}

void QueuedRenderDevice::SetWorldMatrix(const float world[16]) {
  StoreWorldMatrix(world);
  // A new world matrix makes the stored world-view product stale; bit 1 is enough, since
  // GetWorldViewMatrix tests bits 1 and 2 together.
  dirtyMatrices_ |= 1;
  if (!queuing_) return real_->SetWorldMatrix(world);
  out_.Command(kCmdSetWorldMatrix);
  out_.Put(Matrix(world));
}

void QueuedRenderDevice::SetViewMatrix(const float view[16]) {
  StoreViewMatrix(view);
  // Raises bits 1 and 2. From a clean 0, a new view gives 3, a new projection then gives 7, and
  // GetWorldViewMatrix brings it down to 4.
  dirtyMatrices_ |= 3;
  if (!queuing_) return real_->SetViewMatrix(view);
  out_.Command(kCmdSetViewMatrix);
  out_.Put(Matrix(view));
}

void QueuedRenderDevice::SetProjectionMatrix(const float projection[16]) {
  // Keeps the sixteen floats exactly as passed. The same unchanged values go to the real device or
  // into the command; flipProjectionY_ is not applied here.
  std::memcpy(callerProjection_, projection, sizeof(callerProjection_));
  StoreProjectionMatrix(projection);
  dirtyMatrices_ |= 4;
  if (!queuing_) return real_->SetProjectionMatrix(projection);
  out_.Command(kCmdSetProjectionMatrix);
  out_.Put(Matrix(projection));
}

void QueuedRenderDevice::GetWorldViewMatrix(float out[16]) {
  // The product is worked out on demand, so setting world and view many times costs one
  // multiplication at the next query, and a second query in a row costs none. A changed
  // projection, bit 4, does not trigger it.
  if ((dirtyMatrices_ & 3) != 0) {
    Matrix4x4 view;
    Matrix4x4 world;
    Matrix4x4 product;
    std::memcpy(view.m, StoredViewMatrix(), sizeof(view.m));
    std::memcpy(world.m, StoredWorldMatrix(), sizeof(world.m));
    MultiplyMatrix4x4(view, world, product);
    std::memcpy(worldView_, product.m, sizeof(worldView_));
    // Clears just the two bits this product depends on and leaves the projection's bit standing.
    dirtyMatrices_ &= ~3;
  }
  std::memcpy(out, worldView_, sizeof(worldView_));
}

void QueuedRenderDevice::SetInverseUniformScale(float value) {
  // The qualified call updates the base class's own copy; without the qualifier the method would
  // call itself.
  RenderDevice::SetInverseUniformScale(value);
  if (!queuing_) return real_->SetInverseUniformScale(value);
  out_.Command(kCmdSetInverseUniformScale);
  out_.Put(value);
}

void QueuedRenderDevice::SetNormalizationMode(int32_t mode, bool mirrored) {
  if (!queuing_) return real_->SetNormalizationMode(mode, mirrored);
  out_.Command(kCmdSetNormalizationMode);
  out_.Put(NormalizationRecord{mode, static_cast<uint8_t>(mirrored ? 1 : 0)});
}

void QueuedRenderDevice::SetLightingState(bool lighting, bool separateSpecular, int32_t colorMaterialMode) {
  if (!queuing_) return real_->SetLightingState(lighting, separateSpecular, colorMaterialMode);
  out_.Command(kCmdSetLightingState);
  out_.Put(LightingRecord{static_cast<uint8_t>(lighting ? 1 : 0), static_cast<uint8_t>(separateSpecular ? 1 : 0),
                          colorMaterialMode});
}

void QueuedRenderDevice::SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                     const float emissive[4], float shininess) {
  if (!queuing_) return real_->SetMaterial(ambient, diffuse, specular, emissive, shininess);
  // The arrays belong to the caller and may change before the command is performed, so their
  // values are copied into the record. The direct path above needs no copy.
  MaterialRecord record;
  std::memcpy(record.ambient, ambient, sizeof(record.ambient));
  std::memcpy(record.diffuse, diffuse, sizeof(record.diffuse));
  std::memcpy(record.specular, specular, sizeof(record.specular));
  std::memcpy(record.emissive, emissive, sizeof(record.emissive));
  record.shininess = shininess;
  out_.Command(kCmdSetMaterial);
  out_.Put(record);
}

void QueuedRenderDevice::SetColor(const float color[4]) {
  if (!queuing_) return real_->SetColor(color);
  out_.Command(kCmdSetColor);
  out_.Put(Vector(color));
}

void QueuedRenderDevice::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Stored in both modes, so GetViewport answers without waiting for the render thread, and Clear
  // can compare these values with the target size.
  viewport_[0] = x;
  viewport_[1] = y;
  viewport_[2] = width;
  viewport_[3] = height;
  if (!queuing_) return real_->SetViewport(x, y, width, height);
  out_.Command(kCmdSetViewport);
  out_.Put(RectRecord{x, y, width, height});
}

void QueuedRenderDevice::GetViewport(int32_t out[4]) { std::memcpy(out, viewport_, sizeof(viewport_)); }

void QueuedRenderDevice::SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  scissor_[0] = x;
  scissor_[1] = y;
  scissor_[2] = width;
  scissor_[3] = height;
  // Setting a rectangle also turns the scissor on; there is no separate enabling call here.
  scissorEnabled_ = 1;
  if (!queuing_) return real_->SetScissorRect(x, y, width, height);
  out_.Command(kCmdSetScissorRect);
  out_.Put(RectRecord{x, y, width, height});
}

void QueuedRenderDevice::DisableScissor() {
  // The rectangle itself is kept, so GetScissorRect still returns the last one set while the
  // scissor is off.
  scissorEnabled_ = 0;
  if (!queuing_) return real_->DisableScissor();
  out_.Command(kCmdDisableScissor);
}

void QueuedRenderDevice::GetScissorRect(int32_t out[4]) { std::memcpy(out, scissor_, sizeof(scissor_)); }

void QueuedRenderDevice::TurnOffLightsFrom(int32_t firstLight) {
  if (!queuing_) return real_->TurnOffLightsFrom(firstLight);
  out_.Command(kCmdTurnOffLightsFrom);
  out_.Put(firstLight);
}

void QueuedRenderDevice::SetLight(int32_t index, const FixedLightDesc* light) {
  if (!queuing_) return real_->SetLight(index, light);
  // Zeroed first, so that a null light sends zeros rather than leftover stack bytes. hasLight
  // tells the reader whether the light part means anything.
  LightRecord record = {};
  record.index = index;
  record.hasLight = light != nullptr ? 1 : 0;
  if (light != nullptr) record.light = *light;
  out_.Command(kCmdSetLight);
  out_.Put(record);
}

void QueuedRenderDevice::SetAmbientLight(const float color[4]) {
  if (!queuing_) return real_->SetAmbientLight(color);
  out_.Command(kCmdSetAmbientLight);
  out_.Put(Vector(color));
}

void QueuedRenderDevice::ConfigureFog(const FogDesc* fog) {
  // A null descriptor changes nothing: it does not turn fog off, which is the job of TurnOffFog.
  if (fog == nullptr) return;
  SetFogMode(fog->mode);
  // While recording, the fog mode is also noted apart from the live one; TurnOffFog notes 0 the
  // same way, so the last fog call in the recording decides the value.
  if (recording_) recordedFogMode_ = fog->mode;
  if (!queuing_) return real_->ConfigureFog(fog);
  out_.Command(kCmdConfigureFog);
  out_.Put(*fog);
}

void QueuedRenderDevice::TurnOffFog() {
  SetFogMode(0);
  if (recording_) recordedFogMode_ = 0;
  if (!queuing_) return real_->TurnOffFog();
  out_.Command(kCmdTurnOffFog);
}

void QueuedRenderDevice::ResetCameraState() {
  if (!queuing_) return real_->ResetCameraState();
  out_.Command(kCmdResetCameraState);
}

}  // namespace orrery
