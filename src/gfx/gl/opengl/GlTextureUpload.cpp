/*
 * Maps texture format ids to the values OpenGL needs for uploading them: internal formats for
 * linear and sRGB sampling, the client format and type, and the format to convert to. Everything
 * goes through one constant table indexed by id, and the lookup answers ids outside it with a row
 * of zeros. The compressed size query uses the same lookup for the internal format but leaves the
 * byte count to the texture library. Nothing here calls OpenGL or changes state.
 */
#include "gfx/gl/opengl/GlTextureUpload.h"

#include "gfx/gl/opengl/GlFunctions.h"

namespace orrery {

namespace {

// Both the table's length and the bound of the lookup, so a new id needs a larger value and a row
// at its own position.
constexpr int32_t kFormatSlots = 41;

// One row per TextureFormat id (0-40).
const GlFormatRow kRows[kFormatSlots] = {
    {},                                                                                           // 0
    {GL_ALPHA8, GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, 1, 0},                                     // 1 alpha
    {GL_RGBA4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 4, 0},                           // 2 ARGB 4444
    {GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, 0},                                          // 3 RGB
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0},                                 // 4 RGBA
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 4, 0},                          // 5 ARGB
    {GL_RGBA32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 4, 1},                                            // 6 float ARGB
    {GL_RGB5, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 3, 0},                                    // 7 RGB 565
    {GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, 0},                                          // 8 RGB
    {GL_ALPHA16, GL_ALPHA16, GL_ALPHA, GL_UNSIGNED_SHORT, 1, 0},                                  // 9 alpha 16
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 0, 0, 4, 0},              // 10 DXT1
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, 4, 0},       // 11 DXT3
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, 4, 0},       // 12 DXT5
    {GL_RGBA4, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 4, 0},                               // 13 RGBA 4444
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},                               // 14-29
    {}, {}, {}, {}, {}, {}, {},                                                                   // 30-36
    {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0},                                 // 37 BGRA
    {}, {}, {},                                                                                   // 38-40
};

}  // namespace

// The reference points to static storage and stays valid. Ids -1 and 41 get kNone, and an empty
// row such as 14 reads the same, so callers need just one test for both.
const GlFormatRow& GlTextureFormatRow(int32_t format) {
  static const GlFormatRow kNone{};
  return format >= 0 && format < kFormatSlots ? kRows[format] : kNone;
}

int64_t ComputeCompressedUploadSize(int32_t format, bool srgb, int32_t width, int32_t height,
                                    uint32_t* internalFormat) {
  const GlFormatRow& row = GlTextureFormatRow(format);
  // The sRGB choice affects only the internal format, not the size: format 12 gives
  // GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT with srgb set and GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
  // without. Callers that need only the size may pass null.
  if (internalFormat != nullptr) *internalFormat = srgb ? row.srgbInternal : row.linearInternal;
  return ComputeCompressedLevelBytes(format, width, height);
}

}  // namespace orrery
