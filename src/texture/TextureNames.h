// The texts of the texture subsystem: class names, stored field names and
// the messages it reports. Readers, writers, the content tool and tests use
// these spellings.
#pragma once

namespace orrery {

// --- Stored field names ---
inline constexpr const char* kFieldWidth = "width";
inline constexpr const char* kFieldHeight = "height";
inline constexpr const char* kFieldDepth = "depth";
inline constexpr const char* kFieldImageByteSize = "imageByteSize";
inline constexpr const char* kFieldDataByteSize = "dataByteSize";
// The stored spelling differs from the constant's name; data is matched by the string, so renaming
// the constant is harmless while changing the text is not.
inline constexpr const char* kFieldFormat = "pixelFormat";
inline constexpr const char* kFieldHasMipMaps = "hasMipMaps";
// Stored as "keepsPixels", although the constant speaks of being readable.
inline constexpr const char* kFieldIsReadable = "keepsPixels";
inline constexpr const char* kFieldAuxiliaryFlag = "auxiliaryFlag";
inline constexpr const char* kFieldImageCount = "imageCount";
inline constexpr const char* kFieldDimension = "dimension";
inline constexpr const char* kFieldSampling = "sampling";
// This name and the next three are the ones TextureSamplingSettings::Transfer passes, in the order
// filter, anisotropy, bias, wrap.
inline constexpr const char* kFieldFilterMode = "filterMode";
inline constexpr const char* kFieldAnisoLevel = "anisoLevel";
inline constexpr const char* kFieldMipMapBias = "mipMapBias";
inline constexpr const char* kFieldWrapMode = "wrapMode";
inline constexpr const char* kFieldUsageMode = "usageMode";
inline constexpr const char* kFieldColorSpace = "colorSpace";
inline constexpr const char* kFieldPixelData = "pixelData";
inline constexpr const char* kFieldSourceTextures = "sourceTextures";
// TextureSamplingSettings exposes this same text as its kStoredTypeName.
inline constexpr const char* kSamplingTypeName = "SamplingSettings";
// Render textures.
inline constexpr const char* kFieldSampleCount = "sampleCount";
inline constexpr const char* kFieldDepthBuffer = "depthBuffer";
// Kept apart from "pixelFormat", so the two fields cannot be mistaken for each other by name.
inline constexpr const char* kFieldTargetFormat = "targetFormat";
inline constexpr const char* kFieldSliceCount = "sliceCount";
// A different spelling from "hasMipMaps" above; the two are not interchangeable.
inline constexpr const char* kFieldMipMapped = "mipMapped";
inline constexpr const char* kFieldWritesSrgb = "writesSrgb";

// --- Upload planning ---
// A texture planned down for the size limit or the memory budget (its
// size, its kilobytes, 0, the kilobytes allowed).
inline constexpr const char* kTextureUploadDownscaledFormat =
    "Texture of %dx%d (%d KB) reduced: %d KB used, %d KB allowed";

// --- Baked light ---
// The keyword of a bound lightmap set whose level does not keep directional
// lightmaps (the built-in keywords name the other three: a set bound, no set,
// directional lightmaps).
inline constexpr const char* kKeywordBakedMapPlain = "BAKED_MAP_PLAIN";

// --- Converter ---
inline constexpr const char* kMessageSurfaceSize = "An image surface was made with a width or height below 1";
// The limit is written into the text and not passed in, so it has to change together with the
// check that reports it.
inline constexpr const char* kMessageScaleTooLarge = "Images above 32767 pixels per side cannot be scaled";
inline constexpr const char* kMessageFloatScaleLayouts =
    "Float images are scaled only between equal layouts of four float channels";
// For scaling alone; the next text is for scaling combined with a layout change.
inline constexpr const char* kMessageHalfScale = "Half-float images cannot be scaled";
inline constexpr const char* kMessageHalfScaleConvert = "Half-float images cannot be scaled while they are converted";

// --- Image accessors ---
inline constexpr const char* kMessageUnsupportedFormat = "Pixel access is not available for texture format %d";
// Takes the block width, then the height.
inline constexpr const char* kMessageBlockSize = "The block size %d x %d is not positive";
inline constexpr const char* kMessageNegativeX = "The x coordinate %d is negative";
inline constexpr const char* kMessageNegativeY = "The y coordinate %d is negative";
// The first column is passed twice, then the block width and the image width. A block 4 wide at x
// 6 in an image 8 wide reads "The columns 6 to 6 + 4 lie outside the image width 8".
inline constexpr const char* kMessageOverrunX = "The columns %d to %d + %d lie outside the image width %d";
// Same argument pattern as for columns: first row twice, block height, image height.
inline constexpr const char* kMessageOverrunY = "The rows %d to %d + %d lie outside the image height %d";
// Takes the number of colours given, then the block's width and height; 10 colours for a 4 x 4
// block, which has 16 pixels, is such a case.
inline constexpr const char* kMessageNotEnoughColors = "%d colours were given for a block of %d x %d pixels";
// The %lld needs a long long argument; a 32-bit size passed here would be misread.
inline constexpr const char* kMessageImageMemory = "Not enough memory for an image of %lld bytes";
inline constexpr const char* kMessageBlockArea = "The block of %d x %d pixels is too large to decode";

// --- Image textures ---
inline constexpr const char* kMessageTextureSide =
    "Texture '%s' cannot be %d x %d pixels: each side must lie between 0 and %d";
inline constexpr const char* kMessageTextureFormat = "Texture '%s' cannot take the unknown texture format %d";
inline constexpr const char* kMessageImageCount = "Texture '%s' cannot hold %d images";
// Seven arguments: name, stored bytes as a long long, width, height, format, image count and a
// closing text. That last %s follows "image(s)" without a space, so a non-empty text has to bring
// its own separator, and with nothing to add it must be an empty string, not null.
inline constexpr const char* kMessageStoredSizes =
    "Texture '%s' is refused: %lld stored bytes do not fit %d x %d pixels of format %d, %d image(s)%s";
inline constexpr const char* kMessageNoPixelsToUpload = "Texture '%s' has no pixels to upload";
// Says that the pixels exist on the device only, while kMessageNoPixels says that there are none.
inline constexpr const char* kMessageNotReadable =
    "Texture '%s' is not readable: its pixels are kept only by the graphics device";
inline constexpr const char* kMessageNoPixels = "Texture '%s' holds no pixels";
// The index comes before the name here, unlike in the messages above; swapping them would hand a
// number to %s. The last argument is the highest valid index, so 5 for six images, not the count.
inline constexpr const char* kMessageImageIndex = "Image %d of texture '%s' does not exist (the highest is %d)";
// Same order as for the image index: level, name, highest level.
inline constexpr const char* kMessageMipLevel = "Mip level %d of texture '%s' does not exist (the highest is %d)";
// Takes the name, then the texture's current format.
inline constexpr const char* kMessageCompressedPixels =
    "Texture '%s' is block-compressed (format %d): its pixels cannot be written one by one";
// The format here is the one asked for, not the one the texture has.
inline constexpr const char* kMessageCompressedResize = "Texture '%s' cannot be resized to the compressed format %d";
inline constexpr const char* kMessageCompressedMips = "Mip maps of the compressed texture '%s' cannot be rebuilt";
inline constexpr const char* kMessageCompressFormat =
    "Texture '%s' of format %d has no pixel layout to compress from";
// Takes the name, then the image count.
inline constexpr const char* kMessageCompressImages = "Only single-image textures are compressed ('%s' holds %d)";
inline constexpr const char* kMessageCompressedPng = "Texture '%s' is compressed (format %d) and cannot be encoded as PNG";
inline constexpr const char* kMessagePngFailed = "Texture '%s' could not be encoded as PNG";
// Takes no arguments, so it names no texture.
inline constexpr const char* kMessageReadOutsideFrame = "Pixels are read back outside a frame and without a render target";
// The 3 and 5 in the text are kFormatRGB24 and kFormatARGB32, fixed in the wording; only the name
// and the offending format are passed.
inline constexpr const char* kMessageReadPixelsFormat =
    "Pixels can be read back only into textures of format 3 or 5 (texture '%s' has format %d)";
// Covers both conditions at once; the next two texts name the square and the power-of-two
// condition separately. All three take name, width, height.
inline constexpr const char* kMessageCubeFaces = "Cube texture '%s' must be square with power-of-two sides (%d x %d)";
inline constexpr const char* kMessageCubeSquare = "Cube texture '%s' needs square faces, not %d x %d";
inline constexpr const char* kMessageCubeNotPowerOfTwo = "Cube texture '%s' needs power-of-two sides, not %d x %d";
inline constexpr const char* kMessageCubeImages = "Cube texture '%s' holds %d images instead of 6";
// Takes the name and three sides. The limit of 1024 is part of the text.
inline constexpr const char* kMessageVolumeSize =
    "Volume texture '%s' cannot be %d x %d x %d: each side must be a power of two up to 1024";
inline constexpr const char* kMessageVolumeFormat = "Volume texture '%s' cannot take format %d";
inline constexpr const char* kMessageVolumeNoData = "Volume texture '%s' holds no pixels";

// --- Render textures ---
inline constexpr const char* kMessageTargetSettingWhileCreated =
    "The %s of render texture '%s' cannot change while it is created; release it first";
inline constexpr const char* kMessageTargetSize = "Render texture '%s' cannot be %d x %d pixels";
// Takes the name, then width and height; 64 x 32 fails for being unequal, 48 x 48 for not being a
// power of two.
inline constexpr const char* kMessageTargetCubeSize =
    "Cube render texture '%s' needs equal power-of-two sides, not %d x %d";
// Four arguments: name, width, height and the device's limit per side.
inline constexpr const char* kMessageTargetSizeRefused =
    "Render texture '%s' of %d x %d pixels is larger than the device takes (at most %d per side)";
// The size printed is the smallest one reached, not the one first asked for.
inline constexpr const char* kMessageTargetNoSizeAccepted =
    "Render texture '%s': the device takes no size down to %d x %d pixels";
inline constexpr const char* kMessageTargetFormat = "Render texture '%s' cannot use format %d on this device";
inline constexpr const char* kMessageTargetNonPowerOfTwo =
    "Render texture '%s' of %d x %d pixels needs power-of-two sides on this device";
// One text for two causes, a device without cube targets or an unsuitable format; the format
// number helps to tell them apart.
inline constexpr const char* kMessageTargetCubeUnsupported =
    "Cube render texture '%s' needs cube render targets and a colour format (format %d)";
inline constexpr const char* kMessageTargetVolumeUnsupported =
    "Volume render texture '%s' cannot be made: the device has no volume render targets";
inline constexpr const char* kMessageTargetSurfaces = "The device could not make the surfaces of render texture '%s'";
inline constexpr const char* kMessageTargetReleasedWhileActive =
    "Render texture '%s' is released while it is the active target; the back buffer is made active";
// Takes the name, the sample count asked for, then the count used instead.
inline constexpr const char* kMessageTargetSamples =
    "Render texture '%s' cannot take %d samples; %d sample(s) are used";
inline constexpr const char* kMessageTargetDimension =
    "Render texture '%s' has the unknown dimension %d; it becomes two-dimensional";
// Takes the name and the rejected setting; the 24 bits used instead are fixed in the text.
inline constexpr const char* kMessageTargetDepthBuffer =
    "Render texture '%s' has the unknown depth-buffer setting %d; 24 bits are used";
inline constexpr const char* kMessagePoolForeignTarget =
    "Render texture '%s' was not taken from the temporary pool and is not released to it";
// Takes the name, the mip level that stopped the work, then the format.
inline constexpr const char* kMessageCubeSmoothNoPixels =
    "Cube texture '%s': the pixels of mip level %d cannot be reached (format %d); edges smoothed up to that level";
// --- Streaming frame textures ---
inline constexpr const char* kMessageStreamingSize =
    "Streaming texture '%s' cannot show a %d x %d picture: each side must lie between 1 and %d";
// The frame's width and height come first, then the name, then the texture's width and height.
inline constexpr const char* kMessageStreamingFrame =
    "A %d x %d frame does not fit its planes or streaming texture '%s' (%d x %d); it is dropped";
// Builds a name from one number; it is not a message.
inline constexpr const char* kPoolTargetNameFormat = "Pooled target %d";

}  // namespace orrery
