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
inline constexpr const char* kFieldFormat = "pixelFormat";
inline constexpr const char* kFieldHasMipMaps = "hasMipMaps";
inline constexpr const char* kFieldIsReadable = "keepsPixels";
inline constexpr const char* kFieldAuxiliaryFlag = "auxiliaryFlag";
inline constexpr const char* kFieldImageCount = "imageCount";
inline constexpr const char* kFieldDimension = "dimension";
inline constexpr const char* kFieldSampling = "sampling";
inline constexpr const char* kFieldFilterMode = "filterMode";
inline constexpr const char* kFieldAnisoLevel = "anisoLevel";
inline constexpr const char* kFieldMipMapBias = "mipMapBias";
inline constexpr const char* kFieldWrapMode = "wrapMode";
inline constexpr const char* kFieldUsageMode = "usageMode";
inline constexpr const char* kFieldColorSpace = "colorSpace";
inline constexpr const char* kFieldPixelData = "pixelData";
inline constexpr const char* kFieldSourceTextures = "sourceTextures";
inline constexpr const char* kSamplingTypeName = "SamplingSettings";

// --- Converter ---
inline constexpr const char* kMessageSurfaceSize = "An image surface was made with a width or height below 1";
inline constexpr const char* kMessageScaleTooLarge = "Images above 32767 pixels per side cannot be scaled";
inline constexpr const char* kMessageFloatScaleLayouts =
    "Float images are scaled only between equal layouts of four float channels";
inline constexpr const char* kMessageHalfScale = "Half-float images cannot be scaled";
inline constexpr const char* kMessageHalfScaleConvert = "Half-float images cannot be scaled while they are converted";

// --- Image accessors ---
inline constexpr const char* kMessageUnsupportedFormat = "Pixel access is not available for texture format %d";
inline constexpr const char* kMessageBlockSize = "The block size %d x %d is not positive";
inline constexpr const char* kMessageNegativeX = "The x coordinate %d is negative";
inline constexpr const char* kMessageNegativeY = "The y coordinate %d is negative";
inline constexpr const char* kMessageOverrunX = "The columns %d to %d + %d lie outside the image width %d";
inline constexpr const char* kMessageOverrunY = "The rows %d to %d + %d lie outside the image height %d";
inline constexpr const char* kMessageNotEnoughColors = "%d colours were given for a block of %d x %d pixels";
inline constexpr const char* kMessageImageMemory = "Not enough memory for an image of %lld bytes";
inline constexpr const char* kMessageBlockArea = "The block of %d x %d pixels is too large to decode";

}  // namespace orrery
