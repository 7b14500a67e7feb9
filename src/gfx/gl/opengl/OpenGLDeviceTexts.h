// Every text of the desktop OpenGL device that is ours to choose: log and
// error lines, the texts the driver workarounds compare, the fixed texts
// patched into programs and the names the device gives its windows.
#pragma once

#include "gfx/gl/GlslTextNames.h"

namespace orrery::gltext {

// --- Creation and capabilities ---
inline constexpr const char* kWindowName = "Orrery GL Device";
// The texts from here to the compute section carry no line break unless one is written out, so the
// code that logs them adds it; the device creation code, for one, prints kNoMainContext through
// "%s\n".
inline constexpr const char* kNoService = "The OpenGL device has no window-system service; it cannot be created";
inline constexpr const char* kNoMainContext = "The OpenGL device found no main context";
inline constexpr const char* kDeviceUnusable = "This OpenGL driver is known not to work; the OpenGL device is not used";
inline constexpr const char* kCapabilitiesHeading = "OpenGL device:";
// Takes two integers and a string: 3, 1 and "x" give "OpenGL 3.1 [x]".
inline constexpr const char* kVersionDisplayFormat = "OpenGL %d.%d [%s]";
inline constexpr const char* kDriverTextDefault = "n/a";
// The four numbers are unsigned. GlDisplayDeviceFacts packs such parts two to a word, high half
// first, so a word of 0x00150002 has to be split into 21 and 2 before it can be printed this way.
inline constexpr const char* kDriverTextFormat = "%s %u.%u.%u.%u";
inline constexpr const char* kVideoMemoryFormat = "    VRAM:     %d MB (%s)";
inline constexpr const char* kExtensionsFormat = "    Extensions: %s";
// Ends its own line, unlike the extension list format above; a second line break after it would
// leave an empty line in the log.
inline constexpr const char* kExtensionCountFormat = "    Extensions: %d (listed with -detailed-log)\n";
inline constexpr const char* kNoMultisampleFormat = "    No window-system pixel-format extension: multisampling is off";
inline constexpr const char* kVersionCapped = "OpenGL version capped to 1.1 for this driver";
inline constexpr const char* kWorkaroundsOff = "OpenGL driver workarounds are switched off";
inline constexpr const char* kWorkaroundSwitchName = "ORRERY_GL_NO_WORKAROUNDS";
inline constexpr const char* kWorkaroundSwitchValue = "1";
inline constexpr const char* kPresentingFormat = "OpenGL frames are presented in a window of %d x %d";
// The arguments have to keep the order LogCapabilitySummary passes them in; "programs %d/%d" is
// vertex programs, then fragment programs. The memory size is printed with %.0f and so must arrive
// as a floating-point value.
inline constexpr const char* kStartupCapabilityFormat =
    "OpenGL capabilities: shader level %d, %d texture units, %d image units, max texture %d, "
    "programs %d/%d, GLSL %d, framebuffer objects %d, DXT %d, video memory %.0f MB";

// --- Driver workaround texts (vendor and renderer fragments by role) ---
inline constexpr const char* kVendorA1 = "ATI Te";
inline constexpr const char* kVendorA2 = "Advanc";
// This and the next text differ only in case, as do kVendorB1 and kVendorB2, so a case-sensitive
// comparison needs both spellings.
inline constexpr const char* kRendererR1 = "Radeon";
inline constexpr const char* kRendererR2 = "RADEON";
inline constexpr const char* kVendorB1 = "Intel";
inline constexpr const char* kVendorB2 = "INTEL";
inline constexpr const char* kVendorC = "SiS";
// The trailing space is part of the fragment: "S3 Graphics" contains it, "S3TC" does not.
inline constexpr const char* kVendorC2 = "S3 ";
// The figure is the length of the text (6 + 1 + 7 = 14). A comparison over a fixed length stays
// right only while the two agree, so change them together.
inline constexpr const char* kVersionCapRenderer1 = "Mirage Graphic";  // 14
inline constexpr const char* kVersionCapRenderer2 = "Mirage3";         // 7
inline constexpr const char* kUnusableRenderer = "Xabre2";
// Differs from the next text only in its 29th and last character; a comparison over fewer
// characters cannot tell the two apart.
inline constexpr const char* kNo3DRenderer1 = "Generic Software Rasterizer 1";  // 29
inline constexpr const char* kNo3DRenderer2 = "Generic Software Rasterizer 2";  // 29
inline constexpr const char* kOldDriverExtension = "GL_ARB_vertex_buffer_object";
inline constexpr const char* kDriverNameA = "atr";  // 3
inline constexpr const char* kDriverName8 = "radeonsi";  // 8
// The number that ends this name and the next is the length of the text, 7 and 10 characters.
inline constexpr const char* kRule10Renderer7 = "GMA 900";
inline constexpr const char* kRule10Renderer10 = "GMA 950 XP";
inline constexpr const char* kRule14Renderer1 = "FireGL";
inline constexpr const char* kRule14Renderer2 = "FirePr";
// Shorter than kVendorA1 and contained in it, so a vendor string that matches "ATI Te" matches
// this one as well.
inline constexpr const char* kRule14Vendor = "ATI ";
inline constexpr const char* kRule14fRenderer = "Mobility ";
inline constexpr float kMinVideoMemoryWithFragmentPrograms = 64.0f;
inline constexpr float kMinVideoMemoryWithoutFragmentPrograms = 32.0f;
inline constexpr const char* kWorkaroundLogFormat = "OpenGL driver workaround %d applied";

// --- Textures and targets ---
inline constexpr const char* kNot2DUpload = "The OpenGL device uploads only 2D textures through this path";
inline constexpr const char* kDestroyBoundSurface = "A render target was destroyed while bound; the back buffer is bound";
inline constexpr const char* kReadbackNoBlit = "Reading pixels back needs framebuffer blitting on this device";
// The needed size is a long long because it can exceed 32 bits: 32768 x 32768 texels of 4 bytes
// take 4294967296 bytes. Pass an argument of exactly that type, as %lld does not convert.
inline constexpr const char* kTextureDataTooShort =
    "Texture %d: %d bytes given where the upload needs %lld; nothing uploaded";

// --- Programs ---
inline constexpr const char* kShaderModel3Marker = "3.0-!!";  // 6 characters
// An ARB fragment program has to begin with exactly these characters, so text patched into one
// goes after them.
inline constexpr const char* kArbFragmentHeader = "!!ARBfp1.0";
inline constexpr const char* kArbFogOptionPrefix = "OPTION ARB_fog_";
// Entries 1 to 3 all begin with kArbFogOptionPrefix, so one search for the prefix finds whichever
// of them a program holds. Keep the spellings in step.
inline constexpr const char* kArbFogOptions[4] = {"", "OPTION ARB_fog_linear;", "OPTION ARB_fog_exp;",
                                                  "OPTION ARB_fog_exp2;"};
// As long as kArbPosition, so either name can be written over the other without moving the rest of
// the program text.
inline constexpr const char* kArbFogOutput = "result.fogcoord";     // 15 characters
inline constexpr const char* kArbPositionZ = "result.position.z";   // 17 characters
// Also the first 15 characters of kArbPositionZ: a search for this name stops at
// "result.position.z" too, and the character after the match tells them apart.
inline constexpr const char* kArbPosition = "result.position";      // 15 characters
inline constexpr const char* kArbProgramError = "OpenGL program error at %d: %s\n%s";
// The line break at the end of these prefixes is needed, since a preprocessor directive runs to
// the end of its line and would swallow the shader's first line. GLSL allows only white space and
// comments before a #version line, so the defines belong after it.
inline constexpr const char* kGlslVertexPrefix = "#define VERTEX\n";
inline constexpr const char* kGlslFragmentPrefix = "#define FRAGMENT\n";
inline constexpr const char* kGlslFogPrefix = "#define FOG_MODE %d\n";
// GLSL reserves names that start this way for its built-in variables.
inline constexpr const char* kGlslReservedPrefix = "gl_";
inline constexpr const char* kGlslFogColor = glsltext::kFogColorUniform;
inline constexpr const char* kGlslFogParams = glsltext::kFogParamsUniform;
// The 99 is part of the text, so it has to be edited by hand when the limit in the code changes.
inline constexpr const char* kGlslArrayTooLarge = "GLSL uniform array %s has %d elements; only 99 are used";
// Has no placeholder; the colon and space at the end let a name be appended directly.
inline constexpr const char* kGlslUnknownAttribute = "Unknown built-in vertex input: ";  // 31 characters
inline constexpr const char* kGlslNoSupport = "High-level programs are not supported by this OpenGL driver";

// --- Draws ---
inline constexpr const char* kUnsupportedArrayTarget = "The OpenGL device has no vertex array for this input";
inline constexpr const char* kBadVertexFormat = "Unknown vertex component format %d";
inline constexpr const char* kBadRecordedOpcode = "Unknown recorded primitive command %d";

// --- Compute programs ---
inline constexpr const char* kComputeUnsupported = "This OpenGL context runs no compute programs";
inline constexpr const char* kComputeNoText = "A compute program without text was not made";
inline constexpr const char* kComputeCompileFailed = "Compute program: %s";
inline constexpr const char* kComputeLinkFailed = "Compute program link: %s";
inline constexpr const char* kComputeNoProgram = "A compute dispatch without a compiled program was not run";
// The three requested counts come first, then the three largest allowed ones.
inline constexpr const char* kComputeBadGroups =
    "A compute dispatch of %d x %d x %d thread groups was not run (1 to %d x %d x %d allowed)";
// The last number is the highest valid index, not the count: 8 bindings read "0 to 7".
inline constexpr const char* kComputeBadBinding =
    "A compute binding was refused: %s at index %d (0 to %d allowed on this context)";
// The order is size, offset, total. For example, 64 bytes at 224 of 256 end at 288, past the end
// of the constants.
inline constexpr const char* kComputeBadConstantRange =
    "A constant buffer upload was refused: %d bytes at %d of %d bytes of constants";

}  // namespace orrery::gltext
