/*
 * Decodes JPEG and PNG bytes into an ImageTexture through libjpeg and libpng, and encodes images
 * back to PNG. DecodeImageIntoTexture picks a decoder from the first two bytes, and the decoder
 * sizes the texture and fills it last row first. Uncompressed targets receive their rows directly;
 * DXT targets go through an RGBA32 staging block that is encoded, mip levels included, after the
 * decode succeeds. Library errors leave by longjmp, so whatever must be released afterwards lives
 * in a state object or pointer owned by the calling function. Writing a PNG file needs a writer
 * installed through SetImageFileWriter first.
 */
#include "texture/ImageFileCodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/DxtCodec.h"
#include "texture/ImageTexture.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

// Null until SetImageFileWriter is called; WriteImageToPngFile reports an error and returns false
// while it is null.
ImageFileWriter gFileWriter = nullptr;

// The 8 x 8 picture of bytes that are no picture: a magenta and dark grey
// checkerboard of 2 x 2 squares.
const uint8_t* PlaceholderPixels() {
  // Three bytes a pixel with no row padding, 192 in all, which is the size LoadImageIntoTexture
  // copies into its 8 x 8 RGB24 texture.
  static uint8_t pixels[8 * 8 * 3];
  static bool made = false;
  if (!made) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint8_t* p = pixels + (y * 8 + x) * 3;
        // Halving the coordinates makes the squares two pixels wide: (2, 0) gives 1 + 0, odd, so
        // grey, while (2, 2) gives 1 + 1, even, so magenta.
        const bool on = ((x / 2) + (y / 2)) % 2 == 0;
        p[0] = on ? 255 : 40;
        p[1] = on ? 0 : 40;
        p[2] = on ? 255 : 40;
      }
    made = true;
  }
  return pixels;
}

// The RGBA32 staging size of a picture (all levels with mip maps); -1 when
// it fails the size checks.
int64_t StagingBytes(uint32_t width, uint32_t height, bool mipMaps) {
  // Both decoders treat a result of zero or less as a refusal, so the -1 never reaches an
  // allocation.
  if (!CheckImageSizeProduct(width, height)) return -1;
  return mipMaps ? ComputeMipChainByteSize64(static_cast<int32_t>(width), static_cast<int32_t>(height), kFormatRGBA32)
                 : ComputeImageByteSize64(width, height, kFormatRGBA32);
}

// Gives the texture storage of the picture's size in the target format,
// keeping storage that already fits. False when it refuses. With
// `uncleared`, new storage is cleared except for its first level, which the
// decoder writes whole; *uncleared then gets that level (else stays null),
// for the decoder to clear should it fail.
bool PrepareTexture(ImageTexture& texture, int32_t width, int32_t height, TextureFormat format,
                    uint8_t** uncleared = nullptr) {
  // Matching storage is kept together with its old contents, and *uncleared stays null because no
  // new memory was handed out.
  if (texture.GetDataWidth() == width && texture.GetDataHeight() == height && texture.GetFormat() == format &&
      texture.GetPixelData() != nullptr) {
    return true;
  }
  // The texture keeps its own choice about mip maps; the picture does not change it.
  const int32_t flags = (texture.HasMipMaps() ? kInitMipMaps : 0) | (uncleared != nullptr ? kInitFirstLevelByCaller : 0);
  if (!texture.InitTexture(width, height, format, flags, 1)) return false;
  if (uncleared != nullptr) *uncleared = texture.GetPixelData();
  // Whatever the class made of the request, the decoder writes only into
  // storage of exactly the decoded size.
  return texture.GetDataWidth() == width && texture.GetDataHeight() == height && texture.GetFormat() == format &&
         texture.GetPixelData() != nullptr;
}

// --- JPEG ---

struct JpegErrorManager {
  // Must stay the first member: libjpeg holds only a pointer to this base, and the callbacks cast
  // that pointer back to the whole JpegErrorManager.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  // The library's texts: the error that stopped it, the first warning.
  char problem[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];
};

struct JpegMemorySourceRecord {
  // First member for the same reason as in JpegErrorManager: info->src points here and is cast
  // back to the full record to reach fakeEnd.
  jpeg_source_mgr base;
  JOCTET fakeEnd[2];
};

// The library's texts are kept for the caller, never printed.
void JpegErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->problem);
  // Libjpeg requires that error_exit does not return. The jump lands at the setjmp in DecodeJpeg,
  // which returns false.
  std::longjmp(errors->jump, 1);
}

// Libjpeg passes warnings with a negative level and trace messages with zero or more. Only the
// first warning's text is kept, since later ones often follow from it; the counter still counts
// them all.
void JpegEmitMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
  if (level >= 0) return;  // trace messages
  if (errors->base.num_warnings++ == 0) (*info->err->format_message)(info, errors->warning);
}

// The whole picture is in memory and the pointers are set by JpegMemorySource, so there is nothing
// to open here or to close in JpegTerminateSource.
void JpegInitSource(j_decompress_ptr) {}
void JpegTerminateSource(j_decompress_ptr) {}

// Called when the decoder has used up all the bytes. It records a warning and then feeds a made-up
// end-of-image marker, so a file cut off in its pixel data can still finish as a picture with a
// warning instead of stopping with an error. Returning TRUE tells libjpeg that data is available;
// FALSE would mean suspension.
boolean JpegFillInputBuffer(j_decompress_ptr info) {
  WARNMS(info, JWRN_JPEG_EOF);
  auto* source = reinterpret_cast<JpegMemorySourceRecord*>(info->src);
  source->fakeEnd[0] = 0xFF;
  source->fakeEnd[1] = JPEG_EOI;
  source->base.next_input_byte = source->fakeEnd;
  source->base.bytes_in_buffer = 2;
  return TRUE;
}

// Skips may run past the end of the data, in which case the remainder is eaten from the two-byte
// fake end. With 4 bytes left and a skip of 10, the count goes 10, 6, 4, 2 with a refill after
// each subtraction, and the last 2 are taken by the lines after the loop.
void JpegSkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = info->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    JpegFillInputBuffer(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

// Must run after jpeg_create_decompress, which sets up the memory pools and resets info->src. The
// record comes from the permanent pool, so jpeg_destroy_decompress frees it. The data itself is
// not copied and has to outlive the decode.
void JpegMemorySource(j_decompress_ptr info, const uint8_t* data, size_t size) {
  if (info->src == nullptr) {
    info->src = static_cast<jpeg_source_mgr*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegMemorySourceRecord)));
  }
  jpeg_source_mgr* source = info->src;
  source->init_source = &JpegInitSource;
  source->fill_input_buffer = &JpegFillInputBuffer;
  source->skip_input_data = &JpegSkipInputData;
  source->resync_to_restart = &jpeg_resync_to_restart;
  source->term_source = &JpegTerminateSource;
  source->next_input_byte = data;
  source->bytes_in_buffer = size;
}

// What the JPEG decode keeps outside the frame that calls setjmp, so that
// it is intact after a jump back.
struct JpegDecodeState {
  jpeg_decompress_struct info;
  JpegErrorManager errors;
  // Lives here and not in a local of DecodeJpeg, so that ReadJpegIntoTexture can tell after a jump
  // whether there is a decompressor to destroy.
  bool created = false;
};

// Libjpeg's working memory for one picture (coefficient buffers of
// progressive files); beyond it the decode fails instead of growing.
constexpr long kJpegMemoryLimit = 512L * 1024 * 1024;

// Runs the libjpeg calls in their required order: create, source, header, start, scanlines,
// finish. On false, `problem` is set if one of the checks here with its own text stopped it, and
// state.errors.problem if libjpeg did. Cleanup of the decompressor and of *staging belongs to the
// callers on every path.
bool DecodeJpeg(JpegDecodeState& state, ImageTexture& texture, const uint8_t* data, size_t size, bool compress,
                uint8_t** staging, LabeledString& problem) {
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // errors. jpeg_std_error fills in the defaults, so the two overrides must come after it.
  state.info.err = jpeg_std_error(&state.errors.base);
  state.errors.base.error_exit = &JpegErrorExit;
  state.errors.base.emit_message = &JpegEmitMessage;
  state.errors.problem[0] = '\0';
  state.errors.warning[0] = '\0';
  // A library error in any call below comes back here. Locals changed since setjmp have
  // indeterminate values by then, so this path reads none of them and only returns.
  if (setjmp(state.errors.jump) != 0) return false;
  jpeg_create_decompress(&state.info);
  state.created = true;
  state.info.mem->max_memory_to_use = kJpegMemoryLimit;
  JpegMemorySource(&state.info, data, size);
  jpeg_read_header(&state.info, TRUE);
  // The size is checked from the header alone, before libjpeg sets up its decoding buffers or the
  // texture is resized.
  problem = CheckDecodedPictureSize(state.info.image_width, state.info.image_height);
  if (!problem.Empty()) return false;
  jpeg_start_decompress(&state.info);
  const int32_t width = static_cast<int32_t>(state.info.output_width);
  const int32_t height = static_cast<int32_t>(state.info.output_height);
  const int32_t components = state.info.output_components;
  const int64_t rowBytes = static_cast<int64_t>(width) * components;
  if (rowBytes > INT32_MAX || rowBytes <= 0) return false;
  // A one-row buffer from the image pool, which libjpeg releases itself, also when an error jumps
  // out of the loop.
  JSAMPARRAY scanline = (*state.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&state.info), JPOOL_IMAGE,
                                                        static_cast<JDIMENSION>(rowBytes), 1);
  // Four-component pictures such as CMYK stop here, before PrepareTexture, so the texture keeps
  // its old storage.
  if (components != 3 && components != 1) {
    problem = FormatString("a JPEG of %d colour components (only grey and colour pictures load)", components);
    return false;
  }
  // JPEG carries no alpha, so the compressed target is DXT1 and the uncompressed one has three
  // bytes a pixel.
  const TextureFormat target = compress ? kFormatDXT1 : kFormatRGB24;
  if (!PrepareTexture(texture, width, height, target)) {
    problem = FormatString("the texture cannot take a picture of %d x %d pixels", width, height);
    return false;
  }
  uint8_t* destination = nullptr;
  int32_t destinationRowBytes = 0;
  int32_t destinationPixel = 0;
  if (compress) {
    // With mip maps the block has room for the whole RGBA32 chain; only level 0 is filled here,
    // and DecodeImageIntoTexture builds the rest.
    const int64_t bytes = StagingBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(height), texture.HasMipMaps());
    if (bytes <= 0) return false;
    *staging = static_cast<uint8_t*>(AllocateImageMemory(bytes + 16, 16, kLabelImageMemory));
    if (*staging == nullptr) return false;
    destination = *staging;
    destinationRowBytes = width * 4;
    destinationPixel = 4;
  } else {
    ImageReference level;
    if (!texture.GetImageReference(level, 0, 0) || level.width != width || level.height != height) return false;
    destination = level.pixels;
    destinationRowBytes = level.rowBytes;
    destinationPixel = 3;
  }
  if (height == 0) return false;
  // Colour rows of the texture have the decoder's own layout: they are
  // decoded in place.
  const bool inPlace = components == 3 && destinationPixel == 3;
  while (state.info.output_scanline < state.info.output_height) {
    // JPEG rows come top first and the texture stores the bottom row first: in a picture 4 rows
    // high, scanline 0 goes to row 3 and scanline 3 to row 0. jpeg_read_scanlines advances
    // output_scanline, so the row must be worked out before the call.
    const int32_t row = height - 1 - static_cast<int32_t>(state.info.output_scanline);
    if (inPlace) {
      JSAMPROW target = destination + static_cast<size_t>(row) * destinationRowBytes;
      if (jpeg_read_scanlines(&state.info, &target, 1) != 1) return false;
      continue;
    }
    if (jpeg_read_scanlines(&state.info, scanline, 1) != 1) return false;
    // Libjpeg-turbo hands out red, green, blue in that order (checked by
    // the tests against pictures of known colours).
    const JSAMPLE* in = scanline[0];
    uint8_t* out = destination + static_cast<size_t>(row) * destinationRowBytes;
    for (int32_t x = 0; x < width; ++x, out += destinationPixel) {
      if (components == 3) {
        out[0] = in[x * 3];
        out[1] = in[x * 3 + 1];
        out[2] = in[x * 3 + 2];
      } else {
        // Grey pictures have one byte a pixel, which is repeated into red, green and blue.
        out[0] = out[1] = out[2] = in[x];
      }
      // Staging is RGBA32 and JPEG has no alpha, so alpha is written as opaque.
      if (destinationPixel == 4) out[3] = 255;
    }
  }
  // Allowed only once all scanlines are read; libjpeg raises an error if it is called earlier.
  jpeg_finish_decompress(&state.info);
  return true;
}

// --- PNG ---

struct PngMemorySource {
  const uint8_t* next;
  size_t left;
};

// Libpng expects the callback to deliver exactly `length` bytes or raise an error, since it has no
// return value for a short read. png_error does not return, so the copy below never runs past the
// data.
void PngMemoryReadCallback(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  // A short read would leave libpng's buffer partly unwritten: the data
  // simply ended.
  if (length > source->left) png_error(png, "The PNG data ends early");
  std::memcpy(out, source->next, length);
  source->next += length;
  source->left -= length;
}

// Owned by ReadPngIntoTexture and outside the frame that calls setjmp, so the row table and the
// pointers survive a jump and can be released there.
struct PngDecodeState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t** rows = nullptr;
  PngMemorySource source{};
  // New texture storage whose first level the rows fill (not cleared).
  uint8_t* uncleared = nullptr;
  // Why the decode stopped: a check of ours, or the library's message.
  LabeledString problem;
  LabeledString libraryError;
};

// The library's texts are kept for the caller, never printed. Its warnings
// (ancillary chunks it skips, colour profiles it distrusts) say nothing
// about the pixels and are dropped.
void PngKeepError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngDecodeState*>(png_get_error_ptr(png));
  // The first message wins. A null message is stored as an empty text, and ReadPngIntoTexture then
  // falls back to its general wording.
  if (state != nullptr && state->libraryError.Empty()) state->libraryError = message != nullptr ? message : "";
  png_longjmp(png, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

constexpr double kDisplayGamma = 2.2;

// Sets up libpng so that any accepted colour type and depth arrives as four bytes a pixel: RGBA
// for the staging block, or ARGB directly in the texture. The transformations must all be
// requested between png_read_info and png_read_update_info.
bool DecodePng(PngDecodeState& state, ImageTexture& texture, bool compress, uint8_t** staging) {
  png_structp png = state.png;
  png_infop info = state.info;
  // Errors raised by libpng, and the png_error calls in this file, return here. `png` and `info`
  // are set before setjmp and not changed after it, so they stay valid.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &state.source, &PngMemoryReadCallback);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  state.problem = CheckDecodedPictureSize(width, height);
  if (!state.problem.Empty()) return false;
  // Reduces 16-bit channels to 8 bits; png_set_packing spreads pixels of 1, 2 or 4 bits to one
  // byte each.
  png_set_strip_16(png);
  png_set_packing(png);
  // Palette pictures carry the colour bit too, so they do not count as grey; plain grey and grey
  // with alpha do.
  const bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
  // Expansion turns palette entries into RGB, scales low-depth grey to the full 0 to 255 range and
  // turns transparency data into a real alpha channel.
  if (colorType == PNG_COLOR_TYPE_PALETTE || (grey && bitDepth < 8) || png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_expand(png);
  }
  if (grey) png_set_gray_to_rgb(png);
  // ARGB32 has alpha as its first byte, the staging RGBA32 as its last. The swap moves the alpha
  // of pictures that have one, and the filler adds an opaque one, on the matching side, to those
  // that do not.
  if (!compress) png_set_swap_alpha(png);
  png_set_filler(png, 0xFF, compress ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
  double fileGamma = 0;
  // Corrects only files that state their gamma. A usual value of 0.45455 times 2.2 is about 1, so
  // such pixels stay practically unchanged.
  if (png_get_gAMA(png, info, &fileGamma) != 0 && fileGamma > 0) png_set_gamma(png, kDisplayGamma, fileGamma);
  // Gives 7 for interlaced pictures and 1 for others, and makes libpng combine the passes into
  // full rows.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // A check on the transformations above: rows of any other length would not fit the four-byte
  // rows of the destination.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    state.problem = "the PNG's pixel layout cannot be converted to four bytes a pixel";
    return false;
  }
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  // The PNG target has alpha in both cases, whether or not the file does.
  const TextureFormat target = compress ? kFormatDXT5 : kFormatARGB32;
  // Uncompressed, every pixel of the first level is a decoded pixel (each
  // row once all passes are read).
  if (!PrepareTexture(texture, w, h, target, compress ? nullptr : &state.uncleared)) {
    state.problem = FormatString("the texture cannot take a picture of %d x %d pixels", w, h);
    return false;
  }
  uint8_t* destination = nullptr;
  size_t destinationRowBytes = 0;
  if (compress) {
    const int64_t bytes = StagingBytes(width, height, texture.HasMipMaps());
    // Jumps back to the setjmp above; the text reaches the report through libraryError.
    if (bytes <= 0) png_error(png, "The picture is too large to compress");
    *staging = static_cast<uint8_t*>(AllocateImageMemory(bytes + 16, 16, kLabelImageMemory));
    if (*staging == nullptr) return false;
    destination = *staging;
    destinationRowBytes = static_cast<size_t>(w) * 4;
  } else {
    ImageReference level;
    if (!texture.GetImageReference(level, 0, 0) || level.width != w || level.height != h) return false;
    destination = level.pixels;
    destinationRowBytes = static_cast<size_t>(level.rowBytes);
  }
  if (height == 0 || height >= (1u << 30)) return false;
  state.rows = static_cast<uint8_t**>(AllocateImageMemory(static_cast<int64_t>(height) * sizeof(uint8_t*), 8, kLabelImageMemory));
  if (state.rows == nullptr) return false;
  // The table runs backwards so that the top PNG row lands in the last texture row: with 3 rows,
  // rows[0] points at row 2 and rows[2] at row 0.
  for (png_uint_32 i = 0; i < height; ++i) state.rows[i] = destination + (height - 1 - i) * destinationRowBytes;
  // Each pass goes over the same rows, because later passes of an interlaced picture fill in
  // pixels between those already there.
  for (int pass = 0; pass < passes; ++pass) png_read_rows(png, state.rows, nullptr, height);
  png_read_end(png, nullptr);
  return true;
}

// --- PNG encoding ---

void PngMemoryWriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The output is a vector in memory, so there is nothing to flush; passing a function keeps libpng
// from using its default, which works on a stdio file.
void PngFlush(png_structp) {}

// Writes an 8-bit RGB or RGBA picture. The buffer's format must match `rgb`, since libpng reads
// three or four bytes a pixel accordingly. After an error `out` may hold part of a file, which
// EncodeImageToPNG clears.
bool WritePng(png_structp png, png_infop info, const ImageBuffer& buffer, bool rgb, std::vector<uint8_t>& out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  out.reserve(4096);
  png_set_write_fn(png, &out, &PngMemoryWriteCallback, &PngFlush);
  // Level 1 is zlib's fastest setting, at the price of larger files.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, static_cast<png_uint_32>(buffer.width), static_cast<png_uint_32>(buffer.height), 8,
               rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Last row first, because PNG starts at the top and images here are stored from the bottom; this
  // mirrors the decoders, so a picture read and written again keeps its orientation.
  for (int32_t row = buffer.height - 1; row >= 0; --row) {
    png_write_row(png, buffer.pixels + static_cast<size_t>(row) * buffer.rowBytes);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

// Allows fewer than 2^27 pixels, which at four bytes each stays under 512 MiB for a single level.
// 16384 x 8191 passes, 16384 x 8192 is exactly 2^27 and fails. Multiplying in 64 bits keeps large
// sides from wrapping round to a small product.
bool CheckImageSizeProduct(uint32_t width, uint32_t height) {
  if (width > UINT32_MAX - 3 || height > UINT32_MAX - 3) return false;
  const uint64_t product = static_cast<uint64_t>(width) * height;
  return product <= UINT32_MAX && product < (uint64_t{1} << 27);
}

// An empty result means the size is acceptable. Sides are checked before the pixel count, so an
// overlong side is named as the cause even when the area is too large as well.
LabeledString CheckDecodedPictureSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return FormatString("the picture's header gives it %u x %u pixels", width, height);
  if (width > static_cast<uint32_t>(kMaxTextureSide) || height > static_cast<uint32_t>(kMaxTextureSide)) {
    return FormatString("the picture is %u x %u pixels: a side is above the limit of %d", width, height,
                        kMaxTextureSide);
  }
  if (static_cast<uint64_t>(width) * height > kMaxDecodedPixels) {
    return FormatString("the picture is %u x %u pixels: more than the limit of %llu pixels", width, height,
                        static_cast<unsigned long long>(kMaxDecodedPixels));
  }
  return LabeledString();
}

// Releases with the label the staging block was allocated under. Null is accepted, which is the
// case for uncompressed decodes.
void FreeImageStaging(uint8_t* staging) {
  if (staging != nullptr) LabeledFree(staging, kLabelImageMemory);
}

// Decodes one JPEG and fills the report. *staging may be set even when the result is false, so the
// caller has to free it with FreeImageStaging either way.
bool ReadJpegIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging,
                         PictureDecodeReport* report) {
  *staging = nullptr;
  if (data == nullptr || size < 2) {
    if (report != nullptr) report->problem = "the file is too short to be a picture";
    return false;
  }
  JpegDecodeState state;
  std::memset(&state.info, 0, sizeof(state.info));
  LabeledString problem;
  const bool decoded = DecodeJpeg(state, texture, data, size, compress, staging, problem);
  // Runs after success and failure alike, and releases everything libjpeg took from its pools,
  // including the source record and the scanline buffer.
  if (state.created) jpeg_destroy_decompress(&state.info);
  if (report != nullptr) {
    if (!decoded) {
      // The most specific explanation wins: a check made here, then libjpeg's own text, then a
      // general sentence.
      report->problem = !problem.Empty()               ? problem
                        : state.errors.problem[0] != 0 ? FormatString("the JPEG data is damaged: %s", state.errors.problem)
                                                       : LabeledString("the JPEG data cannot be decoded");
    }
    // Set on success as well: a picture whose data ended early can load and still carry a warning.
    if (state.errors.warning[0] != '\0') report->warning = state.errors.warning;
  }
  return decoded;
}

// Counterpart of ReadJpegIntoTexture with the same rule for *staging. Anything without the
// eight-byte PNG signature is refused before libpng is set up.
bool ReadPngIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, bool compress, uint8_t** staging,
                        PictureDecodeReport* report) {
  *staging = nullptr;
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    if (report != nullptr) report->problem = "it is neither a PNG nor a JPEG file";
    return false;
  }
  PngDecodeState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngKeepError, &PngIgnoreWarning);
  if (state.png == nullptr) return false;
  state.info = png_create_info_struct(state.png);
  if (state.info == nullptr) {
    png_destroy_read_struct(&state.png, nullptr, nullptr);
    return false;
  }
  state.source = PngMemorySource{data, size};
  const bool decoded = DecodePng(state, texture, compress, staging);
  // Applies only to new storage whose first level was left uncleared, and only while the texture
  // still holds that same block.
  if (!decoded && state.uncleared != nullptr && state.uncleared == texture.GetPixelData()) {
    // Rows the failed decode did not reach never show old memory.
    std::memset(state.uncleared, 0,
                static_cast<size_t>(ComputeImageByteSize64(texture.GetDataWidth(), texture.GetDataHeight(),
                                                           texture.GetFormat())));
  }
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (state.rows != nullptr) LabeledFree(state.rows, kLabelImageMemory);
  if (!decoded && report != nullptr) {
    report->problem = !state.problem.Empty()      ? state.problem
                      : !state.libraryError.Empty() ? FormatString("the PNG data is refused: %s", state.libraryError.CStr())
                                                    : LabeledString("the PNG data cannot be decoded");
  }
  return decoded;
}

// Returns with the pixels and, for DXT targets, all mip levels in the texture's memory, but does
// not apply them; LoadImageIntoTexture does that. On failure the texture may already have been
// given the new size and format.
bool DecodeImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression,
                            PictureDecodeReport* report) {
  if (!DeviceSupportsDxtTextures()) compression = kLoadUncompressed;
  const bool compress = compression != kLoadUncompressed;
  uint8_t* staging = nullptr;
  // Bytes that start like a JPEG file are a JPEG: a failure is the JPEG
  // decoder's to explain. Others go straight to the PNG reader.
  const bool jpeg = size >= 2 && data != nullptr && data[0] == 0xFF && data[1] == 0xD8;
  const bool loaded = jpeg ? ReadJpegIntoTexture(texture, data, size, compress, &staging, report)
                           : ReadPngIntoTexture(texture, data, size, compress, &staging, report);
  if (!loaded) {
    FreeImageStaging(staging);
    return false;
  }
  const TextureFormat format = texture.GetFormat();
  // The DXT encoding needs the staging pixels, which exist only when compression was asked for.
  if (IsDxtTextureFormat(format) && staging != nullptr) {
    const int32_t width = texture.GetDataWidth(), height = texture.GetDataHeight();
    const bool alpha = format == kFormatDXT5;
    const int32_t quality = compression == kLoadDxtHighQuality ? kDxtQualityHigh : kDxtQualityNormal;
    // Smaller levels are scaled from the uncompressed staging pixels and encoded afterwards, so
    // they do not inherit the losses of the compressed first level.
    EncodeDXTImage(width, height, staging, texture.GetPixelData(), alpha, quality);
    if (texture.HasMipMaps()) {
      BuildMipChain(staging, width, height, 1, kFormatRGBA32);
      for (int32_t level = 1; level < texture.GetMipCount(); ++level) {
        // Source and destination offsets differ because the formats do. For a 16 x 16 picture
        // level 1 starts at byte 1024 in RGBA32 but at byte 256 in DXT5. Sides stop at 1: level 2
        // of an 8 x 2 picture is 2 x 1.
        EncodeDXTImage(std::max(width >> level, 1), std::max(height >> level, 1),
                       staging + ComputeMipOffset64(width, height, kFormatRGBA32, level),
                       texture.GetPixelData() + ComputeMipOffset64(width, height, format, level), alpha, quality);
      }
    }
  }
  FreeImageStaging(staging);
  return true;
}

// Returns true even when the bytes are no picture; the texture then shows the placeholder
// checkerboard. Callers that need to know about a failure use DecodeImageIntoTexture.
bool LoadImageIntoTexture(ImageTexture& texture, const uint8_t* data, size_t size, int32_t compression,
                          bool makeNoLongerReadable) {
  if (!DecodeImageIntoTexture(texture, data, size, compression)) {
    if (texture.InitTexture(8, 8, kFormatRGB24, 0, 1)) std::memcpy(texture.GetPixelData(), PlaceholderPixels(), 8 * 8 * 3);
  }
  if (makeNoLongerReadable) {
    texture.SetReadable(false);
    texture.SetLockedUnreadable(true);
  }
  // DXT textures already had their mip levels encoded from staging. Other formats, the placeholder
  // included, have only level 0 written, so the smaller levels are built while applying.
  if (IsDxtTextureFormat(texture.GetFormat())) {
    texture.ApplyWithoutMipRebuild();
  } else {
    texture.ApplyWithMipRebuild();
  }
  return true;
}

// Converts the image to a packed 8-bit buffer and encodes that. `out` is cleared first and again
// after a failed write, so false leaves it empty.
bool EncodeImageToPNG(const ImageReference& image, std::vector<uint8_t>& out) {
  out.clear();
  if (!image.HasPixels()) return false;
  // These two formats have no alpha, so three channels are enough; the rest are written with an
  // alpha channel.
  const bool rgb = image.format == kFormatRGB24 || image.format == kFormatRGB565;
  ImageBuffer buffer;
  // Allocate can return true without giving pixels when there was nothing to allocate, hence the
  // second test.
  if (!buffer.Allocate(image.width, image.height, rgb ? kFormatRGB24 : kFormatRGBA32) || !buffer.HasPixels()) return false;
  buffer.BlitFrom(image, kConvertCopy);
  // Without handlers of its own, libpng uses its default ones; after an error they jump to the
  // setjmp in WritePng.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const bool written = WritePng(png, info, buffer, rgb, out);
  png_destroy_write_struct(&png, &info);
  if (!written) out.clear();
  return written && !out.empty();
}

// Replaces any earlier writer; null switches file writing off again.
void SetImageFileWriter(ImageFileWriter writer) { gFileWriter = writer; }

// Encodes completely in memory before the writer is called, so an image that cannot be encoded
// never reaches it. The result is the writer's own.
bool WriteImageToPngFile(const ImageReference& image, std::string_view path) {
  std::vector<uint8_t> bytes;
  if (!EncodeImageToPNG(image, bytes)) return false;
  if (gFileWriter == nullptr) {
    ReportError("PNG files cannot be written: no file writer is installed", 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  return gFileWriter(bytes.data(), static_cast<uint32_t>(bytes.size()), path);
}

}  // namespace orrery
