/*
 * Converts triangle strips to lists and back, sorts texture-format numbers into classes and adapts
 * projection matrices. The strip code is written once as templates over the index types, and the
 * public functions merely pick the 16-bit or 32-bit variant. The appending variants count first
 * and convert second, so both passes must skip the same triangles; they share IsDegenerate for
 * that.
 */
#include "render/device/IndexHelpers.h"

#include <cstddef>

#include "render/device/MeshDeviceServices.h"

namespace orrery {

namespace {

template <typename T>
bool IsDegenerate(const T* s, int32_t i) {
  return s[i] == s[i + 1] || s[i] == s[i + 2] || s[i + 1] == s[i + 2];
}

template <typename T>
int32_t CountStripTriangles(const T* strip, int32_t n) {
  int32_t count = 0;
  for (int32_t i = 0; i + 2 < n; ++i) {
    if (!IsDegenerate(strip, i)) ++count;
  }
  return count;
}

template <typename In, typename Out>
Out* StripToList(const In* s, int32_t n, Out* out) {
  for (int32_t i = 0; i + 2 < n; ++i) {
    if (IsDegenerate(s, i)) continue;
    // Parity follows the position in the strip, not the number of triangles written, so a skipped
    // degenerate still flips the winding. Strip 0 1 2 3 gives (0,1,2) and (2,1,3).
    if ((i & 1) == 0) {
      *out++ = static_cast<Out>(s[i]);
      *out++ = static_cast<Out>(s[i + 1]);
    } else {
      *out++ = static_cast<Out>(s[i + 1]);
      *out++ = static_cast<Out>(s[i]);
    }
    *out++ = static_cast<Out>(s[i + 2]);
  }
  return out;
}

template <typename In, typename Out>
void AppendStrip(const In* strip, int32_t n, std::vector<Out>& out) {
  const size_t start = out.size();
  // Five indices without repeats make three triangles, so the vector grows by nine. The write
  // pointer is taken after the resize, which may move the storage; `strip` must therefore not
  // point into `out`.
  out.resize(start + 3 * static_cast<size_t>(CountStripTriangles(strip, n)));
  if (out.size() > start) StripToList(strip, n, out.data() + start);
}

}  // namespace

int32_t CountStripTriangles16(const uint16_t* strip, int32_t n) { return CountStripTriangles(strip, n); }
int32_t CountStripTriangles32(const int32_t* strip, int32_t n) { return CountStripTriangles(strip, n); }

uint16_t* StripToTriangleList16(const uint16_t* strip, int32_t n, uint16_t* out) { return StripToList(strip, n, out); }
int32_t* StripToTriangleList16To32(const uint16_t* strip, int32_t n, int32_t* out) {
  return StripToList(strip, n, out);
}
int32_t* StripToTriangleList32(const int32_t* strip, int32_t n, int32_t* out) { return StripToList(strip, n, out); }

void AppendStripAsTriangles16(const uint16_t* strip, int32_t n, std::vector<uint16_t>& out) {
  AppendStrip(strip, n, out);
}
void AppendStripAsTriangles16To32(const uint16_t* strip, int32_t n, std::vector<int32_t>& out) {
  AppendStrip(strip, n, out);
}
void AppendStripAsTriangles32(const int32_t* strip, int32_t n, std::vector<int32_t>& out) {
  AppendStrip(strip, n, out);
}

bool TriangleListToStrip(const int32_t* indices, int32_t count, std::vector<int32_t>& out) {
  if (indices == nullptr || count < 3) return false;
  std::vector<std::vector<int32_t>> strips;
  // One or two indices left over after the last whole triangle are ignored.
  if (!GetMeshDeviceServices().stripify(indices, count / 3, strips) || strips.size() != 1) return false;
  out.clear();
  out.reserve(strips[0].size());
  out.assign(strips[0].begin(), strips[0].end());
  return true;
}

bool IsCompressedTextureFormat(int32_t format) {
  // 37 lies between two of the ranges and is not counted as compressed.
  return (format >= 10 && format <= 12) || (format >= 30 && format <= 36) || (format >= 38 && format <= 40);
}

bool IsFormat35Or36(int32_t format) { return format == 35 || format == 36; }
bool IsFormat38To40(int32_t format) { return format >= 38 && format <= 40; }

int32_t DepthBitsToFormat(int32_t bits) {
  if (bits <= 0) return 0;
  return bits <= 16 ? 1 : 2;
}

void ConvertProjectionForDevice(float m[16], bool deviceUsesOpenGLClipSpace, bool flipY) {
  if (deviceUsesOpenGLClipSpace) return;
  if (flipY) {
    // Elements 1, 5, 9 and 13 form the second row, as the matrix is stored column by column.
    m[1] = -m[1];
    m[5] = -m[5];
    m[9] = -m[9];
    m[13] = -m[13];
  }
  for (int column = 0; column < 4; ++column) {
    float& depthRow = m[column * 4 + 2];
    // New depth is (z + w) / 2: z = -w becomes 0 and z = w stays w, so after the divide -1..1
    // becomes 0..1.
    depthRow = 0.5f * (depthRow + m[column * 4 + 3]);
  }
}

}  // namespace orrery
