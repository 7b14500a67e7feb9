/*
 * Turns program texts into device programs and supplies their parameter values when they are
 * bound. The tag at the start of a text gives a role; the role, the renderer kind and for some
 * roles the Direct3D 11 tier select an entry of gFactories, so the factories have to be installed
 * before creation can yield a program. Each program owns its parameter layouts, one per variant,
 * made when first asked for. SetGpuPrograms picks the variant, resolves each stage's layout
 * against the property sheet into a block that the device keeps per stage, and passes programs and
 * blocks on together.
 */
#include "render/device/GpuProgram.h"

#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "render/device/DeviceAllocationLabels.h"
#include "render/device/DeviceShaderServices.h"
#include "render/device/GpuProgramParamLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

using Role = GpuProgramTagRole;

// Tags of the lengths 10, 14, 10, 14, 6, 6, 10, 6, 6, 6, 6, 6, 14, 14, 7, 6,
// 6, 7, 6, 6, 6, 6, 6, 6, 6, 6, 10, 10, 7, 7; no tag begins with an earlier
// one except where the earlier is longer.
constexpr GpuProgramTag kTags[kGpuProgramTagCount] = {
    {"!!ARBvp1.0", Role::kOpenGLVertex},       {"!!VP1.0-legacy", Role::kOpenGLVertex},
    {"!!ARBfp1.0", Role::kOpenGLFragment},     {"!!FP1.0-legacy", Role::kOpenGLFragment},
    {"!!GLSL", Role::kOpenGLLinked},           {"!!GLES", Role::kGles2Linked},
    {"!!RETIRED0", Role::kRetired},            {"vs_2_0", Role::kD3D9Vertex},
    {"vs_3_0", Role::kD3D9Vertex},             {"ps_2_0", Role::kD3D9Fragment},
    {"ps_2_a", Role::kD3D9Fragment},           {"ps_3_0", Role::kD3D9Fragment},
    {"vs_4_0_level_9", Role::kD3D11LowVertex}, {"ps_4_0_level_9", Role::kD3D11LowFragment},
    {"vs_dx11", Role::kD3D11Vertex},           {"vs_4_0", Role::kD3D11Vertex},
    {"vs_5_0", Role::kD3D11Vertex},            {"ps_dx11", Role::kD3D11Fragment},
    {"ps_4_0", Role::kD3D11Fragment},          {"ps_5_0", Role::kD3D11Fragment},
    {"gs_4_0", Role::kD3D11Geometry},          {"gs_5_0", Role::kD3D11Geometry},
    {"hs_5_0", Role::kD3D11Hull},              {"ds_5_0", Role::kD3D11Domain},
    {"!!pspv", Role::kForeign},                {"!!pspf", Role::kForeign},
    {"!!metal-vs", Role::kForeign},            {"!!metal-fs", Role::kForeign},
    {"!!vk-vs", Role::kForeign},               {"!!vk-fs", Role::kForeign},
};

constexpr const char* kRetiredProfileLog = "GPU program profile is no longer supported; pass has no program";
constexpr const char* kNoProgramLog = "GPU program pass has no program for this platform";

// Until SetGpuProgramFactories runs, all entries are null and CreateGpuProgram returns null even
// for a tag that fits the renderer.
GpuProgramFactories gFactories = {nullptr, nullptr, nullptr, nullptr, nullptr};

bool IsOpenGLKind(RendererKind kind) { return kind == kRendererOpenGL; }
bool IsGles2Kind(RendererKind kind) { return kind == kRendererGles2 || kind == kRendererGles2Variant; }

// The kind is only handed to the factory. Nothing here writes GpuProgram::kind, which IsUsable
// reads later, so the factory's program has to carry it.
GpuProgram* MakeWith(GpuProgram* (*factory)(int32_t, const LabeledString&), int32_t kind, const LabeledString& text) {
  return factory != nullptr ? factory(kind, text) : nullptr;
}

// Linked programs get the text without its tag: "!!GLSL" is 6 characters long, so the body starts
// at the seventh. The caller must pass the length of a tag that was really matched, which keeps
// the cut inside the text.
GpuProgram* MakeLinked(GpuProgram* (*factory)(const LabeledString&, ShaderCompileErrorList*),
                       const LabeledString& text, size_t tagLength, ShaderCompileErrorList* errors) {
  if (factory == nullptr) return nullptr;
  // The body is a local that ends with this call, so a factory must not keep a reference to it.
  const LabeledString body(text.View().substr(tagLength), kLabelString);
  return factory(body, errors);
}

}  // namespace

GpuProgram::GpuProgram() = default;

// Defined here because the header only forward-declares the layout class, and deleting the layouts
// needs the full type. Slots of variants that were never requested are still null, which delete
// accepts.
GpuProgram::~GpuProgram() {
  if (layouts_ == nullptr) return;
  for (int32_t i = 0; i < kGpuProgramVariantCount; ++i) delete layouts_[i];
  delete[] layouts_;
}

bool GpuProgram::IsUsable() const {
  if (failed != 0) return false;
  RenderDevice* device = GetRenderDevice();
  // Only desktop OpenGL has capabilities to check. With another renderer, or with no device at
  // all, a program that has not failed counts as usable.
  if (device == nullptr || device->GetRendererKind() != kRendererOpenGL) return true;
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  switch (kind) {
    case kGpuProgramVertex: return caps.hasVertexPrograms != 0;
    case kGpuProgramFragment: return caps.hasFragmentPrograms != 0;
    case kGpuProgramLinked: return caps.hasGlsl != 0;
    default: return true;
  }
}

// The program owns the returned layout, and the pointer stays good until the program is destroyed.
// Since this call allocates, code that only wants to look should use FindParamLayout.
GpuProgramParamLayout* GpuProgram::GetParamLayout(int32_t variant) {
  if (variant < 0 || variant >= kGpuProgramVariantCount) return nullptr;
  if (layouts_ == nullptr) {
    layouts_ = new GpuProgramParamLayout*[kGpuProgramVariantCount];
    for (int32_t i = 0; i < kGpuProgramVariantCount; ++i) layouts_[i] = nullptr;
  }
  if (layouts_[variant] == nullptr) layouts_[variant] = new GpuProgramParamLayout;
  return layouts_[variant];
}

GpuProgramParamLayout* GpuProgram::FindParamLayout(int32_t variant) const {
  if (layouts_ == nullptr || variant < 0 || variant >= kGpuProgramVariantCount) return nullptr;
  return layouts_[variant];
}

GpuProgramWithText::GpuProgramWithText(const LabeledString& text) : text_(text.View(), kLabelString) {}

// Replaces all five entries at once. To change a single one, copy the current set from
// GetGpuProgramFactories, edit the copy and install it; programs already made are not touched.
void SetGpuProgramFactories(const GpuProgramFactories& factories) { gFactories = factories; }
const GpuProgramFactories& GetGpuProgramFactories() { return gFactories; }

const GpuProgramTag* GetGpuProgramTags() { return kTags; }

// A case-sensitive prefix test from the very first character, so a leading blank or line break
// hides the tag. An empty text matches nothing, because no tag is empty.
const GpuProgramTag* FindGpuProgramTag(const char* text) {
  if (text == nullptr) return nullptr;
  for (const GpuProgramTag& tag : kTags) {
    // The first match wins, so longer tags must stand before their own prefixes.
    // "vs_4_0_level_9_3" matches "vs_4_0_level_9" and gets the low role; were "vs_4_0" earlier in
    // the table, it would be taken as a full Direct3D 11 vertex program.
    if (std::strncmp(text, tag.text, std::strlen(tag.text)) == 0) return &tag;
  }
  return nullptr;
}

bool IsGpuProgramSupportedFor(const char* text, RendererKind kind, int32_t d3d11Tier) {
  // Decided before the text is looked at, so the null device accepts even a null text.
  if (kind == kRendererNull) return true;
  const GpuProgramTag* tag = FindGpuProgramTag(text);
  // A text without a known tag passes this test; it is CreateGpuProgram that reports it as a
  // compile error.
  if (tag == nullptr) return true;
  switch (tag->role) {
    case Role::kOpenGLVertex:
    case Role::kOpenGLFragment:
    case Role::kOpenGLLinked: return IsOpenGLKind(kind);
    case Role::kGles2Linked: return IsGles2Kind(kind);
    case Role::kRetired: LogPrintf("%s\n", kRetiredProfileLog); return false;
    case Role::kD3D9Vertex:
    case Role::kD3D9Fragment: return kind == kRendererD3D9;
    case Role::kD3D11LowVertex:
    // The low and full vertex and fragment profiles exclude each other by tier: at tier 2
    // "vs_4_0_level_9" is supported and "vs_4_0" is not, at tier 3 it is the other way round.
    case Role::kD3D11LowFragment: return kind == kRendererD3D11 && d3d11Tier <= 2;
    case Role::kD3D11Vertex:
    case Role::kD3D11Fragment:
    case Role::kD3D11Geometry:
    case Role::kD3D11Hull:
    case Role::kD3D11Domain: return kind == kRendererD3D11 && d3d11Tier >= 3;
    case Role::kForeign: return false;
  }
  return false;
}

bool IsGpuProgramSupported(const char* text) {
  RenderDevice* device = GetRenderDevice();
  const RendererKind kind = device != nullptr ? device->GetRendererKind() : kRendererNone;
  return IsGpuProgramSupportedFor(text, kind, GetGraphicsCapabilities().d3d11FeatureTier);
}

// The virtual destructor runs the device class's cleanup and then frees the layouts. Null is
// accepted.
void RenderDevice::ReleaseGpuProgram(GpuProgram* program) { delete program; }

GpuProgram* RenderDevice::CreateGpuProgram(ProgramVariant*, const LabeledString& programText,
                                           ShaderCompileErrorList* errors) {
  const RendererKind kind = GetRendererKind();
  const int32_t tier = GetGraphicsCapabilities().d3d11FeatureTier;
  const GpuProgramTag* tag = FindGpuProgramTag(programText.CStr());
  if (tag == nullptr) {
    // The whole text must equal the marker, not just begin with it. This case is logged and adds
    // nothing to the error list.
    if (programText.View() == kNoProgramText) {
      LogPrintf("%s\n", kNoProgramLog);
    } else if (programText.Empty()) {
      GetDeviceShaderServices().addCompileError(errors, kEmptyProgramMessage);
    } else {
      // At most ten characters of the text are quoted, which keeps a whole shader out of the
      // message: "xs_9_9_long_text" is reported as "xs_9_9_lon".
      const LabeledString message =
          FormatString("%s%.10s", kUnknownProfilePrefix, programText.CStr());
      GetDeviceShaderServices().addCompileError(errors, message.CStr());
    }
    return nullptr;
  }
  const size_t tagLength = std::strlen(tag->text);
  // A known tag that does not fit this renderer returns null without a compile error, so a null
  // result does not imply an entry in the error list.
  switch (tag->role) {
    case Role::kOpenGLVertex:
      return IsOpenGLKind(kind) ? MakeWith(gFactories.openGLLowLevel, kGpuProgramVertex, programText) : nullptr;
    case Role::kOpenGLFragment:
      return IsOpenGLKind(kind) ? MakeWith(gFactories.openGLLowLevel, kGpuProgramFragment, programText) : nullptr;
    case Role::kOpenGLLinked:
      return IsOpenGLKind(kind) ? MakeLinked(gFactories.openGLLinked, programText, tagLength, errors) : nullptr;
    case Role::kGles2Linked:
      return IsGles2Kind(kind) ? MakeLinked(gFactories.gles2Linked, programText, tagLength, errors) : nullptr;
    case Role::kRetired: LogPrintf("%s\n", kRetiredProfileLog); return nullptr;
    case Role::kD3D9Vertex:
      return kind == kRendererD3D9 ? MakeWith(gFactories.d3d9, kGpuProgramVertex, programText) : nullptr;
    case Role::kD3D9Fragment:
      return kind == kRendererD3D9 ? MakeWith(gFactories.d3d9, kGpuProgramFragment, programText) : nullptr;
    case Role::kD3D11LowVertex:
      return kind == kRendererD3D11 && tier <= 2 ? MakeWith(gFactories.d3d11, kGpuProgramVertex, programText)
                                                 : nullptr;
    case Role::kD3D11LowFragment:
      return kind == kRendererD3D11 && tier <= 2 ? MakeWith(gFactories.d3d11, kGpuProgramFragment, programText)
                                                 : nullptr;
    case Role::kD3D11Vertex:
      return kind == kRendererD3D11 && tier >= 3 ? MakeWith(gFactories.d3d11, kGpuProgramVertex, programText)
                                                 : nullptr;
    case Role::kD3D11Fragment:
      return kind == kRendererD3D11 && tier >= 3 ? MakeWith(gFactories.d3d11, kGpuProgramFragment, programText)
                                                 : nullptr;
    case Role::kD3D11Geometry:
      return kind == kRendererD3D11 ? MakeWith(gFactories.d3d11, kGpuProgramGeometry, programText) : nullptr;
    case Role::kD3D11Hull:
      return kind == kRendererD3D11 ? MakeWith(gFactories.d3d11, kGpuProgramHull, programText) : nullptr;
    case Role::kD3D11Domain:
      return kind == kRendererD3D11 ? MakeWith(gFactories.d3d11, kGpuProgramDomain, programText) : nullptr;
    case Role::kForeign: return nullptr;
  }
  return nullptr;
}

void RenderDevice::SetGpuPrograms(GpuProgram* const stagePrograms[kProgramStageCount],
                                  const MaterialPropertySheet* sheet) {
  // The OpenGL devices keep a program variant per fog mode.
  int32_t variant = GetRendererKind() == kRendererOpenGL || IsGles2Kind(GetRendererKind()) ? GetFogMode() : 0;
  // The variant indexes the layout slots 0 to 3. A fog mode outside that range uses slot 0 instead
  // of getting a null layout, which would leave the stage without values.
  if (variant >= kGpuProgramVariantCount) variant = 0;
  if (variant < 0) variant = 0;
  // An entry stays null for a stage with no program, with no values to resolve or whose block
  // could not be allocated, so the receiver must accept null blocks beside non-null programs.
  void* blocks[kProgramStageCount] = {};
  for (int32_t stage = 0; stage < kProgramStageCount; ++stage) {
    GpuProgram* program = stagePrograms[stage];
    if (program == nullptr) continue;
    GpuProgramParamLayout* layout = program->GetParamLayout(variant);
    if (layout == nullptr) continue;
    // A new layout starts in the changed state, so the first bind of a variant passes through
    // here. The block size is read only afterwards, so that it includes parameters added by the
    // preparation.
    if (layout->GetLookupState() != kLookupBuilt) PrepareGpuProgramLayout(program, variant);
    if (layout->GetValueBlockSize() <= 0) continue;
    blocks[stage] = ProgramValueBlockFor(stage, layout->GetValueBlockSize());
    // No reference lists are passed, so the block holds the values as they are at this moment and
    // is resolved again on each call.
    if (blocks[stage] != nullptr) layout->ResolveValues(sheet, static_cast<uint8_t*>(blocks[stage]), nullptr, nullptr);
  }
  SetResolvedGpuPrograms(stagePrograms, blocks);
}

// Returns the stage's own block, reused from call to call. The pointer is good until a larger size
// is requested for the same stage, and the next resolve for that stage overwrites its contents.
void* RenderDevice::ProgramValueBlockFor(int32_t stage, int32_t size) {
  ProgramValueBlock& block = programValues_[stage];
  if (size <= block.capacity) return block.data;
  // Grown in steps of 256 bytes, so that a few programs of slightly
  // different sizes settle on one block.
  const int32_t capacity = (size + 255) & ~255;
  // Rounding gives 512 for a size of 300 and 256 for a size of exactly 256. The new block is
  // obtained before the old one is freed, so a failed allocation leaves the old block and its
  // capacity intact. Old contents are not carried over, as the caller fills the block anew.
  void* data = ORRERY_ALLOC_ALIGNED(static_cast<size_t>(capacity), 16, kLabelDeviceObjects);
  if (data == nullptr) return nullptr;
  ORRERY_FREE(block.data, kLabelDeviceObjects);
  block.data = data;
  block.capacity = capacity;
  return data;
}

}  // namespace orrery
