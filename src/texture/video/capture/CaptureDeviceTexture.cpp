/*
 * Shows a capture device's picture in a streaming texture and lets callers read its pixels back.
 * Play looks the device up by name, opens it and makes a buffer of its size; UpdateFrame then
 * polls it, reads a waiting frame into that buffer and uploads it. The pixel readers use the same
 * buffer and refuse until a first frame has been read. A failed start leaves the texture not
 * started, so the next Play goes through the whole opening again.
 */
#include "texture/video/capture/CaptureDeviceTexture.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "texture/video/VideoNames.h"
#include "texture/video/capture/VideoCaptureDevices.h"

namespace orrery {

namespace {

// The device count of the last enumeration, process-wide.
std::atomic<int32_t> gRememberedDeviceCount{0};

void Report(const LabeledString& text) { ReportErrorString(text, 0, __FILE__, __LINE__, kReportError); }

// The buffer's bytes of picture pixel (x, y): A, R, G, B.
const uint8_t* PixelAt(const StreamingTexture& texture, int32_t x, int32_t y) {
  // Rows are spaced by the buffer's width, which may exceed the picture's. In a buffer 1024 wide,
  // pixel (3, 2) lies at (2 * 1024 + 3) * 4 = byte 8204. The cast makes the product 64-bit.
  return texture.GetFrameBuffer() + (static_cast<int64_t>(y) * texture.GetBufferWidth() + x) * 4;
}

// Bytes to unit floats by division (exact for 0 and 255).
ColorRGBA ToColor(const uint8_t* argb) {
  return ColorRGBA(argb[1] / 255.0f, argb[2] / 255.0f, argb[3] / 255.0f, argb[0] / 255.0f);
}

}  // namespace

void EnumerateCaptureDevices(std::vector<CaptureDeviceInfo>& list, bool refresh) {
  VideoCaptureDeviceList& devices = GetVideoCaptureDeviceList();
  // A remembered count of 0 enumerates again even without refresh, so a device that appears after
  // an empty result is still found.
  if (refresh || gRememberedDeviceCount.load() == 0)
    gRememberedDeviceCount.store(devices.EnumerateVideoCaptureDeviceNames());
  list.clear();
  const int32_t count = devices.GetDeviceCount();
  for (int32_t i = 0; i < count; ++i) {
    const char* raw = devices.GetVideoCaptureDeviceName(i);
    std::string name = raw != nullptr ? raw : "";
    // Each pass appends one more number while an earlier entry has the name.
    for (int32_t n = 1;; ++n) {
      bool taken = false;
      for (const CaptureDeviceInfo& earlier : list) {
        if (earlier.name == name) {
          taken = true;
          break;
        }
      }
      if (!taken) break;
      // The suffix is added to the name as it already stands, not to the original. Three devices
      // called "Cam" become "Cam", "Cam (1)" and "Cam (1) (2)".
      name += FormatString(kCaptureDuplicateSuffix, n).CStr();
    }
    // One entry is added per device, in order, so a position in the list is also the device's
    // index. FindCaptureDeviceIndex relies on this.
    list.push_back(CaptureDeviceInfo{std::move(name), 1});
  }
}

// Names are compared with their suffixes, so "Cam (1)" picks the second of two devices called
// "Cam". An empty name means the first device. On failure the reason is reported here and -1
// returned, so callers need no report of their own.
int32_t FindCaptureDeviceIndex(const std::string& name) {
  std::vector<CaptureDeviceInfo> list;
  EnumerateCaptureDevices(list, false);
  if (!name.empty()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return static_cast<int32_t>(i);
    }
    Report(FormatString(kMessageCaptureUnknownDevice, name.c_str()));
    return -1;
  }
  if (!list.empty()) return 0;
  Report(LabeledString(kMessageCaptureNoDevices));
  return -1;
}

void CaptureDeviceTexture::RegisterClass() { RegisterConcreteClass<CaptureDeviceTexture>(); }

CaptureDeviceTexture::CaptureDeviceTexture(AllocationLabel label, ObjectCreationMode mode)
    : StreamingTexture(label, mode) {
  SetWrapMode(1);
}

CaptureDeviceTexture::~CaptureDeviceTexture() {
  if (started_ && deviceIndex_.has_value() && *deviceIndex_ >= 0) GetVideoCaptureDeviceList().Close(*deviceIndex_);
}

void CaptureDeviceTexture::OpenDevice() {
  // Checked before the lookup, so without the grant this path neither enumerates nor opens a
  // device.
  if (!GetCaptureAuthorization().Has(kCaptureAccessVideo)) {
    Report(LabeledString(kMessageCaptureTextureNotGranted));
    return;
  }
  deviceIndex_ = FindCaptureDeviceIndex(deviceName);
  if (*deviceIndex_ < 0) return;
  started_ = false;
  hasFrame_ = false;
  VideoCaptureDeviceList& devices = GetVideoCaptureDeviceList();
  // Rates beyond int range are the device's to clamp; NaN is not above 0.
  if (requestedFrameRate > 0.0f)
    devices.SetFrameRate(*deviceIndex_,
                         requestedFrameRate >= 2.0e9f ? 2000000000 : static_cast<int32_t>(requestedFrameRate));
  if (!devices.Open(*deviceIndex_, requestedWidth, requestedHeight)) {
    // The index -1 keeps a later Stop from closing a device that this texture did not get open.
    deviceIndex_ = -1;
    return;
  }
  // Uses the size the device reports after opening, which need not be the requested one.
  InitBuffer(devices.GetWidth(*deviceIndex_), devices.GetHeight(*deviceIndex_));
  if (GetFrameBuffer() == nullptr) {
    // A size the texture cannot hold (reported by InitBuffer).
    devices.Close(*deviceIndex_);
    deviceIndex_ = -1;
    return;
  }
  // Set last, once both the device and the buffer exist; UpdateFrame and the destructor depend on
  // that.
  started_ = true;
}

void CaptureDeviceTexture::Play() {
  // After Pause the device is still open, so playing on skips the lookup and keeps the buffer.
  if (!started_) OpenDevice();
  if (started_) SetPlaying(true);
}

void CaptureDeviceTexture::Pause() { SetPlaying(false); }

void CaptureDeviceTexture::Stop() {
  // Empty until the first lookup, and -1 after a failed one; in that case there is nothing to
  // close. The index stays set after stopping, but the next Play looks the name up afresh because
  // started_ is false.
  if (deviceIndex_.has_value()) {
    if (*deviceIndex_ >= 0) GetVideoCaptureDeviceList().Close(*deviceIndex_);
    started_ = false;
    hasFrame_ = false;
    FreeBuffer();
  }
  SetPlaying(false);
}

void CaptureDeviceTexture::UpdateFrame() {
  if (!started_ || !deviceIndex_.has_value() || GetFrameBuffer() == nullptr) return;
  VideoCaptureDeviceList& devices = GetVideoCaptureDeviceList();
  const int32_t index = *deviceIndex_;
  const int32_t waiting = devices.PollFrame(index);
  if (waiting == 0) return;
  if (waiting < 0) {
    Report(FormatString(kMessageCaptureFrameFailed, index));
    // Closes the device and frees the buffer, so the failure is reported once and not on each
    // update.
    Stop();
    return;
  }
  // The device's size may have changed on a restart: only a frame of the
  // buffer's size is taken.
  const int32_t width = devices.GetWidth(index);
  const int32_t height = devices.GetHeight(index);
  // A frame that does not fit is skipped and the last picture stays in place.
  if (width != GetDataWidth() || height != GetDataHeight() || width > GetBufferWidth() ||
      height > GetBufferHeight())
    return;
  // Rows top-down into a buffer whose row 0 is the bottom: start at the top
  // row and step down.
  const int32_t pitch = GetBufferWidth() * 4;
  // For a 640 x 480 picture in a buffer 640 wide, the pitch is 2560 and the top row starts at 479
  // * 2560 = 1,226,240. The negative pitch then leads down to byte 0.
  uint8_t* top = GetFrameBuffer() + static_cast<int64_t>(height - 1) * pitch;
  if (!devices.ReadFrame(index, top, -pitch)) return;
  hasFrame_ = true;
  UploadFrame();
}

bool CaptureDeviceTexture::GetPixel(int32_t x, int32_t y, ColorRGBA& color) const {
  // Set before the checks, so a failed call leaves transparent black and not the caller's old
  // value.
  color = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
  if (!hasFrame_ || GetFrameBuffer() == nullptr) {
    Report(LabeledString(kMessageCaptureNoFrame));
    return false;
  }
  if (x < 0 || y < 0 || x >= GetDataWidth() || y >= GetDataHeight()) {
    Report(FormatString(kMessageCapturePixelOutside, x, y, 1, 1, GetDataWidth(), GetDataHeight()));
    return false;
  }
  const uint8_t* p = PixelAt(*this, x, y);
  color = ToColor(p);
  return true;
}

bool CaptureDeviceTexture::GetPixelBlock(int32_t x, int32_t y, int32_t width, int32_t height,
                                         ColorRGBA* colors) const {
  // An empty block succeeds before the other checks, even without a picture or with a null array.
  if (width == 0 || height == 0) return true;
  if (!hasFrame_ || GetFrameBuffer() == nullptr) {
    Report(LabeledString(kMessageCaptureNoFrame));
    return false;
  }
  // In 64 bits: x + width never overflows.
  if (x < 0 || y < 0 || width < 0 || height < 0 || static_cast<int64_t>(x) + width > GetDataWidth() ||
      static_cast<int64_t>(y) + height > GetDataHeight() || colors == nullptr) {
    Report(FormatString(kMessageCapturePixelOutside, x, y, width, height, GetDataWidth(), GetDataHeight()));
    return false;
  }
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = PixelAt(*this, x, y + row);
    // The output is packed by the block's width while the source steps by the buffer's. A 2 x 2
    // block at (5, 7) puts row 7 into elements 0 and 1, and row 8, the one above it in the
    // picture, into 2 and 3.
    ColorRGBA* out = colors + static_cast<int64_t>(row) * width;
    for (int32_t column = 0; column < width; ++column, p += 4)
      out[column] = ToColor(p);
  }
  return true;
}

bool CaptureDeviceTexture::CopyPixels32(ColorRGBA32* colors, int64_t count) const {
  if (!hasFrame_ || GetFrameBuffer() == nullptr) {
    Report(LabeledString(kMessageCaptureNoFrame));
    return false;
  }
  const int32_t width = GetDataWidth();
  const int32_t height = GetDataHeight();
  // The array must match the picture exactly; a larger one is refused as well.
  if (colors == nullptr || count != static_cast<int64_t>(width) * height) {
    // Narrowed only for the message, which prints an int: 5,000,000,000 shows as 2147483647, and a
    // negative count as -1.
    const int32_t given = static_cast<int32_t>(std::clamp<int64_t>(count, -1, INT32_MAX));
    Report(FormatString(kMessageCaptureArrayLength, given, width, height));
    return false;
  }
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = PixelAt(*this, 0, row);
    ColorRGBA32* out = colors + static_cast<int64_t>(row) * width;
    for (int32_t column = 0; column < width; ++column, p += 4) out[column] = ColorRGBA32(p[1], p[2], p[3], p[0]);
  }
  return true;
}

// A set name is returned without checking that such a device exists. Otherwise this gives the
// first listed device, the same one Play would choose for an empty name, and may enumerate the
// devices to find it.
std::string CaptureDeviceTexture::GetDisplayedDeviceName() const {
  if (!deviceName.empty()) return deviceName;
  std::vector<CaptureDeviceInfo> list;
  EnumerateCaptureDevices(list, false);
  if (!list.empty()) return list[0].name;
  return kCaptureNoDeviceName;
}

}  // namespace orrery
