// The capture devices' operating-system layer: Video4Linux2 device nodes
// (/dev/video*) through open, ioctl, mmap and poll.
#pragma once

#include "texture/video/capture/CaptureDeviceSystem.h"

namespace orrery {

// The process's one real layer.
CaptureDeviceSystem& GetV4l2CaptureDeviceSystem();

}  // namespace orrery
