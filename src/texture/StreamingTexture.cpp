#include "texture/StreamingTexture.h"

#include "core/memory/LabeledAllocator.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

constexpr int32_t kBilinear = 1;
constexpr int32_t kClamp = 1;
constexpr int32_t kClampOffset = 384;

std::vector<StreamingTexture*>& AllStreamingTextures() {
  static std::vector<StreamingTexture*> textures;
  return textures;
}

template <class... Args>
void ReportAbout(const ObjectBase& texture, const char* format, Args... args) {
  ReportErrorString(FormatString(format, args...), 0, __FILE__, __LINE__, kReportError, texture.GetInstanceId());
}

YuvTables BuildYuvTables() {
  YuvTables tables{};
  for (int32_t i = 0; i < 256; ++i) {
    tables.luma[i] = (298 * (i - 16)) >> 8;
    tables.redFromV[i] = (409 * (i - 128) + 128) >> 8;
    tables.greenFromV[i] = (208 * (i - 128) + 128) >> 8;
    tables.greenFromU[i] = (100 * (i - 128) + 128) >> 8;
    tables.blueFromU[i] = (516 * (i - 128) + 128) >> 8;
  }
  for (int32_t i = 0; i < 1024; ++i) tables.clamp[i] = static_cast<uint8_t>(std::clamp(i - kClampOffset, 0, 255));
  return tables;
}

// Writes R, G and B of one pixel (bytes 1-3; alpha is left).
inline void WritePixel(const YuvTables& t, uint8_t* pixel, int32_t y, int32_t u, int32_t v) {
  const int32_t luma = t.luma[y];
  pixel[1] = t.clamp[luma + t.redFromV[v] + kClampOffset];
  pixel[2] = t.clamp[luma - t.greenFromU[u] - t.greenFromV[v] + kClampOffset];
  pixel[3] = t.clamp[luma + t.blueFromU[u] + kClampOffset];
}

// The passes walk a copy of the list: a texture's update may destroy
// textures or make new ones; only those still listed are visited.
template <class Step>
void ForEachStreamingTexture(Step step) {
  const LabeledVector<StreamingTexture*> snapshot = MakeScratchCopy(AllStreamingTextures());
  for (StreamingTexture* texture : snapshot) {
    const std::vector<StreamingTexture*>& live = AllStreamingTextures();
    if (std::find(live.begin(), live.end(), texture) == live.end()) continue;
    step(*texture);
  }
}

}  // namespace

StreamingTexture::StreamingTexture(AllocationLabel label, ObjectCreationMode mode) : TextureBase(label, mode) {
  AllStreamingTextures().push_back(this);
  (void)GetYuvTables();
}

StreamingTexture::~StreamingTexture() {
  FreeBuffer();
  std::vector<StreamingTexture*>& list = AllStreamingTextures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  if (RenderDevice* device = GetRenderDevice()) device->ReleaseTexture(textureId_);
}

int64_t StreamingTexture::GetPixelDataBytes() const {
  return frameBuffer_ != nullptr ? RowBytes() * (static_cast<int64_t>(bufferHeight_) + 1) : 0;
}

void StreamingTexture::FreeBuffer() {
  if (block_ != nullptr) LabeledFree(block_, GetLabel());
  block_ = nullptr;
  frameBuffer_ = nullptr;
}

void StreamingTexture::InitBuffer(int32_t width, int32_t height) {
  FreeBuffer();
  if (width < 1 || height < 1 || width > kMaxStreamingSide || height > kMaxStreamingSide) {
    ReportAbout(*this, kMessageStreamingSize, GetName(), width, height, kMaxStreamingSide);
    return;
  }
  contentWidth_ = width;
  contentHeight_ = height;
  deviceWidth_ = NextPowerOfTwo(width);
  deviceHeight_ = NextPowerOfTwo(height);
  bufferWidth_ = std::min(width + 1, deviceWidth_);
  bufferHeight_ = std::min(height + 1, deviceHeight_);
  // With both sides limited the block (the spare row and the buffer) stays
  // far below the 32-bit range; checked anyway before it sizes anything.
  const int64_t pixelCount = (static_cast<int64_t>(bufferHeight_) + 1) * bufferWidth_;
  if (pixelCount > std::numeric_limits<int32_t>::max() / 4) {
    ReportAbout(*this, kMessageStreamingSize, GetName(), width, height, kMaxStreamingSide);
    return;
  }
  const size_t blockBytes = static_cast<size_t>(pixelCount) * 4;
  block_ = static_cast<uint8_t*>(LabeledAllocAligned(blockBytes, 4, GetLabel(), 0, __FILE__, __LINE__));
  if (block_ == nullptr) return;
  frameBuffer_ = block_ + RowBytes();
  for (size_t i = 0; i < blockBytes; i += 4) {
    block_[i] = 255;
    block_[i + 1] = block_[i + 2] = block_[i + 3] = 0;
  }

  const int32_t colorSpace = GetDeviceColorSpace();
  if (RenderDevice* device = GetRenderDevice()) {
    const int64_t deviceBytes = static_cast<int64_t>(deviceWidth_) * deviceHeight_ * 4;
    std::vector<uint8_t> black(static_cast<size_t>(deviceBytes), 0);
    for (size_t i = 0; i < black.size(); i += 4) black[i] = 255;
    device->LoadTexture2DData(textureId_, 2, black.data(), static_cast<int32_t>(deviceBytes), deviceWidth_,
                              deviceHeight_, GetFrameFormat(), 1, 1, 0, 0, colorSpace);
    const uint8_t colorSpaceByte = static_cast<uint8_t>(colorSpace);
    device->ApplySamplerSettings(textureId_, 2, kBilinear, kClamp, 1, false, &colorSpaceByte);
  }
  frameUploaded_ = true;
  SetTexelSize(1.0f / static_cast<float>(deviceWidth_), 1.0f / static_cast<float>(deviceHeight_));
  SetUVScale(static_cast<float>(contentWidth_) / static_cast<float>(deviceWidth_),
             static_cast<float>(contentHeight_) / static_cast<float>(deviceHeight_));
  PushUVScaleToUsers();
}

void StreamingTexture::UploadFrame() {
  if (frameBuffer_ == nullptr) return;
  const int64_t rowBytes = RowBytes();
  if (bufferHeight_ > contentHeight_ && bufferHeight_ > 1) {
    std::memcpy(frameBuffer_ + contentHeight_ * rowBytes, frameBuffer_ + (contentHeight_ - 1) * rowBytes,
                static_cast<size_t>(rowBytes));
  }
  if (bufferWidth_ > contentWidth_ && bufferWidth_ > 1) {
    for (int32_t row = 0; row < bufferHeight_; ++row) {
      uint8_t* line = frameBuffer_ + row * rowBytes;
      std::memcpy(line + contentWidth_ * 4, line + (contentWidth_ - 1) * 4, 4);
    }
  }
  if (RenderDevice* device = GetRenderDevice()) {
    device->UpdateTexture2DRegion(textureId_, frameBuffer_, static_cast<int32_t>(rowBytes * bufferHeight_), 0, 0, 0,
                                  bufferWidth_, bufferHeight_, GetFrameFormat(), GetDeviceColorSpace());
  }
  frameUploaded_ = true;
}

void StreamingTexture::Reupload() {
  if (frameBuffer_ == nullptr) return;
  // The current picture survives the new buffer.
  const int64_t bytes = RowBytes() * bufferHeight_;
  std::vector<uint8_t> picture(frameBuffer_, frameBuffer_ + bytes);
  InitBuffer(contentWidth_, contentHeight_);
  if (frameBuffer_ == nullptr) return;
  std::memcpy(frameBuffer_, picture.data(), picture.size());
  UploadFrame();
}

bool StreamingTexture::GetImageReference(ImageReference& destination) const {
  if (frameBuffer_ == nullptr) return false;
  ImageReference picture;
  picture.Init(contentWidth_, contentHeight_, static_cast<int32_t>(RowBytes()), GetFrameFormat(), frameBuffer_);
  destination.BlitFrom(picture, 0);
  return true;
}

// --- Passes ---

void UpdateAllStreamingTextures() {
  ForEachStreamingTexture([](StreamingTexture& texture) {
    texture.ClearFrameUploaded();
    if (texture.IsPlaying()) texture.UpdateFrame();
  });
}

void PauseAllStreamingTextures() {
  ForEachStreamingTexture([](StreamingTexture& texture) { texture.Pause(); });
}

void StopAllStreamingTextures() {
  ForEachStreamingTexture([](StreamingTexture& texture) {
    texture.Stop();
    texture.Reupload();
  });
}

int32_t CountStreamingTextures() { return static_cast<int32_t>(AllStreamingTextures().size()); }

// --- YUV ---

const YuvTables& GetYuvTables() {
  static const YuvTables tables = BuildYuvTables();
  return tables;
}

bool ConvertYuvFrame(StreamingTexture& texture, const YuvFrame& frame) {
  if (frame.uPlane == nullptr || frame.pictureHeight <= 0) return false;
  const int64_t w = frame.pictureWidth;
  const int64_t h = frame.pictureHeight;
  const int64_t step = frame.chromaStep;
  const int64_t x0 = frame.pictureX;
  const int64_t y0 = frame.pictureY;
  // A pixel takes the chroma sample of the 2 x 2 block its frame position
  // lies in: column (x offset + c) / 2, row (y offset + r) / 2. Halving the
  // offset and the picture position apart is the same only for even
  // offsets; for an odd one every pixel pair straddles two blocks and would
  // take its neighbour's colour. The step spaces the chroma columns of
  // successive blocks (1 for planar frames).
  const auto chromaColumn = [x0, step](int64_t c) { return (x0 >> 1) + (((x0 & 1) + c) >> 1) * step; };
  const auto chromaRow = [y0](int64_t r) { return (y0 + r) >> 1; };
  // Everything read lies inside the planes, everything written inside the
  // buffer (or the spare row).
  const bool planesHold = frame.yPlane != nullptr && frame.vPlane != nullptr && w > 0 && x0 >= 0 && y0 >= 0 &&
                          step >= 0 && frame.yPlaneWidth <= frame.yStride && frame.uvPlaneWidth <= frame.uvStride &&
                          x0 + w <= frame.yPlaneWidth && y0 + h <= frame.yPlaneHeight &&
                          chromaColumn(w - 1) < frame.uvPlaneWidth && chromaRow(h - 1) < frame.uvPlaneHeight;
  uint8_t* buffer = texture.GetFrameBuffer();
  if (!planesHold || buffer == nullptr || w > texture.GetDataWidth() || h > texture.GetDataHeight()) {
    ReportErrorString(FormatString(kMessageStreamingFrame, frame.pictureWidth, frame.pictureHeight,
                                   texture.GetName(), texture.GetDataWidth(), texture.GetDataHeight()),
                      0, __FILE__, __LINE__, kReportError, texture.GetInstanceId());
    return false;
  }
  const YuvTables& t = GetYuvTables();
  const int64_t rowBytes = static_cast<int64_t>(texture.GetBufferWidth()) * 4;
  for (int64_t r = 0; r < h; r += 2) {
    uint8_t* first = buffer + (h - 1 - r) * rowBytes;
    // The pair's second row: one row up in the buffer; for an odd height
    // the row below the picture goes into the spare row, when the planes
    // hold it.
    const bool inPicture = r + 1 < h;
    const bool second =
        inPicture || (y0 + r + 1 < frame.yPlaneHeight && chromaRow(r + 1) < frame.uvPlaneHeight);
    uint8_t* secondRow = inPicture ? buffer + (h - 2 - r) * rowBytes : texture.GetSpareRow();
    const uint8_t* luma0 = frame.yPlane + (y0 + r) * frame.yStride + x0;
    const uint8_t* luma1 = luma0 + frame.yStride;
    // With an odd y offset the two rows lie in different chroma rows.
    const int64_t chromaRow0 = chromaRow(r) * frame.uvStride;
    const int64_t chromaRow1 = second ? chromaRow(r + 1) * frame.uvStride : chromaRow0;
    const uint8_t* u0 = frame.uPlane + chromaRow0;
    const uint8_t* v0 = frame.vPlane + chromaRow0;
    const uint8_t* u1 = frame.uPlane + chromaRow1;
    const uint8_t* v1 = frame.vPlane + chromaRow1;
    for (int64_t c = 0; c < w; c += 2) {
      // An odd width converts its last column alone: the pair's second
      // column would lie outside the picture (and, for a one-pixel-wide
      // picture, outside the buffer).
      const bool pair = c + 1 < w;
      const int64_t k0 = chromaColumn(c);
      // With an odd x offset the two columns lie in different blocks.
      const int64_t k1 = pair ? chromaColumn(c + 1) : k0;
      WritePixel(t, first + c * 4, luma0[c], u0[k0], v0[k0]);
      if (pair) WritePixel(t, first + (c + 1) * 4, luma0[c + 1], u0[k1], v0[k1]);
      if (second) {
        WritePixel(t, secondRow + c * 4, luma1[c], u1[k0], v1[k0]);
        if (pair) WritePixel(t, secondRow + (c + 1) * 4, luma1[c + 1], u1[k1], v1[k1]);
      }
    }
  }
  return true;
}

}  // namespace orrery
