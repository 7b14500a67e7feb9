// GPU program objects: the base of every device program, the profile tags by
// which program texts are told apart, and the support test by tag. The
// device-specific program classes come from the device libraries through
// GpuProgramFactories.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class GpuProgramParamLayout;
class ShaderCompileErrorList;

// Program kinds.
inline constexpr int32_t kGpuProgramNone = -1;
inline constexpr int32_t kGpuProgramVertex = 1;
inline constexpr int32_t kGpuProgramFragment = 2;
inline constexpr int32_t kGpuProgramGeometry = 3;
inline constexpr int32_t kGpuProgramHull = 4;
inline constexpr int32_t kGpuProgramDomain = 5;
inline constexpr int32_t kGpuProgramLinked = 6;

// Program variants of one program (the fog modes of desktop OpenGL).
inline constexpr int32_t kGpuProgramVariantCount = 4;

class GpuProgram {
 public:
  GpuProgram();
  virtual ~GpuProgram();
  GpuProgram(const GpuProgram&) = delete;
  GpuProgram& operator=(const GpuProgram&) = delete;

  // False when failed; on desktop OpenGL vertex, fragment and linked programs
  // need their capability; true otherwise.
  bool IsUsable() const;

  // The layout of a variant (0 .. kGpuProgramVariantCount - 1), made empty on
  // first use; null for a variant out of range.
  GpuProgramParamLayout* GetParamLayout(int32_t variant);
  // The layout only if it exists.
  GpuProgramParamLayout* FindParamLayout(int32_t variant) const;

  int32_t kind = kGpuProgramNone;
  uint8_t failed = 0;
  uint8_t secondFlag = 0;

 private:
  GpuProgramParamLayout** layouts_ = nullptr;  // kGpuProgramVariantCount slots, made on first use
};

// A program that keeps its text (the OpenGL-family programs).
class GpuProgramWithText : public GpuProgram {
 public:
  explicit GpuProgramWithText(const LabeledString& text);
  const LabeledString& GetText() const { return text_; }

 private:
  LabeledString text_;
  int32_t reserved_[4] = {0, 0, 0, 0};
};

// Where the device program classes come from. Each returns null when its
// device cannot make the program (the program should then be marked failed
// by the maker, not returned).
struct GpuProgramFactories {
  // OpenGL low-level programs (kind 1 or 2) from the whole text.
  GpuProgram* (*openGLLowLevel)(int32_t kind, const LabeledString& text);
  // OpenGL linked programs from the text after the tag; compile and link
  // messages go to the error list (may be null).
  GpuProgram* (*openGLLinked)(const LabeledString& body, ShaderCompileErrorList* errors);
  // OpenGL ES 2.0 linked programs from the text after the tag.
  GpuProgram* (*gles2Linked)(const LabeledString& body, ShaderCompileErrorList* errors);
  GpuProgram* (*d3d9)(int32_t kind, const LabeledString& text);
  GpuProgram* (*d3d11)(int32_t kind, const LabeledString& text);
};

// Installs the factories (null entries make nothing).
void SetGpuProgramFactories(const GpuProgramFactories& factories);
const GpuProgramFactories& GetGpuProgramFactories();

// The profile tags in the order they are tested (1-30), each known by its
// role; the first tag that begins the text decides.
enum class GpuProgramTagRole : int32_t {
  kOpenGLVertex,     // 1, 2
  kOpenGLFragment,   // 3, 4
  kOpenGLLinked,     // 5
  kGles2Linked,      // 6
  kRetired,          // 7: logged, no program
  kD3D9Vertex,       // 8, 9
  kD3D9Fragment,     // 10-12
  kD3D11LowVertex,   // 13: tier at most 2
  kD3D11LowFragment, // 14
  kD3D11Vertex,      // 15-17: tier at least 3
  kD3D11Fragment,    // 18-20
  kD3D11Geometry,    // 21, 22
  kD3D11Hull,        // 23
  kD3D11Domain,      // 24
  kForeign,          // 25-30: no program, no message
};

struct GpuProgramTag {
  const char* text;
  GpuProgramTagRole role;
};

inline constexpr int32_t kGpuProgramTagCount = 30;
const GpuProgramTag* GetGpuProgramTags();
// The tag that begins the text, or null.
const GpuProgramTag* FindGpuProgramTag(const char* text);

// The text a compiler emits when a pass has no program for this platform;
// it is logged instead of reported as an unknown profile.
inline constexpr const char* kNoProgramText = "// no program for this platform";
// Error texts of CreateGpuProgram.
inline constexpr const char* kUnknownProfilePrefix = "Unknown GPU program profile: ";
inline constexpr const char* kEmptyProgramMessage = "Empty GPU program text";

// The support test by tag for the current device (the null device supports
// every text).
bool IsGpuProgramSupported(const char* text);
// The same for a given device kind and Direct3D 11 tier.
bool IsGpuProgramSupportedFor(const char* text, RendererKind kind, int32_t d3d11Tier);

}  // namespace orrery
