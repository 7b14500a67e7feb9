// Reading the PNG pictures the player captures, for tests that look at
// their pixels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  // Whether the point (fractions of the width and height from the top-left
  // corner) lies on a pixel of the picture.
  bool Contains(float fx, float fy) const {
    const float x = fx * static_cast<float>(width);
    const float y = fy * static_cast<float>(height);
    return x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) && y < static_cast<float>(height);
  }
  // Pixel (x, y) from the top-left corner, in the picture's own scale
  // (fractions of its width and height); the point must be Contains'.
  const uint8_t* At(float fx, float fy) const {
    const int32_t x = static_cast<int32_t>(fx * static_cast<float>(width));
    const int32_t y = static_cast<int32_t>(fy * static_cast<float>(height));
    return rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
  }
};

inline bool ReadPicture(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int32_t>(image.width);
  picture.height = static_cast<int32_t>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

inline uint8_t ToByte(float value) {
  const float clamped = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
  return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

// Every channel within the tolerance (in bytes) of the colour.
inline ::testing::AssertionResult NearColour(const uint8_t* pixel, const float expected[3], int tolerance,
                                             const char* where) {
  for (int c = 0; c < 3; ++c) {
    const int want = ToByte(expected[c]);
    if (std::abs(static_cast<int>(pixel[c]) - want) > tolerance) {
      return ::testing::AssertionFailure() << where << ": (" << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                                           << int(pixel[2]) << ") channel " << c << " is not near " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

inline float Brightness(const uint8_t* pixel) { return static_cast<float>(pixel[0] + pixel[1] + pixel[2]); }

// The largest difference of one channel between two pixels.
inline int ChannelDistance(const uint8_t* a, const uint8_t* b) {
  int distance = 0;
  for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(a[c] - b[c]));
  return distance;
}

// A pixel as "(r, g, b)", for failure messages.
inline std::string DescribePixel(const uint8_t* pixel) {
  return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ")";
}

}  // namespace orrery::test
