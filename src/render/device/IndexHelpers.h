// Conversions between triangle strips and triangle lists, texture-format
// classes, the depth-format choice and the projection conversion to the
// current device's clip space.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

// A strip triangle i is (s[i], s[i+1], s[i+2]); it is degenerate when two of
// its indices are equal. Counts of the non-degenerate triangles among n - 2.
int32_t CountStripTriangles16(const uint16_t* strip, int32_t n);
int32_t CountStripTriangles32(const int32_t* strip, int32_t n);

// Writes every non-degenerate triangle, odd ones with their first two
// indices swapped so that all keep the first triangle's winding; returns the
// end of the output.
uint16_t* StripToTriangleList16(const uint16_t* strip, int32_t n, uint16_t* out);
int32_t* StripToTriangleList16To32(const uint16_t* strip, int32_t n, int32_t* out);
int32_t* StripToTriangleList32(const int32_t* strip, int32_t n, int32_t* out);

// Grow the vector by three times the non-degenerate count and convert into
// the new tail.
void AppendStripAsTriangles16(const uint16_t* strip, int32_t n, std::vector<uint16_t>& out);
void AppendStripAsTriangles16To32(const uint16_t* strip, int32_t n, std::vector<int32_t>& out);
void AppendStripAsTriangles32(const int32_t* strip, int32_t n, std::vector<int32_t>& out);

// Runs the triangle stripifier on count / 3 triangles; false (output
// untouched) unless it yields exactly one strip.
bool TriangleListToStrip(const int32_t* indices, int32_t count, std::vector<int32_t>& out);

bool IsCompressedTextureFormat(int32_t format);
bool IsFormat35Or36(int32_t format);
bool IsFormat38To40(int32_t format);

// 0 for no depth, 1 (16-bit depth) for 1-16 bits, 2 (depth with stencil)
// above.
int32_t DepthBitsToFormat(int32_t bits);

// Adapts a projection in OpenGL clip space to a device with depth 0..1:
// optionally flips Y (negates the second row), then maps depth by averaging
// the third row with the fourth. Nothing for OpenGL clip-space devices.
void ConvertProjectionForDevice(float matrix[16], bool deviceUsesOpenGLClipSpace, bool flipY);

}  // namespace orrery
