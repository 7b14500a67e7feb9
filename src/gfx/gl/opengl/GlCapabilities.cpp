/*
 * Turns what an OpenGL context reports into the engine's capability record.
 * DetectOpenGLCapabilities needs a current context: it reads the driver's texts, parses and
 * possibly caps the version, and sets each feature from the extension list, the version number and
 * the loaded entry points. Driver rules then switch off or adjust features, and the shader level
 * is computed last because it depends on what the rules left. The parsing, clamping and level
 * functions work on their arguments alone, while the render-texture formats are found by building
 * small framebuffers.
 */
#include "gfx/gl/opengl/GlCapabilities.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "gfx/gl/opengl/GlFunctions.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLDeviceTexts.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery {

namespace {

// Either argument may be null, which counts as not found. The match may lie anywhere and is
// case-sensitive.
bool Contains(const char* text, const char* part) {
  return text != nullptr && part != nullptr && std::strstr(text, part) != nullptr;
}

// Only the text may be null; the prefix must be a real string.
bool StartsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value starts at 0 because OpenGL leaves the variable alone when it rejects a name, so an
// unknown limit reads as 0.
int32_t GetInteger(GLenum name) {
  GLint value = 0;
  gl::GetIntegerv(name, &value);
  return value;
}

// Call it only when the matching program extension is present, as DetectOpenGLCapabilities does;
// otherwise the target is not a valid name.
int32_t GetProgramLimit(GLenum target, GLenum name) {
  GLint value = 0;
  gl::GetProgramivARB(target, name, &value);
  return value;
}

// Driver versions compare as (major << 16 | minor, build << 16 | revision).
// A version of all zeros is unknown (the platform has no display-driver
// file to read it from, always so here): a rule for old drivers then does
// not act, or it would turn features off on every current driver of that
// vendor.
bool DriverVersionKnown(const uint32_t version[2]) { return version[0] != 0 || version[1] != 0; }

// Packing keeps the order of the four numbers as long as the last three fit in 16 bits. Version
// 6.13.10.3081 is below 6.13.10.3082: the high words are equal, so the low words decide.
bool DriverVersionBelow(const uint32_t version[2], uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!DriverVersionKnown(version)) return false;
  const uint32_t high = (a << 16) | b;
  const uint32_t low = (c << 16) | d;
  return version[0] < high || (version[0] == high && version[1] < low);
}

// Differs from DriverVersionBelow only in that the exact version a.b.c.d is included.
bool DriverVersionAtMost(const uint32_t version[2], uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (!DriverVersionKnown(version)) return false;
  const uint32_t high = (a << 16) | b;
  const uint32_t low = (c << 16) | d;
  return version[0] < high || (version[0] == high && version[1] <= low);
}

// The first three numbers of a version text ("2.1.8543 ..." gives 2, 1,
// 8543); false when there are fewer.
bool ReadVersionTriple(const char* text, int32_t out[3]) {
  // On failure some of the numbers may already be written, so use the array only when this returns
  // true.
  return text != nullptr && std::sscanf(text, "%d.%d.%d", &out[0], &out[1], &out[2]) == 3;
}

// Seven numbers "a.b.c - Build d.e.f.g" style; the last four of them.
bool ReadSevenNumbers(const char* text, int32_t lastFour[4]) {
  // The first three numbers must be present for the match but are then dropped.
  int32_t first[3];
  return text != nullptr &&
         std::sscanf(text, "%d.%d.%d - Build %d.%d.%d.%d", &first[0], &first[1], &first[2], &lastFour[0],
                     &lastFour[1], &lastFour[2], &lastFour[3]) == 7;
}

void LogRule(int32_t rule) { LogPrintf(gltext::kWorkaroundLogFormat, rule), LogPrintf("\n"); }

// Builds an 8 by 8 texture of the given format, attaches it with the depth buffer and asks the
// driver whether the result can be rendered to. The framebuffer stays bound afterwards;
// FillRenderTextureFormats unbinds it after its last test.
bool TestRenderTextureColorFormat(GLuint framebuffer, GLuint depthBuffer, GLuint texture, GLint internalFormat,
                                  GLenum format, GLenum type) {
  gl::BindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter expects mipmaps, and this texture has only level 0, so a filter
  // without mipmaps is needed for it to be complete.
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl::TexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, 0);
  // With a null pixel pointer storage is reserved but not filled. The same texture object is given
  // new storage for each format tested.
  gl::TexImage2D(GL_TEXTURE_2D, 0, internalFormat, 8, 8, 0, format, type, nullptr);
  gl::BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
  const bool complete = gl::CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl::BindTexture(GL_TEXTURE_2D, 0);
  return complete;
}

// The extension alone is not enough: each format up to the -1 that ends the array must also appear
// in the driver's own list. A missing -1 would send the loop past the end.
bool AreCompressedTextureFormatsSupported(const char* extensions, const GLint* formats) {
  if (!ExtensionListContains(extensions, "GL_EXT_texture_compression_s3tc")) return false;
  const int32_t count = std::clamp(GetInteger(GL_NUM_COMPRESSED_TEXTURE_FORMATS), 0, 4096);
  GLint supported[4096];
  if (count > 0) gl::GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, supported);
  for (const GLint* format = formats; *format != -1; ++format) {
    // With an empty driver list the search ends at once, so any wanted format makes the answer
    // false.
    if (std::find(supported, supported + count, *format) == supported + count) return false;
  }
  return true;
}

}  // namespace

// Counts runs of non-blank characters, so doubled or trailing blanks add nothing: "GL_A  GL_B "
// gives 2. A null list gives 0.
int32_t CountExtensionNames(const char* list) {
  int32_t count = 0;
  bool inName = false;
  for (const char* at = list; at != nullptr && *at != '\0'; ++at) {
    const bool blank = *at == ' ';
    if (!blank && !inName) ++count;
    inName = !blank;
  }
  return count;
}

// Finds whole names only. "GL_EXT_texture" is not found in a list that holds just
// "GL_EXT_texture3D", because the character after the match is '3' and not a blank or the end.
bool ExtensionListContains(const char* list, const char* name) {
  // A name containing a blank could match across two neighbouring entries, so it is refused, as
  // are empty and null names.
  if (name == nullptr || name[0] == '\0' || std::strchr(name, ' ') != nullptr || list == nullptr) return false;
  const size_t length = std::strlen(name);
  const char* search = list;
  while (const char* found = std::strstr(search, name)) {
    // The order matters: at the very start of the list there is no character before the match to
    // look at.
    const bool starts = found == list || found[-1] == ' ';
    const char after = found[length];
    if (starts && (after == ' ' || after == '\0')) return true;
    // Skipping the whole match loses nothing. The name has no blank in it, so no other entry can
    // begin inside the matched part.
    search = found + length;
  }
  return false;
}

// Reads all leading digits as the major number but a single digit as the minor: "4.6.0 ..." gives
// 4 and 6, and "1.15" gives 1 and 1. A null text, or one that does not begin with a digit or a
// point, leaves the defaults of GlVersion.
GlVersion ParseGlVersion(const char* text) {
  GlVersion version;
  if (text == nullptr) return version;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    version.major = version.major * 10 + (*p - '0');
    ++p;
  }
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') version.minor = p[1] - '0';
  return version;
}

// For certain renderers of one vendor a version of 2.0 or more is lowered to 1.1. Later tests such
// as number > 11 then fail, so those features must be named in the extension list to be used. The
// workaround switch turns the cap off.
void ApplyOpenGLVersionCap(const char* vendor, const char* renderer, bool workaroundSwitch, GlVersion& version) {
  if (workaroundSwitch) return;
  if (StartsWith(vendor, gltext::kVendorC) &&
      (Contains(renderer, gltext::kVersionCapRenderer1) || Contains(renderer, gltext::kVersionCapRenderer2)) &&
      version.Number() >= 20) {
    LogPrintf("%s\n", gltext::kVersionCapped);
    version.major = 1;
    version.minor = 1;
  }
}

// Brings the driver's three counts into the ranges the record allows: at most 16 units, 16 image
// units and 8 coordinate sets.
void ClampTextureUnitLimits(bool hasMultitexture, bool hasFragmentPrograms, int32_t units, int32_t imageUnits,
                            int32_t coords, GraphicsCapabilities& caps) {
  if (!hasMultitexture) {
    caps.maxTextureUnits = 1;
    caps.maxTextureImageUnits = 1;
    caps.maxTextureCoords = 1;
    return;
  }
  caps.maxTextureUnits = std::clamp(units, 1, 16);
  // An image-unit count of 0 means the driver gave none, so the unit count stands in: units 4 and
  // imageUnits 0 give 4.
  caps.maxTextureImageUnits = std::min(imageUnits == 0 ? caps.maxTextureUnits : imageUnits, 16);
  // Without fragment programs each unit uses its own coordinates, so the unit count is taken: 16
  // units still give only 8 sets.
  caps.maxTextureCoords = std::min(hasFragmentPrograms ? coords : caps.maxTextureUnits, 8);
}

// Walks up from the lowest level and stops at the first requirement that is not met. With 4 units,
// cube maps, dot3, 3D textures and vertex programs but no fragment programs, the result is 10.
int32_t ComputeShaderLevel(const GraphicsCapabilities& caps) {
  if (caps.hasMultitexture == 0 || caps.maxTextureUnits <= 1) return 5;
  if (caps.hasCubeMaps == 0 || caps.combinerCaps[2] == 0) return 6;
  if (caps.hasVertexPrograms == 0 || caps.maxTextureUnits <= 3 || caps.has3DTextures == 0 ||
      caps.alwaysTrueFlag == 0) {
    return 7;
  }
  if (caps.hasFragmentPrograms == 0 || caps.fragmentProgramMaxNativeInstructions <= 95 ||
      caps.fragmentProgramMaxNativeTextureInstructions <= 31 || caps.fragmentProgramMaxNativeAluInstructions <= 63 ||
      caps.fragmentProgramMaxNativeTemporaries <= 15) {
    return 10;
  }
  // The top level needs all four limits at once. With 1024 instructions, 512 texture and 512
  // arithmetic instructions but only 31 temporaries the result is still 20.
  if (caps.fragmentProgramMaxNativeInstructions > 1023 && caps.fragmentProgramMaxNativeTextureInstructions > 511 &&
      caps.fragmentProgramMaxNativeAluInstructions > 511 && caps.fragmentProgramMaxNativeTemporaries > 31) {
    return 30;
  }
  return 20;
}

// The environment variable must hold exactly the expected value; being set to something else does
// not count.
bool IsOpenGLWorkaroundSwitchOn() {
  const char* value = std::getenv(gltext::kWorkaroundSwitchName);
  return value != nullptr && std::strcmp(value, gltext::kWorkaroundSwitchValue) == 0;
}

// Applies the numbered rules in order and returns how many acted. Later rules read fields that
// earlier ones may have cleared, so the order is part of the behaviour. The driver name in the
// inputs must not be null, since it is compared directly.
int32_t ApplyOpenGLDriverWorkarounds(GraphicsCapabilities& caps, const GlWorkaroundInputs& in) {
  // Reset before the switch is tested, so these three flags have defined values even when the
  // rules are skipped.
  caps.depthTargetNeedsColor = 0;
  caps.oldDriverFlag = 0;
  caps.deviceUnusable = 0;
  const char* vendor = caps.vendorName.CStr();
  const char* renderer = caps.rendererName.CStr();
  const bool vendorA = Contains(vendor, gltext::kVendorA1) || Contains(vendor, gltext::kVendorA2);
  const bool rendererR = Contains(renderer, gltext::kRendererR1) || Contains(renderer, gltext::kRendererR2);
  const bool vendorB = Contains(vendor, gltext::kVendorB1) || Contains(vendor, gltext::kVendorB2) ||
                       Contains(renderer, gltext::kVendorB2);
  int32_t triple[3] = {0, 0, 0};
  const bool tripleRead = ReadVersionTriple(caps.versionText.CStr(), triple);
  if (in.workaroundSwitch) {
    LogPrintf("%s\n", gltext::kWorkaroundsOff);
    return 0;
  }
  int32_t acted = 0;
  auto act = [&](int32_t rule) {
    ++acted;
    // Rules 2, 3 and 4 are counted but not logged.
    if (rule == 1 || rule >= 5) LogRule(rule);
  };
  // Based on the version after the cap, and on the absence of an extension, so a capped driver can
  // count as old as well.
  const bool oldDriver = Contains(vendor, gltext::kVendorA1) && in.versionNumber <= 15 &&
                         !ExtensionListContains(in.extensions, gltext::kOldDriverExtension);
  if (caps.rendererName.View() == gltext::kNo3DRenderer1 || caps.rendererName.View() == gltext::kNo3DRenderer2) {
    caps.has3DTextures = 0;
    act(1);
  }
  if (rendererR) {
    caps.hasCompactVertexFormats = 0;
    act(2);
  }
  caps.depthTargetNeedsColor = 1;
  // This rule has no condition, so the result is at least 1 whenever the switch is off.
  act(3);
  if (oldDriver) {
    caps.has3DTextures = 0;
    act(4);
  }
  if (vendorB && caps.hasFragmentPrograms == 0) {
    caps.has3DTextures = 0;
    act(5);
  }
  // When this acts, rule 7 cannot, because the flag it tests is already 0.
  if (vendorB && caps.hasVertexPrograms != 0 && caps.hasFragmentPrograms == 0) {
    caps.hasVertexPrograms = 0;
    act(6);
  }
  if (caps.hasVertexPrograms != 0 && oldDriver) {
    caps.hasVertexPrograms = 0;
    act(7);
  }
  // The driver name is excluded first; an unknown driver version also keeps the rule from acting.
  if (vendorA && std::strcmp(in.driverName, gltext::kDriverNameA) != 0 &&
      DriverVersionBelow(in.driverVersion, 6, 13, 10, 3082)) {
    caps.hasFramebufferObjects = 0;
    caps.hasCubeRenderTargets = 0;
    act(8);
  }
  int32_t seven[4];
  // The array is filled by the call on this line and read only if that succeeds. The four numbers
  // are packed into one: build 4.14.10.3691 gives 41410 * 10000 + 3691 = 414103691, so
  // 4.14.10.3690 and older act. The 64-bit cast keeps larger builds from overflowing.
  if (vendorB && ReadSevenNumbers(caps.versionText.CStr(), seven) &&
      (static_cast<int64_t>(seven[0]) * 10000 + seven[1] * 100 + seven[2]) * 10000 + seven[3] < 414103691) {
    caps.oldDriverFlag = 1;
    caps.hasFramebufferObjects = 0;
    caps.hasCubeRenderTargets = 0;
    act(9);
  }
  // Needs framebuffer objects still on, so it does not act after rule 9 has cleared them.
  if (vendorB && caps.hasFramebufferObjects != 0 &&
      (Contains(renderer, gltext::kRule10Renderer7) || Contains(renderer, gltext::kRule10Renderer10))) {
    caps.hasFramebufferObjects = 0;
    caps.hasCubeRenderTargets = 0;
    caps.hasMipmappedRenderTextures = 0;
    // Clears the results of FillRenderTextureFormats, which must therefore run before the rules.
    std::memset(caps.renderTextureFormats, 0, sizeof(caps.renderTextureFormats));
    caps.maxDrawBuffers = 1;
    act(10);
  }
  if (vendorB && caps.hasFragmentPrograms != 0) {
    caps.renderTextureFormats[1] = 0;
    caps.hasCubeRenderTargets = 0;
    caps.hasMipmappedRenderTextures = 0;
    act(11);
  }
  if (StartsWith(vendor, gltext::kVendorC2) && !ExtensionListContains(in.extensions, "GL_EXT_texture3D")) {
    caps.has3DTextures = 0;
    act(12);
  }
  if (caps.vendorName.View() == gltext::kVendorC && Contains(renderer, gltext::kUnusableRenderer)) {
    caps.deviceUnusable = 1;
    act(13);
  }
  if ((rendererR || Contains(renderer, gltext::kRule14Renderer1) || Contains(renderer, gltext::kRule14Renderer2)) &&
      Contains(vendor, gltext::kRule14Vendor)) {
    ++acted;
    LogRule(14);
    // All conditions must hold, and tripleRead guards the third number: "2.0.5284" qualifies,
    // while "2.0.5285" does not.
    if (tripleRead && in.versionNumber <= 20 && triple[2] <= 5284 && Contains(renderer, gltext::kRule14Renderer2)) {
      caps.hasFramebufferObjects = 0;
      caps.hasCubeRenderTargets = 0;
    }
    // Tested before the next step can clear vertex programs, so only drivers that arrive here
    // without them lose buffer objects.
    if (caps.hasVertexPrograms == 0) caps.hasVertexBufferObjects = 0;
    const bool driver8 = std::strcmp(in.driverName, gltext::kDriverName8) == 0;
    if (caps.hasVertexPrograms != 0 && tripleRead && in.versionNumber <= 20 && triple[2] <= 4955 && driver8 &&
        DriverVersionAtMost(in.driverVersion, 6, 14, 10, 6517)) {
      caps.hasVertexPrograms = 0;
    }
    if (driver8 && DriverVersionBelow(in.driverVersion, 6, 14, 10, 6599)) caps.npotSupport = 0;
    caps.hasCubeRenderTargets = 0;
    if (in.windowsVersion >= 60 || Contains(renderer, gltext::kRule14fRenderer)) caps.hasMipmappedRenderTextures = 0;
  }
  // Rules 15 and 16 only raise the memory figure, and at most one of them acts because they need
  // opposite values of the same flag.
  if (caps.hasFragmentPrograms != 0 && caps.videoMemoryMB < gltext::kMinVideoMemoryWithFragmentPrograms) {
    caps.videoMemoryMB = gltext::kMinVideoMemoryWithFragmentPrograms;
    act(15);
  }
  if (caps.hasFragmentPrograms == 0 && caps.videoMemoryMB < gltext::kMinVideoMemoryWithoutFragmentPrograms) {
    caps.videoMemoryMB = gltext::kMinVideoMemoryWithoutFragmentPrograms;
    act(16);
  }
  return acted;
}

// Sets the format table by index. Some entries follow from framebuffer objects or extensions
// alone; entries 4 to 6 are decided by a trial. hasFramebufferObjects must already be set, and a
// context must be current.
void FillRenderTextureFormats(GraphicsCapabilities& caps, const char* ext) {
  const bool fbo = caps.hasFramebufferObjects != 0;
  caps.renderTextureFormats[0] = fbo ? 1 : 0;
  // Does not depend on framebuffer objects, unlike the entry above it.
  caps.renderTextureFormats[1] = ExtensionListContains(ext, "GL_ARB_depth_texture") ? 1 : 0;
  caps.renderTextureFormats[2] = fbo && ExtensionListContains(ext, "GL_ARB_texture_float") &&
                                         ExtensionListContains(ext, "GL_ARB_half_float_pixel")
                                     ? 1
                                     : 0;
  caps.renderTextureFormats[3] = 0;
  if (fbo) {
    GLuint framebuffer = 0, depthBuffer = 0, texture = 0;
    gl::GenFramebuffers(1, &framebuffer);
    gl::GenRenderbuffers(1, &depthBuffer);
    gl::BindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    // The same 8 by 8 size as the test texture, because the framebuffer extension demands equal
    // sizes for all attachments.
    gl::RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, 8, 8);
    gl::GenTextures(1, &texture);
    caps.renderTextureFormats[4] =
        TestRenderTextureColorFormat(framebuffer, depthBuffer, texture, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    caps.renderTextureFormats[5] =
        TestRenderTextureColorFormat(framebuffer, depthBuffer, texture, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4);
    caps.renderTextureFormats[6] = TestRenderTextureColorFormat(framebuffer, depthBuffer, texture, GL_RGB5_A1,
                                                                GL_BGRA, GL_UNSIGNED_SHORT_5_5_5_1);
    // Attachments are removed and the window's framebuffer is bound again before the test objects
    // are deleted, so later drawing does not go into them.
    gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    gl::FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl::DeleteFramebuffers(1, &framebuffer);
    gl::DeleteRenderbuffers(1, &depthBuffer);
    gl::DeleteTextures(1, &texture);
  }
  caps.renderTextureFormats[7] = fbo ? 1 : 0;
  caps.renderTextureFormats[8] = 0;
  caps.renderTextureFormats[10] = 0;
}

void DetectOpenGLCapabilities(GraphicsCapabilities& caps, const GlDisplayDeviceFacts& facts) {
  auto text = [](GLenum name) {
    // GetString returns null on an error; an empty text is used instead so that the assignments
    // below get a valid string.
    const GLubyte* value = gl::GetString(name);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  };
  caps.rendererName = text(GL_RENDERER);
  caps.vendorName = text(GL_VENDOR);
  caps.versionText = text(GL_VERSION);
  static LabeledString extensionText;
  extensionText = text(GL_EXTENSIONS);
  // Points into the static text, and the rule inputs take the same pointer, so the text must not
  // be reassigned before the rules have run.
  const char* ext = extensionText.CStr();
  const bool workaroundSwitch = IsOpenGLWorkaroundSwitchOn();

  GlVersion version = ParseGlVersion(caps.versionText.CStr());
  ApplyOpenGLVersionCap(caps.vendorName.CStr(), caps.rendererName.CStr(), workaroundSwitch, version);
  // Taken after the cap, so the version tests below see the lowered number: 11 for a capped
  // driver, 42 for 4.2.
  const int32_t number = version.Number();

  char display[200];
  // A long driver text is cut to fit the 200 bytes, end mark included.
  std::snprintf(display, sizeof(display), gltext::kVersionDisplayFormat, version.major, version.minor,
                caps.versionText.CStr());
  caps.versionDisplayText = display;
  caps.pciVendorId = facts.pciVendorId;
  caps.pciDeviceId = facts.pciDeviceId;
  caps.driverText = gltext::kDriverTextDefault;
  LogPrintf("%s\n", gltext::kCapabilitiesHeading);
  LogPrintf("    Version:  %s\n", caps.versionDisplayText.CStr());
  LogPrintf("    Renderer: %s\n", caps.rendererName.CStr());
  LogPrintf("    Vendor:   %s\n", caps.vendorName.CStr());
  if (facts.driverKnown != 0) {
    // Each 32-bit word holds two numbers: 0x0006000E prints as 6 and 14.
    caps.driverText = FormatString(gltext::kDriverTextFormat, facts.driverName, facts.driverVersion[0] >> 16,
                                   facts.driverVersion[0] & 0xFFFF, facts.driverVersion[1] >> 16,
                                   facts.driverVersion[1] & 0xFFFF);
    LogPrintf("    Driver:   %s\n", caps.driverText.CStr());
  }
  static constexpr const char* kSources[] = {"default", "dedicated", "shared", "system memory"};
  // A size of zero or less means unknown and is replaced by 64.
  const int32_t memory = facts.videoMemoryMB > 0 ? facts.videoMemoryMB : 64;
  caps.videoMemoryMB = static_cast<float>(memory);
  // The source number is clamped so that an unexpected value still picks one of the four names.
  LogPrintf(gltext::kVideoMemoryFormat, memory, kSources[std::clamp(facts.videoMemorySource, 0, 3)]);
  LogPrintf("\n");
  // The whole list is some kilobytes, of use to a developer only.
  if (IsDetailLogging()) {
    LogDetailPrintf(gltext::kExtensionsFormat, ext);
    LogDetailPrintf("\n");
  } else {
    LogPrintf(gltext::kExtensionCountFormat, CountExtensionNames(ext));
  }

  auto has = [&](const char* name) { return ExtensionListContains(ext, name); };
  caps.hasCompactVertexFormats = has("GL_ARB_half_float_vertex") ? 1 : 0;
  caps.bgraVertexColors = 0;
  // OpenGL may offer more fixed-function lights, but the record holds at most 8.
  caps.maxLights = std::clamp(GetInteger(GL_MAX_LIGHTS), 0, 8);
  caps.maxTextureSize = GetInteger(GL_MAX_TEXTURE_SIZE);
  caps.maxCubeMapSize = GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
  caps.maxRenderTextureSize = caps.maxTextureSize;
  caps.hasBlendFlag2 = has("GL_NV_blend_square") ? 1 : 0;
  caps.hasBlendFuncSeparate = has("GL_EXT_blend_func_separate") ? 1 : 0;
  const bool equationSeparate = has("GL_EXT_blend_equation_separate");
  // If the blend factors can differ for colour and alpha, the equations must be separable too, or
  // the feature is reported as missing.
  caps.hasBlendSubtract = has("GL_EXT_blend_subtract") && (caps.hasBlendFuncSeparate == 0 || equationSeparate);
  caps.hasBlendMinMax = has("GL_EXT_blend_minmax") && (caps.hasBlendFuncSeparate == 0 || equationSeparate);
  caps.hasVertexPrograms = has("GL_ARB_vertex_program") ? 1 : 0;
  caps.hasFragmentPrograms = has("GL_ARB_fragment_program") ? 1 : 0;
  caps.hasGlsl = has("GL_ARB_shader_objects") && has("GL_ARB_vertex_shader") && has("GL_ARB_fragment_shader");
  // The limits are queried only with the extension present and set to 0 otherwise, so no value
  // from an earlier detection remains.
  if (caps.hasVertexPrograms != 0) {
    caps.vertexProgramMaxAttribs =
        std::min(GetProgramLimit(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_ATTRIBS_ARB), 16);
    caps.vertexProgramMaxNativeInstructions =
        GetProgramLimit(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
  } else {
    caps.vertexProgramMaxAttribs = 0;
    caps.vertexProgramMaxNativeInstructions = 0;
  }
  if (caps.hasFragmentPrograms != 0) {
    caps.fragmentProgramMaxNativeInstructions =
        GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
    caps.fragmentProgramMaxNativeTextureInstructions =
        GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB);
    caps.fragmentProgramMaxNativeAluInstructions =
        GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB);
    caps.fragmentProgramMaxNativeTemporaries =
        GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB);
  } else {
    caps.fragmentProgramMaxNativeInstructions = 0;
    caps.fragmentProgramMaxNativeTextureInstructions = 0;
    caps.fragmentProgramMaxNativeAluInstructions = 0;
    caps.fragmentProgramMaxNativeTemporaries = 0;
  }
  caps.hasCubeMaps = has("GL_ARB_texture_cube_map") ? 1 : 0;
  caps.combinerCaps[0] = has("GL_ATI_texture_env_combine3") ? 1 : 0;
  caps.combinerCaps[1] = has("GL_NV_texture_env_combine4") ? 1 : 0;
  caps.combinerCaps[2] = has("GL_ARB_texture_env_dot3") ? 1 : 0;
  // The null device sets this to 0; ComputeShaderLevel needs it non-zero to go above 7.
  caps.alwaysTrueFlag = 1;
  caps.hasMultitexture = has("GL_ARB_multitexture") ? 1 : 0;
  // Limits belonging to a missing extension are passed as 1 instead of being queried.
  // hasMultitexture and hasFragmentPrograms must be set before this call.
  ClampTextureUnitLimits(caps.hasMultitexture != 0, caps.hasFragmentPrograms != 0,
                         caps.hasMultitexture != 0 ? GetInteger(GL_MAX_TEXTURE_UNITS) : 1,
                         caps.hasMultitexture != 0 ? GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS) : 1,
                         caps.hasMultitexture != 0 && caps.hasFragmentPrograms != 0
                             ? GetInteger(GL_MAX_TEXTURE_COORDS)
                             : 1,
                         caps);
  caps.hasAnisotropicFilter = has("GL_EXT_texture_filter_anisotropic") ? 1 : 0;
  // An anisotropy of 1 is ordinary filtering, so it stands for the missing extension.
  caps.maxAnisotropy = caps.hasAnisotropicFilter != 0 ? GetInteger(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT) : 1;
  // Part of OpenGL from 1.4, hence a number above 13.
  caps.hasLodBias = has("GL_EXT_texture_lod_bias") || number > 13 ? 1 : 0;
  static constexpr GLint kDxtFormats[] = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
                                          GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, -1};
  caps.hasDxt = AreCompressedTextureFormatsSupported(ext, kDxtFormats) ? 1 : 0;
  caps.hasVertexBufferObjects = has("GL_ARB_vertex_buffer_object") ? 1 : 0;
  // Both tests are needed: the extension name says that the driver offers the function, the entry
  // point that it was really loaded.
  caps.hasMapBufferRange = has("GL_ARB_map_buffer_range") && gl::HasEntryPoint(gl::kMapBufferRange) ? 1 : 0;
  caps.hasFenceSync = has("GL_ARB_sync") && gl::HasEntryPoint(gl::kFenceSync) && gl::HasEntryPoint(gl::kClientWaitSync) &&
                              gl::HasEntryPoint(gl::kDeleteSync)
                          ? 1
                          : 0;
  // Random-write targets: image units bound by glBindImageTexture (core
  // from 4.2), at most as many as a script may name.
  caps.maxShaderWriteTargets =
      (number >= 42 || has("GL_ARB_shader_image_load_store")) && gl::HasEntryPoint(gl::kBindImageTexture)
          ? std::clamp(GetInteger(GL_MAX_IMAGE_UNITS), 0, kMaxShaderWriteTargets)
          : 0;
  // Structured buffers live in shader storage buffers (core from 4.3);
  // draws without vertex data take instances (3.1) and, from a buffer, their
  // counts (4.0).
  caps.hasStructuredBuffers =
      (number >= 43 || has("GL_ARB_shader_storage_buffer_object")) && gl::HasEntryPoint(gl::kBindBufferBase) &&
              gl::HasEntryPoint(gl::kGetBufferSubData) && gl::HasEntryPoint(gl::kShaderStorageBlockBinding) &&
              gl::HasEntryPoint(gl::kGetProgramResourceName) && gl::HasEntryPoint(gl::kGetProgramInterfaceiv) &&
              gl::HasEntryPoint(gl::kGetProgramResourceiv) && gl::HasEntryPoint(gl::kMemoryBarrier) &&
              gl::HasEntryPoint(gl::kCopyBufferSubData)
          ? 1
          : 0;
  // Compute programs: compute shaders (core from 4.3) whose storage
  // buffers are the structured buffers above, constant buffers as uniform
  // buffers and writable textures on image units.
  ComputeCapabilities& compute = GetComputeCapabilities();
  // Reset first, so the group limits hold their defaults when the loop below does not run.
  compute = ComputeCapabilities();
  compute.hasComputePrograms =
      (number >= 43 || has("GL_ARB_compute_shader")) && caps.hasStructuredBuffers != 0 &&
              gl::HasEntryPoint(gl::kDispatchCompute) && gl::HasEntryPoint(gl::kGetIntegeri_v) &&
              gl::HasEntryPoint(gl::kCreateShader) && gl::HasEntryPoint(gl::kUseProgram)
          ? 1
          : 0;
  // Queries one limit per axis, and only when compute programs are usable; a negative answer is
  // stored as 0.
  for (int32_t axis = 0; compute.hasComputePrograms != 0 && axis < 3; ++axis) {
    GLint groups = 0;
    gl::GetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, static_cast<GLuint>(axis), &groups);
    compute.maxGroups[axis] = std::max<GLint>(groups, 0);
  }
  // A limit of 0 groups on the first axis means nothing could be dispatched, so the feature is
  // withdrawn.
  if (compute.maxGroups[0] == 0) compute.hasComputePrograms = 0;
  caps.hasInstancing =
      (number >= 31 || has("GL_ARB_draw_instanced")) && gl::HasEntryPoint(gl::kDrawArraysInstanced) ? 1 : 0;
  // The arguments are read from a structured buffer, so without those there is nothing to draw
  // from.
  caps.hasIndirectDraw = (number >= 40 || has("GL_ARB_draw_indirect")) && gl::HasEntryPoint(gl::kDrawArraysIndirect) &&
                                 caps.hasStructuredBuffers != 0
                             ? 1
                             : 0;
  // In the core from 1.2, so either the version or the older extension is enough; the same holds
  // for edge clamping and normal rescaling below.
  caps.has3DTextures = has("GL_EXT_texture3D") || number > 11 ? 1 : 0;
  caps.npotSupport = has("GL_ARB_texture_non_power_of_two") ? 2 : 0;
  caps.hasEdgeClamp = has("GL_EXT_texture_edge_clamp") || number > 11 ? 1 : 0;
  caps.hasRescaleNormal = has("GL_EXT_rescale_normal") || number > 11 ? 1 : 0;
  caps.hasSeparateSpecular = number > 11 ? 1 : 0;
  caps.hasPackedPixelUploads = number > 11 ? 1 : 0;
  // The window system here chooses pixel formats (multisampling included)
  // through its own attributes and sets the swap interval itself.
  caps.hasWglPixelFormat = 1;
  caps.hasMultisample = has("GL_ARB_multisample") ? 1 : 0;
  if (caps.hasWglPixelFormat == 0) {
    LogPrintf("%s\n", gltext::kNoMultisampleFormat);
    caps.hasMultisample = 0;
  }
  caps.hasWglSwapControl = 1;
  caps.hasShadows = has("GL_ARB_depth_texture") && has("GL_ARB_shadow") ? 1 : 0;
  caps.hasFramebufferObjects = has("GL_EXT_framebuffer_object") ? 1 : 0;
  // Needs both flags, which are set earlier; a rule may still clear the result afterwards.
  caps.hasCubeRenderTargets = caps.hasFramebufferObjects != 0 && caps.hasCubeMaps != 0 ? 1 : 0;
  caps.hasPackedDepthStencil = has("GL_EXT_packed_depth_stencil") ? 1 : 0;
  // At least 1 even if the driver answers 0, and at most 4.
  caps.maxDrawBuffers = has("GL_ARB_draw_buffers") ? std::clamp(GetInteger(GL_MAX_DRAW_BUFFERS), 1, 4) : 1;
  caps.hasTwoSidedStencil = number >= 20 ? 1 : 0;
  caps.renderTargetFlagA = 1;
  caps.renderTargetFlagB = 1;
  // Marks formats 0 to 13 as usable without asking the driver.
  for (int32_t format = 0; format <= 13; ++format) caps.textureFormatSupport[format] = 1;
  // Must come after hasFramebufferObjects is set, which decides whether the trial framebuffers are
  // made.
  FillRenderTextureFormats(caps, ext);
  caps.hasNativeShadowMaps = 0;
  caps.hasFramebufferBlit = has("GL_EXT_framebuffer_blit") ? 1 : 0;
  // Multisampled render targets draw into multisampled renderbuffers that
  // a blit resolves into the texture.
  caps.maxRenderTargetSamples = caps.hasFramebufferObjects != 0 && caps.hasFramebufferBlit != 0 &&
                                        has("GL_EXT_framebuffer_multisample")
                                    ? std::clamp(GetInteger(GL_MAX_SAMPLES), 0, 8)
                                    : 0;
  caps.hasMipmappedRenderTextures = number > 13 || has("GL_SGIS_generate_mipmap") ? 1 : 0;

  GlWorkaroundInputs inputs;
  inputs.versionNumber = number;
  inputs.extensions = ext;
  // The name from the facts is used only when the driver is known; otherwise an empty text keeps
  // the comparisons in the rules valid.
  inputs.driverName = facts.driverKnown != 0 ? facts.driverName : "";
  inputs.driverVersion[0] = facts.driverVersion[0];
  inputs.driverVersion[1] = facts.driverVersion[1];
  inputs.workaroundSwitch = workaroundSwitch;
  // Runs once the flags above are set, because the rules both test and clear them.
  ApplyOpenGLDriverWorkarounds(caps, inputs);
  // The limit was read before the rules; if one of them cleared vertex programs, it must drop to 0
  // as well.
  if (caps.hasVertexPrograms == 0) caps.vertexProgramMaxAttribs = 0;
  // Computed from the adjusted flags: if a rule turned 3D textures off, the level cannot exceed 7.
  caps.shaderLevel = ComputeShaderLevel(caps);
}

}  // namespace orrery
