/*
 * Applies a shader pass to the render device, and makes the screen copies that some passes publish
 * as textures. ShaderPass::Apply either acquires and publishes a screen copy for the current
 * camera or sets fog, programs and fixed state, and returns the vertex layout to draw with.
 * Camera, framebuffer and texture pool are reached through a replaceable service table. Copies are
 * held in globals until ReleaseScreenCopyTextures gives them back, so within that span a named
 * copy is made once and shared.
 */
#include "shader/runtime/PassApplication.h"

#include <cstring>
#include <vector>

#include "core/math/Matrix4x4.h"
#include "render/GlobalFogMode.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/runtime/ScreenCopyServices.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3, as the cast truncates.
int32_t RoundFloatToNearest(float value) { return static_cast<int32_t>(value + (value < 0 ? -0.5f : 0.5f)); }

// The property that unnamed screen copies are published under.
constexpr const char* kDefaultScreenCopyName = "orr_PassScreenCopy";
// Scale-and-bias of the screen-copy texture matrix: clip space to texture
// space, with the vertical axis negated when the projection is not flipped.
constexpr float kScreenCopyScale = 0.5f;
constexpr float kScreenCopyUnflippedScaleY = -0.5f;
// Added before a viewport size is truncated to whole pixels.
constexpr float kViewportRounding = 0.5f;
// The pool's format codes and the depth request of a screen copy.
constexpr int32_t kPoolDefaultFormat = 7;
constexpr int32_t kPoolDefaultHighRangeFormat = 9;
constexpr int32_t kScreenCopyDepth = 2;
constexpr int32_t kBilinearFilter = 1;
constexpr int32_t kTexGenEyeLinear = 3;

// These defaults stand in until real services are set. As they report no camera, a screen-copy
// pass then does nothing.
bool NoRenderTargets() { return false; }
void* NoCamera() { return nullptr; }
bool NoActiveTarget(int32_t*, int32_t*) { return false; }
void ZeroRect(void*, float rect[4]) { rect[0] = rect[1] = rect[2] = rect[3] = 0.0f; }
bool NotHighRange(void*) { return false; }
void IdentityProjection(void*, float out[16]) {
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = out[5] = out[10] = out[15] = 1.0f;
}
BindableTexture* NoTemporary(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void IgnoreTexture(BindableTexture*) {}
void IgnoreCopy(BindableTexture*, int32_t, int32_t, int32_t, int32_t) {}
void IgnoreFlip(BindableTexture*, bool) {}
void IgnoreFilter(BindableTexture*, int32_t) {}

const ScreenCopyServices kDefaultServices = {
    NoRenderTargets, NoCamera, NoActiveTarget, ZeroRect, ZeroRect, NotHighRange, IdentityProjection,
    NoTemporary,     IgnoreTexture, IgnoreCopy, IgnoreFlip, IgnoreFilter,
};
const ScreenCopyServices* gServices = &kDefaultServices;

struct NamedCopy {
  int32_t nameId;
  BindableTexture* texture;
};

// Screen copies of the current camera (main thread).
BindableTexture* gUnnamedCopy = nullptr;
std::vector<NamedCopy>* gNamedCopies = nullptr;

// The list is made on first use; functions that only read or clear it test the pointer instead of
// creating it.
std::vector<NamedCopy>& NamedCopies() {
  if (gNamedCopies == nullptr) gNamedCopies = new std::vector<NamedCopy>;
  return *gNamedCopies;
}

void FillScreenCopy(void* camera, BindableTexture* texture) {
  float rect[4];
  gServices->cameraScreenRect(camera, rect);
  gServices->copyFromFramebuffer(texture, RoundFloatToNearest(rect[0]), RoundFloatToNearest(rect[1]),
                                 RoundFloatToNearest(rect[2]), RoundFloatToNearest(rect[3]));
  gServices->setTexelSizeYFlipped(texture, false);
}

}  // namespace

void SetScreenCopyServices(const ScreenCopyServices* services) {
  // Null brings back the defaults, so gServices always points to a table and callers need no test.
  gServices = services != nullptr ? services : &kDefaultServices;
}
const ScreenCopyServices& GetScreenCopyServices() { return *gServices; }

const float* ShaderMatrixValue::Evaluate(const MaterialPropertySheet* sheet) const {
  // An id of -1 marks a literal matrix. The returned pointer then leads into this object and lasts
  // no longer than it does.
  if (propertyId == -1) return literal;
  int32_t count = 0;
  PropertySource source = kSourceDefault;
  return LookupMatrixProperty(sheet, propertyId, 16, &count, &source);
}

TexturePropertyBinding* ResolveTextureParamBinding(const TextureParamRef& param, const MaterialPropertySheet* sheet) {
  PropertySource source = kSourceDefault;
  TexturePropertyBinding* binding = FindTextureBinding(sheet, param.textureProperty, kTextureDimensionAny, &source);
  if (binding != nullptr && param.matrixProperty != -1) {
    // The override is written into the binding that was found, so it remains in force for later
    // users of that binding. The identity flag is cleared because the matrix now comes from a
    // property.
    binding->matrixPropertyId = param.matrixProperty;
    binding->isIdentity = 0;
  }
  return binding;
}

void QueryTextureParamInfo(const TextureParamRef& param, int32_t* dimension, int32_t* texGenMode,
                           const MaterialPropertySheet* sheet) {
  QueryTextureBindingInfo(sheet, param.textureProperty, dimension, texGenMode);
}

int32_t DefaultScreenCopyNameId() {
  // Asked for every pass that copies the screen: made again after the
  // property names are released.
  static KeptPropertyId id(kDefaultScreenCopyName);
  return id.Get();
}

// An unnamed copy is taken afresh on each call, while a named one is taken once and then reused
// until the copies are released or reset. The result may be null when the pool provides no
// texture.
BindableTexture* AcquireScreenCopyTexture(void* camera, int32_t nameId) {
  int32_t width = 0;
  int32_t height = 0;
  if (!gServices->activeTargetSize(&width, &height)) {
    float rect[4];
    gServices->cameraPixelViewport(camera, rect);
    // The camera's viewport counts only when no active target gives a size. Adding a half before
    // truncation turns 639.6 into 640.
    width = static_cast<int32_t>(rect[2] + kViewportRounding);
    height = static_cast<int32_t>(rect[3] + kViewportRounding);
  }
  const int32_t format = gServices->cameraHighRange(camera) ? kPoolDefaultHighRangeFormat : kPoolDefaultFormat;
  if (nameId == -1) {
    // The previous unnamed copy goes back before the next is requested, so at most one is held at
    // a time.
    if (gUnnamedCopy != nullptr) gServices->releaseTemporary(gUnnamedCopy);
    gUnnamedCopy = gServices->getTemporary(width, height, kScreenCopyDepth, format, 0, 0);
    if (gUnnamedCopy != nullptr) FillScreenCopy(camera, gUnnamedCopy);
    return gUnnamedCopy;
  }
  std::vector<NamedCopy>& copies = NamedCopies();
  for (const NamedCopy& copy : copies) {
    // Returns the earlier image as it is, without copying the screen again.
    if (copy.nameId == nameId && copy.texture != nullptr) return copy.texture;
  }
  BindableTexture* texture = gServices->getTemporary(width, height, kScreenCopyDepth, format, 0, 0);
  // The entry is stored even when the texture is null, which is why the search above and the
  // release below test for null.
  copies.push_back(NamedCopy{nameId, texture});
  if (texture != nullptr) FillScreenCopy(camera, texture);
  return texture;
}

void PublishScreenCopyTexture(BindableTexture* texture, int32_t nameId) {
  if (texture == nullptr) return;
  gServices->setFilterMode(texture, kBilinearFilter);
  MaterialPropertySheet* global = GetGlobalPropertySheet();
  if (global == nullptr) return;
  TexturePropertyBinding* binding = global->SetTexture(nameId, texture);
  if (binding == nullptr) return;

  RenderDevice* device = GetRenderDevice();
  const bool flipped = device != nullptr && (device->GetFlipProjectionY() || device->UsesOpenGLClipSpace());
  const float s = kScreenCopyScale;
  // Vertical clip positions -1 and 1 map to 0 and 1 with the positive scale, and to 1 and 0 with
  // the negative one, since the bias of 0.5 is the same in both cases.
  const float t = flipped ? kScreenCopyScale : kScreenCopyUnflippedScaleY;
  Matrix4x4 scaleBias;
  std::memset(scaleBias.m, 0, sizeof(scaleBias.m));
  scaleBias.Get(0, 0) = s;
  scaleBias.Get(0, 3) = s;
  scaleBias.Get(1, 1) = t;
  scaleBias.Get(1, 3) = s;
  scaleBias.Get(2, 2) = s;
  scaleBias.Get(2, 3) = s;
  scaleBias.Get(3, 3) = 1.0f;
  Matrix4x4 projection;
  gServices->cameraProjection(gServices->currentCamera(), projection.m);
  Matrix4x4 product;
  // The projection acts first and the scale and bias second, which takes eye-space positions to
  // texture coordinates. That fits the eye-linear coordinate generation set below.
  MultiplyMatrix4x4Dispatched(scaleBias, projection, product);
  binding->SetMatrix(product.m);
  binding->SetTexGenMode(kTexGenEyeLinear);
}

void ReleaseScreenCopyTextures() {
  if (gUnnamedCopy != nullptr) gServices->releaseTemporary(gUnnamedCopy);
  // Cleared so that the next unnamed request does not release the same texture twice.
  gUnnamedCopy = nullptr;
  if (gNamedCopies == nullptr) return;
  for (const NamedCopy& copy : *gNamedCopies) {
    if (copy.texture != nullptr) gServices->releaseTemporary(copy.texture);
  }
  gNamedCopies->clear();
}

// Forgets the copies without giving them back to the pool, unlike ReleaseScreenCopyTextures.
void ResetScreenCopyTextures() {
  gUnnamedCopy = nullptr;
  if (gNamedCopies != nullptr) gNamedCopies->clear();
}

// Counts entries, including those whose texture is null; the unnamed copy is not among them.
int32_t CountNamedScreenCopies() { return gNamedCopies != nullptr ? static_cast<int32_t>(gNamedCopies->size()) : 0; }

// ------------------------------------------------------- ShaderPass::Apply

const VertexBatchLayout* ShaderPass::ApplyGpuState(const MaterialPropertySheet* sheet) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return nullptr;
  // A pass fog mode of -1 takes the global mode; a resulting 0 turns fog off.
  const int32_t mode = fogMode == -1 ? GetGlobalFogMode() : fogMode;
  if (mode != 0) {
    device->ConfigureFogFromProperties(mode, &fogStart, &fogEnd, &fogDensity, &fogColor, sheet);
  } else {
    device->TurnOffFog();
  }

  // Stages without a program or a matching variant stay null, and the device receives the whole
  // array, so each stage's state is passed on.
  GpuProgram* programs[kProgramStageCount] = {};
  ProgramVariant* vertexVariant = nullptr;
  for (int32_t i = 0; i < kProgramStageCount; ++i) {
    if (stages[i] == nullptr) continue;
    ProgramVariant* variant = KeywordVariantSelector(stages[i]);
    if (variant == nullptr) continue;
    programs[i] = variant->GetProgram();
    // Only the vertex stage's variant is remembered, since its channels decide the layout returned
    // to the caller.
    if (i == kVertexProgramStage) vertexVariant = variant;
  }
  device->SetGpuPrograms(programs, sheet);
  const VertexBatchLayout* result = vertexVariant != nullptr ? &vertexVariant->channels : nullptr;

  device->SetLightingState(lighting != 0, separateSpecular != 0, colorMaterial);
  // A vertex program can read the material colours itself, so they are set for it even when fixed
  // lighting is off.
  if (lighting != 0 || stages[kVertexProgramStage] != nullptr)
    device->SetMaterialFromProperties(&ambient, &diffuse, &specular, &emission, &shininess, sheet);
  device->SetColorFromProperty(&color, sheet);
  device->SetBlendStateFromProperties(blendState, &alphaReference, sheet);
  device->SetDepthState(depthState);
  device->SetRasterState(rasterState);
  return result;
}

const VertexBatchLayout* ShaderPass::Apply(const MaterialPropertySheet* sheet) {
  if (kind == kPassScreenCopy) {
    if (void* camera = gServices->currentCamera()) {
      BindableTexture* texture = AcquireScreenCopyTexture(camera, screenCopyName);
      // Unnamed copies are published under the default name, as -1 is no property id. A null
      // texture is ignored by the publishing function.
      PublishScreenCopyTexture(texture, screenCopyName != -1 ? screenCopyName : DefaultScreenCopyNameId());
    }
    // A screen-copy pass sets no drawing state, and null tells the caller that there is no vertex
    // layout.
    return nullptr;
  }
  const VertexBatchLayout* result = ApplyGpuState(sheet);
  RenderDevice* device = GetRenderDevice();
  // Texture combiners apply only while the fragment stage is not enabled. The question has to come
  // after ApplyGpuState, which sets the programs.
  if (device != nullptr && !device->IsCapabilityEnabled(kFragmentProgramStage))
    device->ApplyTextureCombiners(stageState, sheet);
  // Without a vertex variant, or without a device, the pass's own channels serve as the layout.
  return result != nullptr ? result : &channels;
}

}  // namespace orrery
