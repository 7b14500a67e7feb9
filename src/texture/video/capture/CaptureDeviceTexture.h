// CaptureDeviceTexture (class 158): a streaming texture showing the live
// picture of a capture device (a camera). Scripts make it with a device
// name (empty: the first device), a requested size and frame rate, and
// play, pause and stop it. Playing opens the device through the process-wide
// VideoCaptureDeviceList, only while the user has granted video capture;
// every frame a new picture, when one waits, is copied into the frame
// buffer (upright: the devices send rows top-down, the buffer's row 0 is the
// picture's bottom) and uploaded. A device that fails while delivering is
// reported and the texture stops.
//
// Not stored in content: the class has no stored fields beyond the
// texture's. Main thread only; frames arrive on the device's own thread and
// are handed over inside the device list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/math/Color.h"
#include "texture/StreamingTexture.h"

namespace orrery {

// One entry of the device list handed to scripts: the device's name, made
// unique, and a flag word (1 for every device).
struct CaptureDeviceInfo {
  std::string name;
  int32_t deviceFlag = 1;
};

// The device list: enumerated again when `refresh` is set or while the
// remembered device count is 0. A name that an earlier entry has already
// gets kCaptureDuplicateSuffix with n = 1, 2, ... appended, one at a time,
// until it is unique (so a third "Cam" becomes "Cam (1) (2)").
void EnumerateCaptureDevices(std::vector<CaptureDeviceInfo>& list, bool refresh);
// The index of the device of that exact name (empty: the first device), or
// -1 with one report.
int32_t FindCaptureDeviceIndex(const std::string& name);

class CaptureDeviceTexture : public StreamingTexture {
  ORRERY_DECLARE_OBJECT_CLASS(CaptureDeviceTexture, StreamingTexture, 158)
 public:
  CaptureDeviceTexture(AllocationLabel label, ObjectCreationMode mode);
  // Closes the device when it is open.
  ~CaptureDeviceTexture() override;

  void UpdateFrame() override;
  // Opens the device when not started; once started, the texture plays.
  void Play() override;
  // The device stays open; frames are no longer taken.
  void Pause() override;
  // Closes the device and frees the frame buffer.
  void Stop() override;

  // Sets the playing flag without opening the device.
  void SetPlayingFlag(bool playing) { SetPlaying(playing); }

  bool IsStarted() const { return started_; }
  // The device's index in the list, -1 when it could not be opened; none
  // before the first Play.
  std::optional<int32_t> GetDeviceIndex() const { return deviceIndex_; }
  // A picture has arrived since the device was opened (the pixel reads
  // answer from it).
  bool HasFrame() const { return hasFrame_; }
  int32_t GetFrameWidth() const { return hasFrame_ ? GetDataWidth() : 0; }
  int32_t GetFrameHeight() const { return hasFrame_ ? GetDataHeight() : 0; }

  // The picture's pixels, row 0 at the bottom. Outside the picture, or
  // without a picture: one report and transparent black (false).
  bool GetPixel(int32_t x, int32_t y, ColorRGBA& color) const;
  // A block of the picture into `colors` (width x height, rows bottom-up);
  // false with one report (colors left as they are) when the block is not
  // inside the picture or there is no picture.
  bool GetPixelBlock(int32_t x, int32_t y, int32_t width, int32_t height, ColorRGBA* colors) const;
  // The whole picture into `count` colours; false with one report when
  // count is not the picture's width x height or there is no picture.
  bool CopyPixels32(ColorRGBA32* colors, int64_t count) const;

  // The name scripts read: the stored one, else the first device's, else
  // kCaptureNoDeviceName.
  std::string GetDisplayedDeviceName() const;

  int32_t requestedWidth = 0;
  int32_t requestedHeight = 0;
  // 0 or less: the device's own rate.
  float requestedFrameRate = 0.0f;
  std::string deviceName;

 private:
  void OpenDevice();

  bool started_ = false;
  bool hasFrame_ = false;
  std::optional<int32_t> deviceIndex_;
};

}  // namespace orrery
