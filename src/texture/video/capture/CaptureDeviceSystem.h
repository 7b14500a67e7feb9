// The operating system's side of the capture devices: Video4Linux2 device
// nodes reached through open, ioctl, mmap and poll. The player installs the
// real layer (app/platform); tests install a scripted device. Without a
// layer there are no capture devices.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

struct CaptureDeviceNode {
  std::string path;  // "/dev/video0"
  std::string name;  // what the device calls itself
};

class CaptureDeviceSystem {
 public:
  virtual ~CaptureDeviceSystem() = default;
  // The video device nodes, in number order.
  virtual std::vector<CaptureDeviceNode> ListNodes() = 0;
  // A handle (>= 0) or -1.
  virtual int32_t Open(const std::string& path) = 0;
  virtual void Close(int32_t handle) = 0;
  // 0 on success, -1 on failure (as ioctl).
  virtual int32_t Control(int32_t handle, unsigned long request, void* argument) = 0;
  // Null on failure.
  virtual void* Map(int32_t handle, size_t length, int64_t offset) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  // > 0 a buffer can be taken, 0 none within the time, < 0 failure.
  virtual int32_t WaitReadable(int32_t handle, int32_t milliseconds) = 0;
};

// The installed layer (null: none). The record must outlive its use.
void SetCaptureDeviceSystem(CaptureDeviceSystem* system);
CaptureDeviceSystem* GetCaptureDeviceSystem();

// Whether the user granted content the capture devices (the player's
// -allow-capture-devices); without the hook nothing is granted.
void SetCaptureDeviceGrant(bool (*granted)());
bool CaptureDevicesGranted();

}  // namespace orrery
