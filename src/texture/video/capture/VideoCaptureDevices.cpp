/*
 * Runs V4L2 capture devices in a fixed set of slots and hands their pictures over as 4-byte
 * pixels. Opening a slot checks the user's grant, enumerates the devices, negotiates input, format
 * and rate, maps the driver's buffers and starts one thread per open device. That thread dequeues
 * buffers and converts one frame into the slot's frame buffer; the owner polls for it and reads it
 * out, which frees the slot for the next frame. The device's mutex guards this exchange. Rate and
 * input type must be set before opening, and closing replaces the slot's object, dropping its
 * settings.
 */
#include "texture/video/capture/VideoCaptureDevices.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "texture/video/VideoNames.h"
#include "texture/video/capture/CaptureDeviceSystem.h"

namespace orrery {

namespace {

// Not owned here. CaptureLoop copies this pointer when its thread starts and Release uses it to
// unmap and close, so the system must stay the same and alive while a device is open.
CaptureDeviceSystem* gSystem = nullptr;
// While no callback is set, capture counts as not granted.
bool (*gGranted)() = nullptr;

// Pairs the flag word kept in a device's tvStandard with the V4L2 standard id sent to the driver.
struct StandardEntry {
  uint32_t flag;
  uint64_t id;
};

// The position in this table is the standardIndex that SetTvStandard takes, so reordering entries
// changes what callers select. Restart searches by flag, so the flags must stay distinct.
constexpr StandardEntry kStandards[kCaptureTvStandardCount] = {
    {0x1, V4L2_STD_NTSC_M},        {0x10, V4L2_STD_PAL_B},         {0x20, V4L2_STD_PAL_D},
    {0x40, V4L2_STD_PAL_G},        {0x80, V4L2_STD_PAL_H},         {0x100, V4L2_STD_PAL_I},
    {0x200, V4L2_STD_PAL_M},       {0x400, V4L2_STD_PAL_N},        {0x100000, V4L2_STD_PAL_Nc},
    {0x1000, V4L2_STD_SECAM_B},    {0x2000, V4L2_STD_SECAM_D},     {0x4000, V4L2_STD_SECAM_G},
    {0x8000, V4L2_STD_SECAM_H},    {0x10000, V4L2_STD_SECAM_K},    {0x20000, V4L2_STD_SECAM_K1},
    {0x40000, V4L2_STD_SECAM_L},   {0x2, V4L2_STD_NTSC_M_JP},      {0x4, V4L2_STD_NTSC_443},
};

// Input type -> connector type (composite 2, S-Video 3, tuner 1, USB 11,
// IEEE 1394 10).
constexpr int32_t kConnectorOfInput[5] = {2, 3, 1, 11, 10};

// The best-so-far distance the capability search starts from.
constexpr int64_t kReferenceSide = 1 << 20;
// Enumerations of a device are bounded: no device lists more.
constexpr uint32_t kMaxEnumerated = 64;

void Report(const LabeledString& text) { ReportErrorString(text, 0, __FILE__, __LINE__, kReportError); }

// Turns a frame time in seconds into units of 100 ns: 1/30 gives 333333. The numerator is widened
// before multiplying, as a 32-bit product would overflow. A zero denominator gives 0, which the
// interval enumeration treats as no value.
int64_t IntervalOf(const v4l2_fract& f) {
  if (f.denominator == 0) return 0;
  return static_cast<int64_t>(f.numerator) * 10000000 / f.denominator;
}

// The nearest of min, min + step, ... (not above max) to `wanted`; the
// lower one on a tie.
int32_t NearestOnGrid(int32_t minimum, int32_t maximum, int32_t step, int32_t wanted) {
  // The step must be above 0, since it divides below, and the maximum must not be under the
  // minimum. With 16 to 100 in steps of 16, the last grid value is 16 + 84 / 16 * 16 = 96, so a
  // wish of 100 gives 96. A wish of 40 lies between 32 and 48, 8 from both, and gives 32.
  if (wanted <= minimum) return minimum;
  const int64_t last = minimum + (static_cast<int64_t>(maximum) - minimum) / step * step;
  if (wanted >= last) return static_cast<int32_t>(last);
  const int64_t k = (static_cast<int64_t>(wanted) - minimum) / step;
  const int64_t low = minimum + k * step;
  const int64_t high = low + step;
  return static_cast<int32_t>(wanted - low <= high - wanted ? low : high);
}

// Takes 64 bits so that the driver's unsigned 32-bit sizes are compared as they are and cannot
// turn negative.
bool SideUsable(int64_t side) { return side >= 1 && side <= kMaxCaptureSide; }

}  // namespace

void SetCaptureDeviceSystem(CaptureDeviceSystem* system) { gSystem = system; }
CaptureDeviceSystem* GetCaptureDeviceSystem() { return gSystem; }
void SetCaptureDeviceGrant(bool (*granted)()) { gGranted = granted; }
// Asks the callback on each call, so a grant that changes takes effect at the next enumeration or
// start. A device already running is not stopped by it.
bool CaptureDevicesGranted() { return gGranted != nullptr && gGranted(); }

uint32_t CaptureTvStandardFlag(int32_t index) {
  return index >= 0 && index < kCaptureTvStandardCount ? kStandards[index].flag : 0;
}
uint64_t CaptureTvStandardId(int32_t index) {
  return index >= 0 && index < kCaptureTvStandardCount ? kStandards[index].id : 0;
}

// A result of 0 marks a format that cannot be converted; BuildGraph uses it both to filter the
// device's formats and to refuse the final one. The cases must match those in Sample: a format
// added only here would pass the checks, yet Sample would copy no pixels for it.
int32_t CaptureBytesPerPixel(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
      return 4;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
      return 3;
    case V4L2_PIX_FMT_YUYV:
      return 2;
    default:
      return 0;
  }
}

namespace {

// Reorders blue, green, red, alpha into a layout with red in byte 1, green in byte 2 and blue in
// byte 3. Byte 0 is not written and keeps what the destination held. The two buffers must not
// overlap, as __restrict promises.
void ShufflePixels(const uint8_t* __restrict source, uint8_t* __restrict destination, int64_t count) {
  for (int64_t i = 0; i < count; ++i, source += 4, destination += 4) {
    destination[1] = source[2];
    destination[2] = source[1];
    destination[3] = source[0];
  }
}

}  // namespace

// The source rows are packed at width * 4 bytes, while destination rows start `pitch` bytes apart.
// For width 640, a pitch of 2560 takes the single run; with 2688, row 1 is read at 2560 and
// written at 2688. A pitch below width * 4 would make rows overwrite each other. Row order is kept
// as it comes.
void ConvertCaptureFrame(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t pitch) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) return;
  const int64_t rowBytes = static_cast<int64_t>(width) * 4;
  // Packed rows: one run over the whole frame.
  if (pitch == rowBytes) {
    ShufflePixels(source, destination, rowBytes / 4 * height);
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    ShufflePixels(source + y * rowBytes, destination + static_cast<int64_t>(y) * pitch, width);
}

// ---- device ----

VideoCaptureDevice::~VideoCaptureDevice() { Release(); }

// Chooses the capability and size to request from the driver. The outputs are written only on
// success, apart from `examined`, which receives the number of entries looked at. A positive
// interval is moved into the chosen entry's range; 0 or less is left alone.
bool VideoCaptureDevice::SelectStreamCaps(const std::vector<CaptureCapability>& capabilities, int32_t wantedWidth,
                                          int32_t wantedHeight, int32_t* width, int32_t* height,
                                          uint32_t* pixelFormat, int32_t* interval, size_t* examined) {
  const CaptureCapability* chosen = nullptr;
  int32_t chosenWidth = 0;
  int32_t chosenHeight = 0;
  int64_t bestWidth = kReferenceSide;
  int64_t bestHeight = kReferenceSide;
  size_t looked = 0;
  if (wantedWidth == 0 && wantedHeight == 0) {
    // The largest size of the first format.
    for (const CaptureCapability& c : capabilities) {
      // Relies on entries of one format being adjacent, as BuildGraph builds them. If the first
      // format offers 640x480 and 1280x720, the result is 1280x720, even when a later format
      // reaches 1920x1080.
      if (chosen != nullptr && c.pixelFormat != chosen->pixelFormat) break;
      ++looked;
      if (chosen == nullptr ||
          static_cast<int64_t>(c.maxWidth) * c.maxHeight > static_cast<int64_t>(chosenWidth) * chosenHeight) {
        chosen = &c;
        chosenWidth = c.maxWidth;
        chosenHeight = c.maxHeight;
      }
    }
  } else {
    for (const CaptureCapability& c : capabilities) {
      ++looked;
      // A zero step would divide by zero in NearestOnGrid.
      if (c.stepWidth <= 0 || c.stepHeight <= 0) continue;
      const int32_t nearWidth = NearestOnGrid(c.minWidth, c.maxWidth, c.stepWidth, wantedWidth);
      const int32_t nearHeight = NearestOnGrid(c.minHeight, c.maxHeight, c.stepHeight, wantedHeight);
      // An exact match ends the search, so among formats that offer the wanted size the device's
      // first one wins.
      if (nearWidth == wantedWidth && nearHeight == wantedHeight) {
        chosen = &c;
        chosenWidth = wantedWidth;
        chosenHeight = wantedHeight;
        break;
      }
      // The distance is the sum of both sides' differences. For a wish of 800x600, 640x480 is 160
      // + 120 = 280 away and 1280x720 is 480 + 120 = 600 away, so 640x480 is taken. The comparison
      // is strict, so on a tie the earlier entry stays.
      const int64_t distance = std::abs(static_cast<int64_t>(nearHeight) - wantedHeight) +
                               std::abs(static_cast<int64_t>(nearWidth) - wantedWidth);
      const int64_t bestDistance = std::abs(wantedWidth - bestWidth) + std::abs(wantedHeight - bestHeight);
      if (distance < bestDistance) {
        chosen = &c;
        chosenWidth = nearWidth;
        chosenHeight = nearHeight;
        bestWidth = nearWidth;
        bestHeight = nearHeight;
      }
    }
  }
  if (examined != nullptr) *examined = looked;
  if (chosen == nullptr) return false;
  *width = chosenWidth;
  *height = chosenHeight;
  *pixelFormat = chosen->pixelFormat;
  // A limit of 0 means the device listed no interval, so that side is not applied. A wish of 60
  // frames per second, 166666, on a device whose shortest interval is 333333 becomes 333333.
  if (interval != nullptr && *interval > 0) {
    if (chosen->minInterval > 0 && *interval < chosen->minInterval)
      *interval = static_cast<int32_t>(std::min<int64_t>(chosen->minInterval, INT32_MAX));
    if (chosen->maxInterval > 0 && *interval > chosen->maxInterval)
      *interval = static_cast<int32_t>(std::min<int64_t>(chosen->maxInterval, INT32_MAX));
  }
  return true;
}

// Runs on the capture thread and converts one driver buffer into the packed frame buffer, always
// as blue, green, red, alpha. The lock is held for the whole conversion so that ReadFrame cannot
// see half a picture.
void VideoCaptureDevice::Sample(const uint8_t* data, int64_t length) {
  std::unique_lock<std::mutex> guard(lock);
  // One frame waits at a time: later ones are dropped until it is read.
  if (frameEvent) return;
  lastSampleLength = length;
  // The length must equal the image size settled in BuildGraph, because the row reads below rely
  // on it. A bad sample is only counted here; PollFrame reports the count, and no frame is
  // signalled.
  if (length != expectedSampleSize || data == nullptr) {
    ++badSamples;
    return;
  }
  const int32_t bytes = CaptureBytesPerPixel(pixelFormat);
  uint8_t* out = frameBuffer.data();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<int64_t>(y) * sourcePitch;
    uint8_t* o = out + static_cast<int64_t>(y) * width * 4;
    switch (pixelFormat) {
      case V4L2_PIX_FMT_BGR32:
      case V4L2_PIX_FMT_XBGR32:
      case V4L2_PIX_FMT_ABGR32:
        std::memcpy(o, row, static_cast<size_t>(width) * 4);
        break;
      case V4L2_PIX_FMT_BGR24:
        for (int32_t x = 0; x < width; ++x, o += 4, row += 3) {
          o[0] = row[0];
          o[1] = row[1];
          o[2] = row[2];
          o[3] = 255;
        }
        break;
      case V4L2_PIX_FMT_RGB24:
        for (int32_t x = 0; x < width; ++x, o += 4, row += 3) {
          o[0] = row[2];
          o[1] = row[1];
          o[2] = row[0];
          o[3] = 255;
        }
        break;
      case V4L2_PIX_FMT_YUYV:
        for (int32_t x = 0; x < width; ++x, o += 4) {
          // Two neighbouring pixels share four bytes: luma, u, luma, v. For x = 3, pair is 4, so
          // luma comes from byte 6, u from byte 5 and v from byte 7.
          const int32_t pair = x / 2 * 4;
          const int32_t luma = row[pair + (x & 1) * 2] - 16;
          const int32_t u = row[pair + 1] - 128;
          const int32_t v = row[pair + 3] - 128;
          // Fixed-point conversion from limited-range YUV, scaled by 256, with 128 added for
          // rounding. With u and v at 128, a luma byte of 235 gives (298 * 219 + 128) >> 8 = 255
          // in all three colours, and 16 gives 0. The clamp catches combinations outside the range
          // before the cast would wrap them.
          o[0] = static_cast<uint8_t>(std::clamp((298 * luma + 516 * u + 128) >> 8, 0, 255));
          o[1] = static_cast<uint8_t>(std::clamp((298 * luma - 100 * u - 208 * v + 128) >> 8, 0, 255));
          o[2] = static_cast<uint8_t>(std::clamp((298 * luma + 409 * v + 128) >> 8, 0, 255));
          o[3] = 255;
        }
        break;
      default:
        break;
    }
  }
  (void)bytes;
  // newFrame is what PollFrame looks at and frameEvent is what ReadFrame waits for; both are set
  // here and cleared together by ReadFrame. Resetting pollsSinceSample tells the stall check that
  // the device still delivers.
  newFrame = true;
  pollsSinceSample = 1;
  frameEvent = true;
  // Unlocking first lets a woken reader take the mutex at once.
  guard.unlock();
  frameSignal.notify_all();
}

// The body of the device's thread. It uses handle_ and buffers_ without a lock, which holds
// because BuildGraph fills them before starting the thread and Release joins it before clearing
// them.
void VideoCaptureDevice::CaptureLoop() {
  CaptureDeviceSystem* system = gSystem;
  while (!stop_.load()) {
    // A timeout or error leads back to the stop_ check, so Release waits for the join no longer
    // than one wait plus the frame in hand.
    if (system->WaitReadable(handle_, 50) <= 0) continue;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (system->Control(handle_, VIDIOC_DQBUF, &buffer) != 0) continue;
    if (buffer.index < buffers_.size()) {
      const MappedBuffer& mapped = buffers_[buffer.index];
      // A length beyond the mapped buffer is a bad sample, never a read.
      if (buffer.bytesused <= mapped.length) {
        Sample(static_cast<const uint8_t*>(mapped.address), buffer.bytesused);
      } else {
        std::lock_guard<std::mutex> guard(lock);
        ++badSamples;
      }
      // The buffer goes back to the driver only after Sample has copied from it, since the driver
      // may then overwrite it. Bad samples are queued again as well; otherwise the driver would
      // run out of buffers.
      system->Control(handle_, VIDIOC_QBUF, &buffer);
    }
  }
}

// Takes down whatever BuildGraph got done, so it also serves after a partial open. A second call
// finds no thread, handle or buffers and does nothing more.
void VideoCaptureDevice::Release() {
  // The thread must end first: it may still be reading a mapped buffer, and unmapping that under
  // it would crash.
  if (thread_.joinable()) {
    stop_.store(true);
    thread_.join();
  }
  CaptureDeviceSystem* system = gSystem;
  if (system != nullptr && handle_ >= 0) {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      system->Control(handle_, VIDIOC_STREAMOFF, &type);
    }
    for (const MappedBuffer& b : buffers_)
      if (b.address != nullptr) system->Unmap(b.address, b.length);
    system->Close(handle_);
  }
  buffers_.clear();
  streaming_ = false;
  handle_ = -1;
  running = false;
}

// ---- list ----

VideoCaptureDeviceList::VideoCaptureDeviceList() {
  // Each slot has an object from the start, and Close puts a new one in place, so Slot gives null
  // only for an index out of range.
  for (auto& slot : devices_) slot = std::make_unique<VideoCaptureDevice>();
}

// The list is a function-local static, so this runs at process exit. A device system that is gone
// by then must have been set to null, because Release calls through it.
VideoCaptureDeviceList::~VideoCaptureDeviceList() { CloseAll(); }

VideoCaptureDeviceList& GetVideoCaptureDeviceList() {
  static VideoCaptureDeviceList list;
  return list;
}

VideoCaptureDevice* VideoCaptureDeviceList::Slot(int32_t index) const {
  return index >= 0 && index < kMaxCaptureDevices ? devices_[index].get() : nullptr;
}

const VideoCaptureDevice* VideoCaptureDeviceList::GetDevice(int32_t index) const { return Slot(index); }

// Rebuilds names_ and paths_ side by side, so entry i of both is the same device. The early
// returns leave both empty but do not touch deviceCount_, which is why an index must also be
// checked against paths_, as BuildGraph does.
int32_t VideoCaptureDeviceList::EnumerateVideoCaptureDeviceNames() {
  std::memset(names_, 0, sizeof(names_));
  paths_.clear();
  if (!CaptureDevicesGranted()) {
    static bool reported = false;
    if (!reported) ORRERY_ERROR(kMessageCaptureNotGranted);
    reported = true;
    return 0;
  }
  if (gSystem == nullptr) return 0;
  const std::vector<CaptureDeviceNode> nodes = gSystem->ListNodes();
  int32_t count = 0;
  for (const CaptureDeviceNode& node : nodes) {
    if (count >= kMaxCaptureDevices) break;
    const int32_t handle = gSystem->Open(node.path);
    if (handle < 0) continue;
    v4l2_capability capability{};
    const bool query = gSystem->Control(handle, VIDIOC_QUERYCAP, &capability) == 0;
    gSystem->Close(handle);
    // When V4L2_CAP_DEVICE_CAPS is set, `capabilities` describes the whole physical device and
    // `device_caps` this node alone. Using the latter keeps out nodes that cannot capture
    // themselves, such as a camera's metadata node.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    if (!query || (caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) continue;
    std::string name = node.name;
    // The card field is a fixed array, so strnlen keeps the read inside it should the terminator
    // be absent.
    if (name.empty()) name.assign(reinterpret_cast<const char*>(capability.card), strnlen(reinterpret_cast<const char*>(capability.card), sizeof(capability.card)));
    // Longer names are cut to kCaptureNameLength bytes, and the terminator goes after them, so a
    // row of names_ needs one byte more than that.
    const size_t length = std::min<size_t>(name.size(), kCaptureNameLength);
    std::memcpy(names_[count], name.data(), length);
    names_[count][length] = '\0';
    paths_.push_back(node.path);
    ++count;
  }
  deviceCount_ = count;
  return count;
}

// The pointer leads into names_, whose text the next enumeration overwrites; a caller that keeps
// the name must copy it.
const char* VideoCaptureDeviceList::GetVideoCaptureDeviceName(int32_t index) const {
  return index >= 0 && index < kMaxCaptureDevices && index < static_cast<int32_t>(paths_.size()) ? names_[index]
                                                                                                   : nullptr;
}

// The count comes from a fresh enumeration (which also renews the names).
int32_t VideoCaptureDeviceList::CountVideoCaptureDevices() { return EnumerateVideoCaptureDeviceNames(); }

// Stores the time per frame in 100 ns units: 30 gives 333333. A running device is refused because
// only BuildGraph passes the rate to the driver.
void VideoCaptureDeviceList::SetFrameRate(int32_t index, int32_t framesPerSecond) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || device->running || framesPerSecond <= 0) return;
  device->frameInterval = 10000000 / framesPerSecond;
}

// Only records the choice; BuildGraph selects the input at the next open. The range check also
// protects the later index into kCaptureConnectorNames.
void VideoCaptureDeviceList::SetInputType(int32_t index, int32_t type) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || type < 0 || type > 4) return;
  device->connectorType = kConnectorOfInput[type];
  device->inputType = type;
  device->inputTypeSet = true;
}

// A size of 0x0 asks for the largest size of the device's first usable format. Otherwise the
// nearest size offered is taken, so callers must read the real one with GetWidth and GetHeight.
bool VideoCaptureDeviceList::Open(int32_t index, int32_t width, int32_t height) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || device->running) return false;
  device->requestedWidth = width;
  device->requestedHeight = height;
  device->sizeRequested = true;
  return Start(index);
}

bool VideoCaptureDeviceList::OpenWithInput(int32_t index, int32_t width, int32_t height, int32_t inputType) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || device->running) return false;
  device->requestedWidth = width;
  device->requestedHeight = height;
  device->sizeRequested = true;
  // An input type out of range is ignored here, and the device opens with the setting it had.
  SetInputType(index, inputType);
  return Start(index);
}

bool VideoCaptureDeviceList::Start(int32_t index) {
  if (!CaptureDevicesGranted()) {
    ORRERY_ERROR(kMessageCaptureNotGranted);
    return false;
  }
  // Enumerates again so that the index is checked against the devices present now. Callers have
  // already ruled out a negative index.
  EnumerateVideoCaptureDeviceNames();
  if (index >= deviceCount_) {
    Report(FormatString(kMessageCaptureBadIndex, index, deviceCount_));
    return false;
  }
  return BuildGraph(index, *devices_[index]);
}

// The report comes before Close because Close destroys the device and its name with it.
// BuildGraph's `device` reference dangles after this call, so each failure there must return at
// once.
bool VideoCaptureDeviceList::Fail(int32_t index, const char* step) {
  const VideoCaptureDevice* device = Slot(index);
  Report(FormatString(kMessageCaptureStep, index, device != nullptr ? device->name.c_str() : "", step));
  Close(index);
  return false;
}

// Brings the device from closed to streaming in the order V4L2 needs: input, format, rate,
// buffers, stream, thread. Each step stores what it acquired in the device before the next can
// fail, so Fail can have Release undo it.
bool VideoCaptureDeviceList::BuildGraph(int32_t index, VideoCaptureDevice& device) {
  CaptureDeviceSystem* system = gSystem;
  device.deviceIndex = index;
  device.opened = true;
  device.name = names_[index];
  if (system == nullptr || index >= static_cast<int32_t>(paths_.size())) return Fail(index, kCaptureStepOpen);
  device.handle_ = system->Open(paths_[static_cast<size_t>(index)]);
  if (device.handle_ < 0) return Fail(index, kCaptureStepOpen);
  const int32_t handle = device.handle_;
  v4l2_capability capability{};
  if (system->Control(handle, VIDIOC_QUERYCAP, &capability) != 0) return Fail(index, kCaptureStepQuery);

  // The input the user asked for.
  if (device.inputTypeSet) {
    bool routed = false;
    // An input that matches by name or type but is refused by the driver does not end the search;
    // a later match is tried. Finding none is reported but not fatal, and the device goes on with
    // its current input.
    for (uint32_t i = 0; i < kMaxEnumerated && !routed; ++i) {
      v4l2_input input{};
      input.index = i;
      if (system->Control(handle, VIDIOC_ENUMINPUT, &input) != 0) break;
      const char* inputName = reinterpret_cast<const char*>(input.name);
      const std::string text(inputName, strnlen(inputName, sizeof(input.name)));
      bool match = false;
      switch (device.inputType) {
        case 0:
          // Leaving out the first letter matches both "Composite" and "composite".
          match = text.find("omposite") != std::string::npos;
          break;
        case 1:
          match = text.find("S-Video") != std::string::npos || text.find("SVideo") != std::string::npos;
          break;
        case 2:
          match = input.type == V4L2_INPUT_TYPE_TUNER;
          break;
        default:
          match = input.type == V4L2_INPUT_TYPE_CAMERA;
          break;
      }
      if (!match) continue;
      int selected = static_cast<int>(i);
      if (system->Control(handle, VIDIOC_S_INPUT, &selected) == 0) {
        LogPrintf("%s\n", FormatString(kMessageCaptureConnector, index, kCaptureConnectorNames[device.inputType]).CStr());
        routed = true;
      }
    }
    if (!routed) Report(FormatString(kMessageCaptureNoInput, index));
  }

  // The current format: the native size.
  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (system->Control(handle, VIDIOC_G_FMT, &current) != 0) return Fail(index, kCaptureStepFormat);
  // Stays in use unless the driver accepts the selected size exactly, so a device with no matching
  // capability still opens at its current format.
  v4l2_format chosenFormat = current;

  bool applied = false;
  if (device.sizeRequested) {
    // The capabilities, in the device's order: formats, then their sizes.
    std::vector<CaptureCapability> capabilities;
    for (uint32_t f = 0; f < kMaxEnumerated; ++f) {
      v4l2_fmtdesc description{};
      description.index = f;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (system->Control(handle, VIDIOC_ENUM_FMT, &description) != 0) break;
      if (CaptureBytesPerPixel(description.pixelformat) == 0) continue;
      for (uint32_t s = 0; s < kMaxEnumerated; ++s) {
        v4l2_frmsizeenum size{};
        size.index = s;
        size.pixel_format = description.pixelformat;
        if (system->Control(handle, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        CaptureCapability c;
        c.pixelFormat = description.pixelformat;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
          // Capping at INT32_MAX before the cast keeps a huge driver value from becoming negative.
          c.minWidth = c.maxWidth = static_cast<int32_t>(std::min<uint32_t>(size.discrete.width, INT32_MAX));
          c.minHeight = c.maxHeight = static_cast<int32_t>(std::min<uint32_t>(size.discrete.height, INT32_MAX));
          c.stepWidth = c.stepHeight = 1;
        } else {
          c.minWidth = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.min_width, INT32_MAX));
          c.maxWidth = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.max_width, INT32_MAX));
          c.stepWidth = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.step_width, INT32_MAX));
          c.minHeight = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.min_height, INT32_MAX));
          c.maxHeight = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.max_height, INT32_MAX));
          c.stepHeight = static_cast<int32_t>(std::min<uint32_t>(size.stepwise.step_height, INT32_MAX));
          if (c.maxWidth < c.minWidth || c.maxHeight < c.minHeight) continue;
        }
        // Sizes the player cannot hold are no capability at all.
        if (!SideUsable(c.minWidth) || !SideUsable(c.minHeight)) continue;
        // A range that starts at a usable size but ends beyond the limit is shortened rather than
        // dropped.
        c.maxWidth = std::min(c.maxWidth, kMaxCaptureSide);
        c.maxHeight = std::min(c.maxHeight, kMaxCaptureSide);
        // The intervals of the size's largest end.
        for (uint32_t k = 0; k < kMaxEnumerated; ++k) {
          v4l2_frmivalenum interval{};
          interval.index = k;
          interval.pixel_format = c.pixelFormat;
          interval.width = static_cast<uint32_t>(c.maxWidth);
          interval.height = static_cast<uint32_t>(c.maxHeight);
          if (system->Control(handle, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
          if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const int64_t t = IntervalOf(interval.discrete);
            if (t <= 0) continue;
            // Discrete intervals are folded into one range, with 0 meaning none seen yet. Rates of
            // 1/30 and 1/15 give 333333 to 666666.
            c.minInterval = c.minInterval == 0 ? t : std::min(c.minInterval, t);
            c.maxInterval = std::max(c.maxInterval, t);
          } else {
            c.minInterval = IntervalOf(interval.stepwise.min);
            c.maxInterval = IntervalOf(interval.stepwise.max);
            break;
          }
        }
        capabilities.push_back(c);
      }
    }
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    int32_t interval = device.frameInterval;
    if (VideoCaptureDevice::SelectStreamCaps(capabilities, device.requestedWidth, device.requestedHeight, &width,
                                             &height, &format, &interval, nullptr)) {
      if (device.frameInterval > 0) device.frameInterval = interval;
      // ApplyStreamFormat: the device must take exactly this size.
      v4l2_format wanted = current;
      wanted.fmt.pix.width = static_cast<uint32_t>(width);
      wanted.fmt.pix.height = static_cast<uint32_t>(height);
      wanted.fmt.pix.pixelformat = format;
      wanted.fmt.pix.field = V4L2_FIELD_ANY;
      wanted.fmt.pix.bytesperline = 0;
      wanted.fmt.pix.sizeimage = 0;
      // A driver may accept VIDIOC_S_FMT and still change the values, so the returned size and
      // format are compared with the wanted ones. On a mismatch the earlier format is set again,
      // because chosenFormat still describes that one.
      if (system->Control(handle, VIDIOC_S_FMT, &wanted) == 0 && wanted.fmt.pix.width == static_cast<uint32_t>(width) &&
          wanted.fmt.pix.height == static_cast<uint32_t>(height) && wanted.fmt.pix.pixelformat == format) {
        chosenFormat = wanted;
        applied = true;
      } else {
        v4l2_format fallback = current;
        system->Control(handle, VIDIOC_S_FMT, &fallback);
      }
    }
  }
  if (device.frameInterval > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is sent as a fraction of a second, such as 333333/10000000. The result is not
    // checked: a device that refuses keeps its own rate and still opens.
    parameters.parm.capture.timeperframe.numerator = static_cast<uint32_t>(device.frameInterval);
    parameters.parm.capture.timeperframe.denominator = 10000000;
    system->Control(handle, VIDIOC_S_PARM, &parameters);
  }
  (void)applied;

  // The format in use must be one the player converts, of a usable size,
  // with rows and an image size that hold the picture.
  const v4l2_pix_format& pix = chosenFormat.fmt.pix;
  const int32_t bytes = CaptureBytesPerPixel(pix.pixelformat);
  if (bytes == 0) return Fail(index, kCaptureStepConvertible);
  if (!SideUsable(pix.width) || !SideUsable(pix.height)) return Fail(index, kCaptureStepSize);
  // A bytesperline of 0 is taken as packed rows; one too short for the picture is refused just
  // below.
  const int64_t rowBytes = std::max<int64_t>(pix.bytesperline, static_cast<int64_t>(pix.width) * bytes);
  if (pix.bytesperline != 0 && pix.bytesperline < static_cast<int64_t>(pix.width) * bytes)
    return Fail(index, kCaptureStepSize);
  const int64_t imageBytes = pix.sizeimage != 0 ? pix.sizeimage : rowBytes * pix.height;
  // The last row needs only its pixels, not its padding. For 640x480 at 2 bytes with rows of 1344
  // bytes, 1344 * 479 + 1280 = 645056 bytes are enough. This bound is what keeps Sample's row
  // reads inside the image.
  if (imageBytes < rowBytes * (pix.height - 1) + static_cast<int64_t>(pix.width) * bytes)
    return Fail(index, kCaptureStepSize);

  // AllocateFrameBuffer.
  if (!device.frameBuffer.empty()) {
    Report(FormatString(kMessageCaptureSecondBuffer, index));
  } else {
    // Set before the thread starts, because Sample reads these fields. The frame size counts 4
    // bytes per pixel whatever the device sends: 640x480 takes 1228800.
    device.width = static_cast<int32_t>(pix.width);
    device.height = static_cast<int32_t>(pix.height);
    device.frameSize = static_cast<int64_t>(device.width) * device.height * 4;
    device.pixelFormat = pix.pixelformat;
    device.sourcePitch = static_cast<int32_t>(rowBytes);
    device.expectedSampleSize = imageBytes;
    device.frameBuffer.assign(static_cast<size_t>(device.frameSize), 0);
    device.newFrame = false;
  }

  // Streaming buffers.
  v4l2_requestbuffers request{};
  request.count = kCaptureBufferRequest;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different number of buffers than requested, so the returned count is
  // checked and used from here on.
  if (system->Control(handle, VIDIOC_REQBUFS, &request) != 0 || request.count < 1 ||
      request.count > kMaxCaptureBuffers)
    return Fail(index, kCaptureStepBuffers);
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (system->Control(handle, VIDIOC_QUERYBUF, &buffer) != 0) return Fail(index, kCaptureStepBuffers);
    if (buffer.length < imageBytes) return Fail(index, kCaptureStepShortBuffer);
    void* address = system->Map(handle, buffer.length, buffer.m.offset);
    if (address == nullptr) return Fail(index, kCaptureStepMap);
    // Recorded before queueing, so that a failure on the next line still leads Release to unmap
    // it.
    device.buffers_.push_back({address, buffer.length});
    if (system->Control(handle, VIDIOC_QBUF, &buffer) != 0) return Fail(index, kCaptureStepBuffers);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (system->Control(handle, VIDIOC_STREAMON, &type) != 0) return Fail(index, kCaptureStepStream);
  // Set before the thread is created: if that throws, Fail reaches Release, which then knows to
  // switch the stream off.
  device.streaming_ = true;
  device.stop_.store(false);
  try {
    device.thread_ = std::thread(&VideoCaptureDevice::CaptureLoop, &device);
  } catch (...) {
    return Fail(index, kCaptureStepThread);
  }
  // Set last, since the size getters, PollFrame and ReadFrame take it as the sign that the device
  // is complete.
  device.running = true;
  return true;
}

int32_t VideoCaptureDeviceList::GetWidth(int32_t index) const {
  const VideoCaptureDevice* device = Slot(index);
  return device != nullptr && index < deviceCount_ && device->running ? device->width : 0;
}

int32_t VideoCaptureDeviceList::GetHeight(int32_t index) const {
  const VideoCaptureDevice* device = Slot(index);
  return device != nullptr && index < deviceCount_ && device->running ? device->height : 0;
}

// Does not wait for a picture. It returns 1 when one was waiting at the time of the check, 0 when
// none was or the device is not running, and -1 when a stalled device could not be reopened, which
// leaves the slot closed.
int32_t VideoCaptureDeviceList::PollFrame(int32_t index) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || index >= deviceCount_ || !device->running) return 0;
  bool waiting = false;
  bool stalled = false;
  int32_t dropped = 0;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    waiting = device->newFrame;
    // The pollCount condition gives a newly opened device some polls to deliver its first frame. A
    // restart makes a new object, so this grace period begins again.
    stalled = device->pollCount > kCaptureStallPolls && device->pollsSinceSample > device->stallThreshold;
    ++device->pollsSinceSample;
    // Taken and reset in one step under the lock, so no bad sample is lost or counted twice. The
    // report follows outside the lock, so logging does not hold up the capture thread.
    dropped = device->badSamples;
    device->badSamples = 0;
  }
  ++device->pollCount;
  if (dropped > 0) Report(FormatString(kMessageCaptureSample, index, device->name.c_str(), dropped));
  if (stalled && device->autoRestart) {
    if (!Restart(device->deviceIndex)) return -1;
  }
  return waiting ? 1 : 0;
}

bool VideoCaptureDeviceList::ReadFrame(int32_t index, uint8_t* destination, int32_t pitch) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || index >= deviceCount_ || !device->running || destination == nullptr) return false;
  std::unique_lock<std::mutex> guard(device->lock);
  // After PollFrame has returned 1 this passes at once; otherwise it blocks the caller for up to
  // kCaptureReadWaitMilliseconds. The condition is tested again on each wake, so a spurious one
  // does no harm.
  if (!device->frameSignal.wait_for(guard, std::chrono::milliseconds(kCaptureReadWaitMilliseconds),
                                    [device] { return device->frameEvent; }))
    return false;
  // Converted while the lock is held. Clearing frameEvent afterwards is what lets Sample store the
  // next frame.
  ConvertCaptureFrame(device->frameBuffer.data(), destination, device->width, device->height, pitch);
  device->newFrame = false;
  device->frameEvent = false;
  return true;
}

bool VideoCaptureDeviceList::SetTvStandard(int32_t index, int32_t standardIndex) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || !device->running || standardIndex < 0 || standardIndex >= kCaptureTvStandardCount)
    return false;
  // Remembered before the device is asked, so Restart applies the choice again even if it was
  // refused here.
  device->tvStandard = kStandards[standardIndex].flag;
  device->tvStandardSet = true;
  CaptureDeviceSystem* system = gSystem;
  if (system == nullptr) return false;
  const uint64_t wanted = kStandards[standardIndex].id;
  uint64_t available = 0;
  for (uint32_t i = 0; i < kMaxEnumerated; ++i) {
    v4l2_standard standard{};
    standard.index = i;
    if (system->Control(device->handle_, VIDIOC_ENUMSTD, &standard) != 0) break;
    // Each enumerated entry can stand for a set of standards, one bit each, so the sets are joined
    // and the wanted bit is tested in the result.
    available |= standard.id;
  }
  if ((available & wanted) == 0) return false;
  v4l2_std_id id = wanted;
  if (system->Control(device->handle_, VIDIOC_S_STD, &id) != 0) {
    Report(FormatString(kMessageCaptureStandardRefused, index));
    return false;
  }
  return true;
}

bool VideoCaptureDeviceList::Restart(int32_t index) {
  VideoCaptureDevice* device = Slot(index);
  if (device == nullptr || index >= deviceCount_ || !device->running) return false;
  // Close destroys the device object, so everything to be carried over is copied first. Width and
  // height are the sizes in use, not the ones first requested.
  const int32_t inputType = device->inputType;
  const bool inputTypeSet = device->inputTypeSet;
  const int32_t width = device->width;
  const int32_t height = device->height;
  const uint32_t tvStandard = device->tvStandard;
  const bool tvStandardSet = device->tvStandardSet;
  const bool autoRestart = device->autoRestart;
  const int32_t interval = device->frameInterval;
  const int32_t threshold = device->stallThreshold;
  Close(index);
  // Must come between Close, which drops the interval, and the open, which passes it to the
  // driver.
  if (interval > 0) devices_[index]->frameInterval = interval;
  const bool reopened = inputTypeSet ? OpenWithInput(index, width, height, inputType) : Open(index, width, height);
  if (!reopened) return false;
  VideoCaptureDevice* fresh = devices_[index].get();
  if (tvStandardSet) {
    // The device keeps the flag, while SetTvStandard takes an index, so the table is searched for
    // it. This has to follow the open because SetTvStandard refuses a device that is not running.
    for (int32_t s = 0; s < kCaptureTvStandardCount; ++s)
      if (kStandards[s].flag == tvStandard) SetTvStandard(index, s);
  }
  if (autoRestart) {
    fresh->autoRestart = true;
    fresh->stallThreshold = threshold;
  }
  return true;
}

// Replacing the object resets its settings and counters, and pointers obtained earlier from
// GetDevice or Slot are no longer valid.
void VideoCaptureDeviceList::Close(int32_t index) {
  if (index < 0 || index >= kMaxCaptureDevices) return;
  devices_[index]->Release();
  devices_[index] = std::make_unique<VideoCaptureDevice>();
}

void VideoCaptureDeviceList::CloseAll() {
  for (int32_t i = 0; i < kMaxCaptureDevices; ++i) Close(i);
}

}  // namespace orrery
