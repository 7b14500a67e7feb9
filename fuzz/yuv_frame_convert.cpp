// Feeds arbitrary frame geometry and plane bytes to the YUV 4:2:0 converter
// of streaming frame textures, the way a video decoder hands its frames
// over: the first 16 bytes give the texture's picture size, the frame's
// picture size and offset, the planes' extents, their strides' slack and the
// chroma step; the planes are made exactly as large as their extents say
// (so that the sanitizer sees any read past them) and filled from the rest
// of the input. The frame is converted into the texture's buffer and the
// buffer uploaded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "content/ContentToolStartup.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"
#include "texture/StreamingTexture.h"

using namespace orrery;

namespace {

constexpr size_t kHeaderBytes = 16;

class FedTexture final : public StreamingTexture {
 public:
  FedTexture() : StreamingTexture(kLabelTextureAssets, ObjectCreationMode::kDefault) {}
  void UpdateFrame() override {}
};

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetRenderDevice(new NullRenderDevice);
  return true;
}

// A plane of `rows` rows `stride` bytes apart, `width` bytes readable per
// row: exactly (rows - 1) x stride + width bytes.
std::vector<uint8_t> MakePlane(int32_t width, int32_t rows, int32_t stride, const uint8_t* fill, size_t fillSize) {
  const size_t bytes = rows > 0 && width > 0 ? static_cast<size_t>(rows - 1) * stride + width : 0;
  std::vector<uint8_t> plane(bytes);
  for (size_t i = 0; i < bytes; ++i) plane[i] = fillSize > 0 ? fill[i % fillSize] : static_cast<uint8_t>(i);
  return plane;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < kHeaderBytes) return 0;
  const auto byte = [data](size_t i) { return static_cast<int32_t>(data[i]); };
  const auto signedByte = [data](size_t i) { return static_cast<int32_t>(static_cast<int8_t>(data[i])); };
  const int32_t textureWidth = byte(0) % 70;
  const int32_t textureHeight = byte(1) % 70;
  YuvFrame frame;
  frame.pictureWidth = signedByte(2);
  frame.pictureHeight = signedByte(3);
  frame.pictureX = signedByte(4) % 40;
  frame.pictureY = signedByte(5) % 40;
  frame.yPlaneWidth = byte(6) % 120;
  frame.yPlaneHeight = byte(7) % 120;
  frame.uvPlaneWidth = byte(8) % 64;
  frame.uvPlaneHeight = byte(9) % 64;
  frame.yStride = frame.yPlaneWidth + byte(10) % 4;
  frame.uvStride = frame.uvPlaneWidth + byte(11) % 4;
  frame.chromaStep = byte(12) % 3;
  const bool withChroma = (byte(13) & 1) != 0;
  const uint8_t* fill = data + kHeaderBytes;
  const size_t fillSize = size - kHeaderBytes;
  std::vector<uint8_t> y = MakePlane(frame.yPlaneWidth, frame.yPlaneHeight, frame.yStride, fill, fillSize);
  std::vector<uint8_t> u = MakePlane(frame.uvPlaneWidth, frame.uvPlaneHeight, frame.uvStride, fill, fillSize);
  std::vector<uint8_t> v = MakePlane(frame.uvPlaneWidth, frame.uvPlaneHeight, frame.uvStride, fill, fillSize);
  frame.yPlane = y.empty() ? nullptr : y.data();
  frame.uPlane = withChroma && !u.empty() ? u.data() : nullptr;
  frame.vPlane = v.empty() ? nullptr : v.data();

  FedTexture texture;
  texture.InitBuffer(textureWidth, textureHeight);
  ConvertYuvFrame(texture, frame);
  texture.UploadFrame();
  return 0;
}
