// A scripted Video4Linux2 device for the capture tests: its formats, frame
// sizes and intervals, inputs and standards, streaming buffers whose pixels
// the test writes, and answers a real device would never give (zero sizes,
// buffers shorter than announced, a device that stops delivering).
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "texture/video/capture/CaptureDeviceSystem.h"

namespace orrery::video_test {

struct FakeSize {
  bool discrete = true;
  uint32_t width = 0, height = 0;  // discrete
  uint32_t minWidth = 0, maxWidth = 0, stepWidth = 0, minHeight = 0, maxHeight = 0, stepHeight = 0;
};

struct FakeFormat {
  uint32_t pixelFormat = V4L2_PIX_FMT_BGR32;
  std::vector<FakeSize> sizes;
};

struct FakeDevice {
  std::string name = "Fake camera";
  uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeFormat> formats;
  v4l2_pix_format current{};
  // Frame intervals offered (100 ns units; 0: none listed).
  uint32_t minInterval = 0, maxInterval = 0;
  std::vector<std::pair<std::string, uint32_t>> inputs;  // name, type
  uint64_t standards = 0;
  // Hostile answers.
  uint32_t grantedBuffers = 4;
  uint32_t bufferShortBy = 0;
  bool failOpen = false;
  // What the player did.
  int32_t opens = 0;
  int32_t selectedInput = -1;
  uint64_t setStandard = 0;
  v4l2_fract timePerFrame{};
  std::vector<uint64_t> standardsSet;
  bool streaming = false;
  // Streaming state.
  std::vector<std::vector<uint8_t>> buffers;
  std::deque<uint32_t> queued;
  std::deque<std::pair<uint32_t, uint32_t>> filled;  // index, bytes used
};

class FakeCaptureSystem final : public CaptureDeviceSystem {
 public:
  std::vector<FakeDevice> devices;

  std::vector<CaptureDeviceNode> ListNodes() override {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<CaptureDeviceNode> nodes;
    for (size_t i = 0; i < devices.size(); ++i) nodes.push_back({"/fake/video" + std::to_string(i), devices[i].name});
    return nodes;
  }
  int32_t Open(const std::string& path) override {
    std::lock_guard<std::mutex> guard(mutex_);
    const size_t index = std::stoul(path.substr(11));
    if (index >= devices.size() || devices[index].failOpen) return -1;
    ++devices[index].opens;
    return static_cast<int32_t>(index);
  }
  void Close(int32_t) override {}
  int32_t Control(int32_t handle, unsigned long request, void* argument) override;
  void* Map(int32_t handle, size_t length, int64_t offset) override {
    std::lock_guard<std::mutex> guard(mutex_);
    FakeDevice& d = devices[static_cast<size_t>(handle)];
    const size_t index = static_cast<size_t>(offset / kOffsetStep);
    if (index >= d.buffers.size() || length > d.buffers[index].size()) return nullptr;
    return d.buffers[index].data();
  }
  void Unmap(void*, size_t) override {}
  int32_t WaitReadable(int32_t handle, int32_t milliseconds) override {
    std::unique_lock<std::mutex> guard(mutex_);
    FakeDevice& d = devices[static_cast<size_t>(handle)];
    return signal_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&d] { return !d.filled.empty(); }) ? 1
                                                                                                                : 0;
  }
  // Fills a queued buffer with the bytes (the length it reports may differ
  // from what it holds: `reported`, when not 0). False when none is queued.
  bool Deliver(size_t device, const std::vector<uint8_t>& pixels, uint32_t reported = 0) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      FakeDevice& d = devices[device];
      if (d.queued.empty() || !d.streaming) return false;
      const uint32_t index = d.queued.front();
      d.queued.pop_front();
      std::vector<uint8_t>& b = d.buffers[index];
      std::memcpy(b.data(), pixels.data(), std::min(pixels.size(), b.size()));
      d.filled.emplace_back(index, reported != 0 ? reported : static_cast<uint32_t>(pixels.size()));
    }
    signal_.notify_all();
    return true;
  }
  size_t Queued(size_t device) {
    std::lock_guard<std::mutex> guard(mutex_);
    return devices[device].queued.size();
  }
  static constexpr int64_t kOffsetStep = 0x100000;

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
};

}  // namespace orrery::video_test
