// The capture devices (cameras, capture cards) over Video4Linux2: the list
// of device names, opening one with a requested size, frame rate, input and
// analogue TV standard, a capture thread per open device that turns every
// frame into packed 32-bit pixels (bytes blue, green, red, unused) in the
// device's buffer, one frame waiting at a time, and the hand-over of that
// frame to the caller's pixels. A device whose frames stop is restarted.
//
// Every answer of the device is checked before it sizes or indexes
// anything: sizes, steps, buffer counts, buffer lengths and the bytes of
// each frame. Access needs the user's grant (CaptureDevicesGranted). All
// list operations are main-thread only; frames arrive on the capture
// threads, under each device's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orrery {

inline constexpr int32_t kMaxCaptureDevices = 20;
inline constexpr int32_t kCaptureNameLength = 253;
inline constexpr int32_t kCaptureTvStandardCount = 18;
inline constexpr int32_t kCaptureStallThreshold = 60;
inline constexpr uint32_t kCaptureStallPolls = 400;
inline constexpr int32_t kCaptureReadWaitMilliseconds = 1000;
// The largest side a capture frame may have.
inline constexpr int32_t kMaxCaptureSide = 8192;
// Streaming buffers asked of a device, and the most it may give.
inline constexpr uint32_t kCaptureBufferRequest = 4;
inline constexpr uint32_t kMaxCaptureBuffers = 32;

// The analogue video standard flags (index 0 ... 17) and the V4L2 standard
// id each stands for.
uint32_t CaptureTvStandardFlag(int32_t index);
uint64_t CaptureTvStandardId(int32_t index);

// One capability of a device: a pixel format with a range of sizes (a
// discrete size has equal ends and steps of 1) and its frame intervals in
// 100 ns units (0: not known).
struct CaptureCapability {
  uint32_t pixelFormat = 0;
  int32_t minWidth = 0, maxWidth = 0, stepWidth = 0;
  int32_t minHeight = 0, maxHeight = 0, stepHeight = 0;
  int64_t minInterval = 0, maxInterval = 0;
};

// What a frame the device sends needs: bytes per pixel of its format, 0 for
// formats the devices do not convert.
int32_t CaptureBytesPerPixel(uint32_t pixelFormat);

// Packed source pixels (blue, green, red, unused) into destination pixels:
// bytes 1, 2, 3 get red, green, blue; byte 0 is never written. Destination
// rows are pitch bytes apart.
void ConvertCaptureFrame(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t pitch);

class VideoCaptureDevice;

class VideoCaptureDeviceList {
 public:
  VideoCaptureDeviceList();
  ~VideoCaptureDeviceList();

  int32_t EnumerateVideoCaptureDeviceNames();
  const char* GetVideoCaptureDeviceName(int32_t index) const;
  int32_t CountVideoCaptureDevices();

  void SetFrameRate(int32_t index, int32_t framesPerSecond);
  void SetInputType(int32_t index, int32_t type);
  bool Open(int32_t index, int32_t width, int32_t height);
  bool OpenWithInput(int32_t index, int32_t width, int32_t height, int32_t inputType);
  int32_t GetWidth(int32_t index) const;
  int32_t GetHeight(int32_t index) const;
  // 1 a frame waits, 0 none, -1 the device stalled and could not restart.
  int32_t PollFrame(int32_t index);
  bool ReadFrame(int32_t index, uint8_t* destination, int32_t pitch);
  bool SetTvStandard(int32_t index, int32_t standardIndex);
  bool Restart(int32_t index);
  void Close(int32_t index);
  void CloseAll();

  // For tests and diagnostics.
  const VideoCaptureDevice* GetDevice(int32_t index) const;
  int32_t GetDeviceCount() const { return deviceCount_; }

 private:
  bool Start(int32_t index);
  bool BuildGraph(int32_t index, VideoCaptureDevice& device);
  bool Fail(int32_t index, const char* step);
  VideoCaptureDevice* Slot(int32_t index) const;

  int32_t deviceCount_ = 0;
  std::vector<std::string> paths_;
  std::unique_ptr<VideoCaptureDevice> devices_[kMaxCaptureDevices];
  char names_[kMaxCaptureDevices][kCaptureNameLength + 2] = {};
};

// The process-wide list.
VideoCaptureDeviceList& GetVideoCaptureDeviceList();

class VideoCaptureDevice {
 public:
  VideoCaptureDevice() = default;
  ~VideoCaptureDevice();
  VideoCaptureDevice(const VideoCaptureDevice&) = delete;
  VideoCaptureDevice& operator=(const VideoCaptureDevice&) = delete;

  // (W, H) 0 x 0: the largest size of the first format. Otherwise an exact
  // size ends the search; else the nearest by |dw| + |dh|. The interval, when
  // set, is clamped into the chosen capability's range.
  static bool SelectStreamCaps(const std::vector<CaptureCapability>& capabilities, int32_t wantedWidth,
                               int32_t wantedHeight, int32_t* width, int32_t* height, uint32_t* pixelFormat,
                               int32_t* interval, size_t* examined);

  int32_t width = 0;
  int32_t height = 0;
  int64_t frameSize = 0;
  int32_t requestedWidth = 0;
  int32_t requestedHeight = 0;
  bool sizeRequested = false;
  uint32_t tvStandard = 0;
  bool tvStandardSet = false;
  bool running = false;
  bool opened = false;
  bool autoRestart = true;
  int32_t stallThreshold = kCaptureStallThreshold;
  uint32_t pollCount = 0;
  int32_t connectorType = 2;
  int32_t inputType = 0;
  bool inputTypeSet = false;
  int32_t deviceIndex = -1;
  int32_t frameInterval = -1;
  std::string name;
  uint32_t pixelFormat = 0;
  int32_t sourcePitch = 0;
  // Shared with the capture thread, under lock.
  std::mutex lock;
  std::condition_variable frameSignal;
  bool frameEvent = false;
  int32_t pollsSinceSample = 0;
  int64_t lastSampleLength = 0;
  int64_t expectedSampleSize = 0;
  bool newFrame = false;
  std::vector<uint8_t> frameBuffer;
  int32_t badSamples = 0;  // reported on the main thread

 private:
  friend class VideoCaptureDeviceList;
  void Release();
  void CaptureLoop();
  void Sample(const uint8_t* data, int64_t length);

  int32_t handle_ = -1;
  struct MappedBuffer {
    void* address = nullptr;
    size_t length = 0;
  };
  std::vector<MappedBuffer> buffers_;
  bool streaming_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace orrery
