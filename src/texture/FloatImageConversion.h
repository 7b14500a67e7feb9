// The float path of the pixel-format converter: conversions between float,
// half-float and integer layouts, bilinear scaling of float images, fills of
// float and half images, and the half-float number conversions with their
// tables. ImageSurface::ConvertTo and ImageSurface::Fill hand every layout
// without the integer flag here.
#pragma once

#include <cstdint>

#include "texture/ImageSurface.h"

namespace orrery {

float HalfToFloat(uint16_t half);
// Rounds half-up on the magnitude (ties away from zero); magnitudes below
// 2^-25 give 0x0000 whatever the sign.
uint16_t FloatToHalf(float value);

// 65536 float bit patterns, one per half value.
const uint32_t* GetHalfToFloatTable();
// 512 entries indexed by bits 23-31 of a float.
const uint16_t* GetHalfExponentTable();

int32_t ConvertFloatImage(ImageSurface& destination, const ImageSurface& source, int32_t mode);
void ConvertIntegerToFloatImage(const ImageSurface& source, ImageSurface& destination);
void ConvertFloatToIntegerImage(ImageSurface& destination, const ImageSurface& source);
void CopyFloatChannels(ImageSurface& destination, const ImageSurface& source);
// Both layouts equal and four floats wide, else an error report.
bool ScaleFloatImageBilinear(ImageSurface& destination, const ImageSurface& source);
void FillFloatImage(ImageSurface& surface, uint32_t color, int32_t channels);
void FillHalfImage(ImageSurface& surface, uint32_t color, int32_t channels);

}  // namespace orrery
