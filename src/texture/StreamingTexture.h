// StreamingTexture: the base of textures whose picture changes every frame
// (a decoded movie, a camera feed). It owns a processor-side frame buffer of
// 32-bit pixels (ARGB32 by default, bytes A, R, G, B; row 0 is the bottom of
// the picture) and a power-of-two device texture whose top-left part the
// picture covers. The buffer is one column and one row larger than the
// picture where the device texture has room: UploadFrame copies the
// picture's last row and column into that margin, so bilinear filtering at
// the picture's edge never reads stale texels, and uploads the buffer with
// one partial update. One spare row sits before the buffer in the same
// block: the converter's odd last row lands there.
//
// Every live streaming texture is in one list, so that the application
// shell can update, pause and stop them together (UpdateAllStreamingTextures
// and its neighbours). Frames from YUV 4:2:0 decoders go into the buffer
// through ConvertYuvFrame. Main thread only.
//
// The concrete kinds (movies, capture devices) implement UpdateFrame and
// usually Play, Pause and Stop; this class has no class id of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "texture/TextureBase.h"
#include "texture/TextureFormat.h"

namespace orrery {

struct ImageReference;

// The largest picture side a streaming texture takes.
inline constexpr int32_t kMaxStreamingSide = 8192;

class StreamingTexture : public TextureBase {
 public:
  StreamingTexture(AllocationLabel label, ObjectCreationMode mode);
  // Frees the buffer, leaves the list and releases the device texture.
  ~StreamingTexture() override;

  // --- TextureBase ---
  int32_t GetDimension() const override { return 2; }
  int32_t GetDataWidth() const override { return contentWidth_; }
  int32_t GetDataHeight() const override { return contentHeight_; }
  int32_t GetDeviceWidth() const override { return deviceWidth_; }
  int32_t GetDeviceHeight() const override { return deviceHeight_; }
  bool HasMipMaps() const override { return false; }
  int32_t GetDeviceMipCount() const override { return 1; }
  int64_t GetPixelDataBytes() const override;
  // Makes the buffer and the device texture again at the same picture size
  // and uploads the current picture.
  void Reupload() override;

  // --- The streaming family's operations ---
  // Called every frame while playing: fetch and upload a new frame.
  virtual void UpdateFrame() = 0;
  virtual void Play() { isPlaying_ = true; }
  virtual void Pause() { isPlaying_ = false; }
  virtual void Stop() { isPlaying_ = false; }
  virtual bool IsPlaying() const { return isPlaying_; }
  // Seconds of one frame of the source (0: not known).
  virtual float GetFramePeriod() const { return 0.0f; }
  // The TextureFormat of the frame buffer.
  virtual TextureFormat GetFrameFormat() const { return kFormatARGB32; }

  // Sizes the buffer and the device texture for a picture: the device
  // texture is the picture rounded up to powers of two, filled with opaque
  // black; the UV scale becomes the covered fraction. A size below 1 or
  // above kMaxStreamingSide is reported and leaves the texture without a
  // buffer.
  void InitBuffer(int32_t width, int32_t height);
  void FreeBuffer();
  // Refreshes the margin and uploads the buffer (nothing without a buffer).
  void UploadFrame();
  // Copies the picture into `destination` (ImageReference::BlitFrom); false
  // without a buffer.
  bool GetImageReference(ImageReference& destination) const;

  int32_t GetBufferWidth() const { return bufferWidth_; }
  int32_t GetBufferHeight() const { return bufferHeight_; }
  uint8_t* GetFrameBuffer() { return frameBuffer_; }
  const uint8_t* GetFrameBuffer() const { return frameBuffer_; }
  // The spare row before the buffer (null without a buffer).
  uint8_t* GetSpareRow() { return frameBuffer_ != nullptr ? frameBuffer_ - RowBytes() : nullptr; }
  bool WasFrameUploaded() const { return frameUploaded_; }
  void ClearFrameUploaded() { frameUploaded_ = false; }

 protected:
  void SetPlaying(bool playing) { isPlaying_ = playing; }

 private:
  int64_t RowBytes() const { return static_cast<int64_t>(bufferWidth_) * 4; }

  int32_t contentWidth_ = 16;
  int32_t contentHeight_ = 16;
  int32_t deviceWidth_ = 16;
  int32_t deviceHeight_ = 16;
  int32_t bufferWidth_ = 0;
  int32_t bufferHeight_ = 0;
  uint8_t* block_ = nullptr;  // the spare row, then the buffer
  uint8_t* frameBuffer_ = nullptr;
  bool isPlaying_ = false;
  bool frameUploaded_ = false;
};

// --- Passes over every streaming texture (the application shell's) ---

// Every frame: clears each texture's uploaded mark, then updates the
// playing ones.
void UpdateAllStreamingTextures();
// While a level load replaces the scene.
void PauseAllStreamingTextures();
// When the application quits: stops each and makes its device texture again.
void StopAllStreamingTextures();
int32_t CountStreamingTextures();

// --- YUV 4:2:0 frames ---

// A decoded frame: three planes, the picture's size and its offset inside
// the planes, and how many bytes of each plane row and how many rows the
// planes hold (the converter reads nothing outside them).
struct YuvFrame {
  const uint8_t* yPlane = nullptr;
  const uint8_t* uPlane = nullptr;
  const uint8_t* vPlane = nullptr;
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  int32_t yStride = 0;
  int32_t uvStride = 0;
  int32_t pictureX = 0;
  int32_t pictureY = 0;
  int32_t chromaStep = 1;  // chroma samples advanced per 2 x 2 block across
  int32_t yPlaneWidth = 0;
  int32_t yPlaneHeight = 0;
  int32_t uvPlaneWidth = 0;
  int32_t uvPlaneHeight = 0;
};

// The integer converter's tables (made once per process).
struct YuvTables {
  int32_t luma[256];
  int32_t redFromV[256];
  int32_t greenFromV[256];
  int32_t greenFromU[256];
  int32_t blueFromU[256];
  uint8_t clamp[1024];  // index value + 384, for values -384 ... 639
};
const YuvTables& GetYuvTables();

// Writes the frame's picture into the texture's buffer bottom-up (picture
// row 0 into the buffer's top row), two rows and two columns per step;
// alpha bytes are left alone. The odd last row of an odd height goes into
// the spare row when the planes hold it; the odd last column of an odd width
// is converted alone. Each pixel takes the chroma of the 2 x 2 block its
// frame position (offset + picture position) lies in, so odd offsets keep
// their colours in place. A frame whose planes do not hold the picture, or
// whose picture is larger than the texture's, is reported and nothing is
// written. False when nothing was written.
bool ConvertYuvFrame(StreamingTexture& texture, const YuvFrame& frame);

}  // namespace orrery
