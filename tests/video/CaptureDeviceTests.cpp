// Capture devices on a scripted V4L2 device: the list of names behind the
// user's grant, the size and rate a device is opened with, frames handed
// over one at a time into the caller's pixels (byte 0 never written), the
// stall rule and its restart, inputs and TV standards, and hostile answers.
// The kernel's own layer is tried too where a camera exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "FakeCaptureDevice.h"
#include "app/platform/V4l2CaptureDevices.h"
#include "core/objects/ReportCapture.h"
#include "texture/video/capture/VideoCaptureDevices.h"

namespace orrery::video_test::capture_device_tests {
namespace {

using testing::ReportCapture;

// The grant is asked for through a plain function, which can carry no state of its own, so the
// answer lives in this global. The fixture sets it back to true before each of its tests.
bool gGrant = true;
bool Granted() { return gGrant; }

FakeSize Discrete(uint32_t w, uint32_t h) {
  FakeSize s;
  s.width = w;
  s.height = h;
  return s;
}

// A range of sizes from the smallest to the largest in fixed steps, in place of one exact size.
FakeSize Stepwise(uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH, uint32_t maxH, uint32_t stepH) {
  FakeSize s;
  s.discrete = false;
  s.minWidth = minW;
  s.maxWidth = maxW;
  s.stepWidth = stepW;
  s.minHeight = minH;
  s.maxHeight = maxH;
  s.stepHeight = stepH;
  return s;
}

// A working camera that tests then spoil or adjust. Its sizes are out of order on purpose, with
// the largest in the middle, so a search that just takes the first or the last one fails.
FakeDevice Camera(const std::string& name, uint32_t format = V4L2_PIX_FMT_BGR32) {
  FakeDevice d;
  d.name = name;
  d.formats.push_back({format, {Discrete(320, 240), Discrete(1280, 720), Discrete(640, 480)}});
  d.current.width = 320;
  d.current.height = 240;
  d.current.pixelformat = format;
  // Bytes per pixel are 4 for BGR32, 2 for YUYV and 3 for the others. A BGR32 row is 320 * 4 =
  // 1280 bytes and the picture 1280 * 240 = 307200.
  d.current.bytesperline = 320 * (format == V4L2_PIX_FMT_BGR32 ? 4 : format == V4L2_PIX_FMT_YUYV ? 2 : 3);
  d.current.sizeimage = d.current.bytesperline * 240;
  return d;
}

class CaptureDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    gGrant = true;
    SetCaptureDeviceSystem(&system_);
    SetCaptureDeviceGrant(&Granted);
  }
  void TearDown() override {
    // Devices are closed while the scripted system is still installed, since closing a running
    // device goes through it.
    list_.CloseAll();
    SetCaptureDeviceSystem(nullptr);
    SetCaptureDeviceGrant(nullptr);
  }
  // Polls until a frame waits (at most two seconds).
  int32_t PollUntilFrame(int32_t index) {
    // 400 tries of 5 ms make the two seconds. Each try also counts as a poll, and 400 stays below
    // the 402nd, at which a silent device is restarted. A result of -1 ends the wait as well.
    for (int32_t i = 0; i < 400; ++i) {
      const int32_t r = list_.PollFrame(index);
      if (r != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
  // Declared before the list, so it is destroyed after it and the list never outlives the system
  // it uses.
  FakeCaptureSystem system_;
  VideoCaptureDeviceList list_;
};

// ---- names ----

TEST_F(CaptureDevices, WithoutTheUsersGrantNoDeviceIsListedOrOpened) {
  system_.devices = {Camera("Desk camera")};
  gGrant = false;
  ReportCapture reports;
  EXPECT_EQ(list_.EnumerateVideoCaptureDeviceNames(), 0);
  EXPECT_FALSE(list_.Open(0, 320, 240));
  // Without the grant the device is not even opened to read its name.
  EXPECT_EQ(system_.devices[0].opens, 0);
  // Listing and opening may each report the refusal, so at least one report is asked for and not
  // an exact number.
  EXPECT_GE(reports.CountContaining("allow-capture-devices"), 1u);
}

TEST_F(CaptureDevices, NamesAreListedInOrderCutAt253AndAtMostTwenty) {
  // Of the 25 devices number 2 is not a capture device, which leaves 24 for 20 places. From there
  // on the list runs one ahead: place 2 holds camera 3 and place 19 holds camera 20.
  for (int32_t i = 0; i < 25; ++i) system_.devices.push_back(Camera("camera " + std::to_string(i)));
  system_.devices[1].name = std::string(300, 'n');
  // Not a capture device: skipped.
  system_.devices[2].capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  EXPECT_EQ(list_.EnumerateVideoCaptureDeviceNames(), 20);
  EXPECT_STREQ(list_.GetVideoCaptureDeviceName(0), "camera 0");
  EXPECT_EQ(std::string(list_.GetVideoCaptureDeviceName(1)), std::string(253, 'n'));
  EXPECT_STREQ(list_.GetVideoCaptureDeviceName(2), "camera 3");
  EXPECT_STREQ(list_.GetVideoCaptureDeviceName(19), "camera 20");
  // One past the last listed name gives null and no stale text.
  EXPECT_EQ(list_.GetVideoCaptureDeviceName(20), nullptr);
}

// ---- the size search ----

struct SizeCase {
  const char* name;
  int32_t wantedWidth, wantedHeight;
  int32_t width, height;
  uint32_t format;
  // How many capabilities the search looked at before it stopped, which shows an early stop that
  // the chosen size alone would not.
  size_t examined;
};

class SizeSearch : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeSearch, TakesTheLargestExactOrNearestSize) {
  const SizeCase& c = GetParam();
  // Two formats: discrete sizes, then a grid of 16-pixel steps; and one
  // capability whose steps are zero (never taken).
  std::vector<CaptureCapability> caps;
  // An exact size written as a range: smallest and largest are equal and the step is 1.
  auto discrete = [](uint32_t f, int32_t w, int32_t h) {
    CaptureCapability k;
    k.pixelFormat = f;
    k.minWidth = k.maxWidth = w;
    k.minHeight = k.maxHeight = h;
    k.stepWidth = k.stepHeight = 1;
    return k;
  };
  caps.push_back(discrete(V4L2_PIX_FMT_YUYV, 320, 240));
  caps.push_back(discrete(V4L2_PIX_FMT_YUYV, 1280, 720));
  caps.push_back(discrete(V4L2_PIX_FMT_YUYV, 640, 480));
  CaptureCapability zero = discrete(V4L2_PIX_FMT_RGB24, 100, 100);
  // Passed over as a choice but still counted as examined, so a search through the whole list
  // gives 3 + 1 + 1 = 5.
  zero.stepWidth = 0;
  caps.push_back(zero);
  // Widths are 160 + 16 k and heights 120 + 16 k. A wish of 168 x 128 lies exactly halfway, 8 from
  // both neighbours on each side, and the lower pair 160 x 120 is taken.
  CaptureCapability grid;
  grid.pixelFormat = V4L2_PIX_FMT_BGR24;
  grid.minWidth = 160;
  grid.maxWidth = 1920;
  grid.stepWidth = 16;
  grid.minHeight = 120;
  grid.maxHeight = 1080;
  grid.stepHeight = 16;
  caps.push_back(grid);
  int32_t width = 0, height = 0;
  uint32_t format = 0;
  size_t examined = 0;
  // With no size asked for, the search ends with the first format, after three entries. An exact
  // match ends it too: 640 x 480 is the third entry. The interval is optional, and null leaves it
  // out.
  ASSERT_TRUE(VideoCaptureDevice::SelectStreamCaps(caps, c.wantedWidth, c.wantedHeight, &width, &height, &format,
                                                   nullptr, &examined));
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  EXPECT_EQ(format, c.format);
  EXPECT_EQ(examined, c.examined);
}

// Distances worked out by hand: 700 x 500 is 60 + 20 from 640 x 480 and
// 4 + 4 from the grid's 704 x 504 (120 + 16 k); 330 x 250 is 6 + 2 from
// the grid's 336 x 248 and 10 + 10 from 320 x 240; 1300 x 700 is 20 + 20
// from 1280 x 720 and 4 + 4 from the grid's 1296 x 696.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeSearch,
    ::testing::Values(SizeCase{"NothingAskedGivesTheFirstFormatsLargest", 0, 0, 1280, 720, V4L2_PIX_FMT_YUYV, 3},
                      SizeCase{"AnExactSizeStopsTheSearch", 640, 480, 640, 480, V4L2_PIX_FMT_YUYV, 3},
                      SizeCase{"TheNearestOnTheGrid", 700, 500, 704, 504, V4L2_PIX_FMT_BGR24, 5},
                      SizeCase{"ExactOnTheGrid", 800, 600, 800, 600, V4L2_PIX_FMT_BGR24, 5},
                      SizeCase{"ATieTakesTheSmallerGridStep", 168, 128, 160, 120, V4L2_PIX_FMT_BGR24, 5},
                      SizeCase{"TheGridNearerThanADiscreteSize", 330, 250, 336, 248, V4L2_PIX_FMT_BGR24, 5},
                      SizeCase{"OffTheDiscreteSizesTheGridIsNearer", 1300, 700, 1296, 696, V4L2_PIX_FMT_BGR24, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureIntervals, TheIntervalIsClampedIntoTheChosenCapabilitysRange) {
  CaptureCapability c;
  c.pixelFormat = V4L2_PIX_FMT_YUYV;
  c.minWidth = c.maxWidth = 640;
  c.minHeight = c.maxHeight = 480;
  c.stepWidth = c.stepHeight = 1;
  // Intervals are counted in units of 100 ns, so this range runs from 40 ms to 200 ms a frame, or
  // from 25 down to 5 frames a second.
  c.minInterval = 400000;
  c.maxInterval = 2000000;
  // One interval below the range, one inside it and one above: the outer two are moved to the
  // nearer end and the middle one is kept.
  const struct {
    int32_t asked, expected;
  } cases[] = {{333333, 400000}, {500000, 500000}, {10000000, 2000000}};
  for (const auto& k : cases) {
    // The interval goes in as the wish and comes back as the clamped value through the same
    // variable.
    int32_t w = 0, h = 0, interval = k.asked;
    uint32_t f = 0;
    ASSERT_TRUE(VideoCaptureDevice::SelectStreamCaps({c}, 640, 480, &w, &h, &f, &interval, nullptr));
    EXPECT_EQ(interval, k.expected) << k.asked;
  }
}

// ---- opening ----

TEST_F(CaptureDevices, ARateOf30GivesOneThirtiethClampedAndIsIgnoredWhileRunningOrAtZero) {
  system_.devices = {Camera("rated")};
  system_.devices[0].minInterval = 400000;
  system_.devices[0].maxInterval = 2000000;
  // A rate of 0 is ignored, so the interval keeps its unset value of -1.
  list_.SetFrameRate(0, 0);
  EXPECT_EQ(list_.GetDevice(0)->frameInterval, -1);
  list_.SetFrameRate(0, 30);
  // 10000000 / 30, with the fraction dropped. The device's own limits are applied only when it is
  // opened, which turns this into 400000.
  EXPECT_EQ(list_.GetDevice(0)->frameInterval, 333333);
  ASSERT_TRUE(list_.Open(0, 640, 480));
  EXPECT_EQ(list_.GetDevice(0)->frameInterval, 400000);
  EXPECT_EQ(system_.devices[0].timePerFrame.numerator, 400000u);
  EXPECT_EQ(system_.devices[0].timePerFrame.denominator, 10000000u);
  // A rate of 10 would be 1000000, well inside the device's range, so the unchanged 400000 shows
  // that the call was ignored and not clamped.
  list_.SetFrameRate(0, 10);
  EXPECT_EQ(list_.GetDevice(0)->frameInterval, 400000);
  EXPECT_EQ(list_.GetWidth(0), 640);
  EXPECT_EQ(list_.GetHeight(0), 480);
}

TEST_F(CaptureDevices, OpeningABadIndexIsReportedAndARunningDeviceIsLeftRunning) {
  system_.devices = {Camera("only")};
  ReportCapture reports;
  EXPECT_FALSE(list_.Open(3, 320, 240));
  EXPECT_EQ(reports.CountContaining("Capture device 3"), 1u);
  // Cleared so that the count below covers only the second open of the running device, which is
  // refused without a report and leaves the 320 x 240 stream as it was.
  reports.Clear();
  ASSERT_TRUE(list_.Open(0, 320, 240));
  EXPECT_FALSE(list_.Open(0, 640, 480));
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_TRUE(list_.GetDevice(0)->running);
  EXPECT_EQ(list_.GetWidth(0), 320);
}

// ---- frames ----

struct PixelCase {
  const char* name;
  uint32_t format;
};

class CaptureFrames : public CaptureDevices, public ::testing::WithParamInterface<PixelCase> {};

// Pixel (x, y) of a test frame: red x, green y, blue x + y.
void Expected(int32_t x, int32_t y, int32_t rgb[3]) {
  // The three channels follow x and y differently, so swapped channels or axes show up. Values
  // wrap at 256; pixel (10, 0) is red 70, green 0, blue 10.
  rgb[0] = (x * 7) & 255;
  rgb[1] = (y * 5) & 255;
  rgb[2] = (x + y) & 255;
}

// Builds a picture in the device's own format, rows packed without padding and blue first except
// in RGB24. The fourth byte of BGR32 is a filler, 0x5A, that must not turn up in the caller's
// pixels.
std::vector<uint8_t> FrameBytes(uint32_t format, int32_t w, int32_t h) {
  std::vector<uint8_t> bytes;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t c[3];
      Expected(x, y, c);
      if (format == V4L2_PIX_FMT_BGR32) {
        bytes.insert(bytes.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0]), 0x5A});
      } else if (format == V4L2_PIX_FMT_BGR24) {
        bytes.insert(bytes.end(), {uint8_t(c[2]), uint8_t(c[1]), uint8_t(c[0])});
      } else if (format == V4L2_PIX_FMT_RGB24) {
        bytes.insert(bytes.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
      } else {
        // YUYV: a grey ramp (U = V = 128), two pixels per four bytes.
        if ((x & 1) == 0) bytes.insert(bytes.end(), {uint8_t(16 + x % 200), 128, uint8_t(16 + (x + 1) % 200), 128});
      }
    }
  }
  return bytes;
}

TEST_P(CaptureFrames, AFrameReachesTheCallersPixelsWithByteZeroUntouched) {
  const uint32_t format = GetParam().format;
  system_.devices = {Camera("framed", format)};
  ASSERT_TRUE(list_.Open(0, 320, 240));
  ASSERT_EQ(list_.GetWidth(0), 320);
  // Delivery only queues the frame. The capture thread takes it from there, so the test has to
  // poll until it has arrived.
  ASSERT_TRUE(system_.Deliver(0, FrameBytes(format, 320, 240)));
  ASSERT_EQ(PollUntilFrame(0), 1);
  // A pitch wider than the picture; every byte 0 (and the row's slack)
  // keeps its 0x77.
  const int32_t pitch = 320 * 4 + 12;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * 240, 0x77);
  ASSERT_TRUE(list_.ReadFrame(0, pixels.data(), pitch));
  // Steps of 7 and 11 keep the check short while still touching odd and even columns, and so both
  // pixels of a YUYV pair.
  for (int32_t y = 0; y < 240; y += 7) {
    for (int32_t x = 0; x < 320; x += 11) {
      const uint8_t* p = pixels.data() + static_cast<size_t>(y) * pitch + x * 4;
      ASSERT_EQ(p[0], 0x77);
      int32_t c[3];
      if (format == V4L2_PIX_FMT_YUYV) {
        const int32_t luma = 16 + x % 200;
        // Video range luma stretched to 0 to 255 in fixed point. At x = 100 the luma is 116, and
        // (298 * 100 + 128) >> 8 gives 116; at x = 199 it is 215 and gives 232. With U and V at
        // 128 the colour terms vanish and all three channels are equal.
        const int32_t grey = std::clamp((298 * (luma - 16) + 128) >> 8, 0, 255);
        c[0] = c[1] = c[2] = grey;
      } else {
        Expected(x, y, c);
      }
      // The caller's pixels hold red, green and blue in bytes 1, 2 and 3, whatever order the
      // device used.
      ASSERT_EQ(p[1], c[0]) << x << ", " << y;
      ASSERT_EQ(p[2], c[1]) << x << ", " << y;
      ASSERT_EQ(p[3], c[2]) << x << ", " << y;
    }
    ASSERT_EQ(pixels[static_cast<size_t>(y) * pitch + 320 * 4], 0x77);
  }
  // The frame was read: nothing waits now.
  EXPECT_EQ(list_.PollFrame(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureFrames,
                         ::testing::Values(PixelCase{"Bgr32", V4L2_PIX_FMT_BGR32}, PixelCase{"Bgr24", V4L2_PIX_FMT_BGR24},
                                           PixelCase{"Rgb24", V4L2_PIX_FMT_RGB24}, PixelCase{"Yuyv", V4L2_PIX_FMT_YUYV}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureDevices, OneFrameWaitsAtATimeAndOneOfTheWrongLengthIsReportedAndDropped) {
  system_.devices = {Camera("one at a time")};
  ASSERT_TRUE(list_.Open(0, 320, 240));
  std::vector<uint8_t> first = FrameBytes(V4L2_PIX_FMT_BGR32, 320, 240);
  // Same length as a proper frame but a different fill, so it can be told from the first by its
  // bytes alone.
  std::vector<uint8_t> second(first.size(), 0xEE);
  ASSERT_TRUE(system_.Deliver(0, first));
  ASSERT_EQ(PollUntilFrame(0), 1);
  ASSERT_TRUE(system_.Deliver(0, second));
  // Let the capture thread see the second (and drop it).
  for (int32_t i = 0; i < 200 && system_.Queued(0) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<uint8_t> pixels(320 * 240 * 4, 0);
  ASSERT_TRUE(list_.ReadFrame(0, pixels.data(), 320 * 4));
  EXPECT_EQ(pixels[1], 0);  // red of (0, 0) in the first frame
  // Pixel 10 has red 10 * 7 = 70. The check before it would also pass on the untouched zeros of
  // the buffer; this one shows that the first frame really was copied.
  EXPECT_EQ(pixels[4 * 10 + 1], 70);
  // A frame shorter than a picture: reported at the next poll, dropped.
  ReportCapture reports;
  // The last argument is the length the device claims: 307200 - 4 = 307196 bytes, one pixel short.
  ASSERT_TRUE(system_.Deliver(0, second, static_cast<uint32_t>(second.size() - 4)));
  for (int32_t i = 0; i < 200 && system_.Queued(0) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(list_.PollFrame(0), 0);
  EXPECT_EQ(reports.CountContaining("unexpected length"), 1u);
  // The odd length is remembered although its frame was dropped.
  EXPECT_EQ(list_.GetDevice(0)->lastSampleLength, static_cast<int64_t>(second.size() - 4));
}

TEST_F(CaptureDevices, ReadingWithoutAFrameGivesUpAfterOneSecond) {
  system_.devices = {Camera("silent")};
  ASSERT_TRUE(list_.Open(0, 320, 240));
  std::vector<uint8_t> pixels(320 * 240 * 4);
  const auto start = std::chrono::steady_clock::now();
  // Nothing was delivered, so the read waits out its full second and then fails. Only the lower
  // bound is checked, since a busy machine may take longer.
  EXPECT_FALSE(list_.ReadFrame(0, pixels.data(), 320 * 4));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// ---- stalls ----

TEST_F(CaptureDevices, ADeviceThatNeverDeliversIsRestartedAtThe402ndPoll) {
  system_.devices = {Camera("stalled")};
  ASSERT_TRUE(list_.Open(0, 640, 480));
  ASSERT_EQ(system_.devices[0].opens, 2);  // the list's look, then the start
  // None of the first 401 polls may restart the device, and each gives 0. The 402nd restarts it
  // and also gives 0, so a caller does not notice a restart that worked; the number of opens shows
  // it.
  for (int32_t poll = 1; poll <= 401; ++poll) ASSERT_EQ(list_.PollFrame(0), 0) << poll;
  const int32_t before = system_.devices[0].opens;
  EXPECT_EQ(list_.PollFrame(0), 0);
  EXPECT_GT(system_.devices[0].opens, before);
  // The restarted device has the size it had.
  EXPECT_TRUE(list_.GetDevice(0)->running);
  EXPECT_EQ(list_.GetWidth(0), 640);
  // Counting begins anew, so the restarted device gets the full run of polls before the next
  // restart.
  EXPECT_EQ(list_.GetDevice(0)->pollCount, 0u);
}

TEST_F(CaptureDevices, AStalledDeviceThatCannotRestartGivesMinusOne) {
  system_.devices = {Camera("gone")};
  ASSERT_TRUE(list_.Open(0, 320, 240));
  // Set only after the first open has worked, so it is the reopening at the stall that fails.
  system_.devices[0].failOpen = true;
  int32_t result = 0;
  // Stops at the first result other than 0. The bound of 402 polls makes the test fail, and not
  // hang, if no restart is tried.
  for (int32_t poll = 1; poll <= 402 && result == 0; ++poll) result = list_.PollFrame(0);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(list_.GetDevice(0)->running);
}

// ---- inputs and standards ----

TEST_F(CaptureDevices, TheInputAskedForIsSelectedAndAStandardSurvivesARestart) {
  FakeDevice d = Camera("card");
  // Input 1 is asked for and the device is switched to its input 2. That is what counting from
  // zero over the camera inputs alone gives: Composite1 is 0 and S-Video is 1, with the tuner left
  // out.
  d.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER}, {"Composite1", V4L2_INPUT_TYPE_CAMERA},
              {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
  // The PAL group includes PAL-B, the standard chosen below. SECAM is missing, so a known standard
  // can be refused because this device does not offer it.
  d.standards = V4L2_STD_PAL | V4L2_STD_NTSC_M;
  system_.devices = {d};
  ASSERT_TRUE(list_.OpenWithInput(0, 320, 240, 1));
  EXPECT_EQ(system_.devices[0].selectedInput, 2);
  // 18 is refused, and no standard is set on the device by this or the next call.
  EXPECT_FALSE(list_.SetTvStandard(0, 18));
  EXPECT_FALSE(list_.SetTvStandard(0, 9));  // SECAM-B: not offered
  EXPECT_TRUE(list_.SetTvStandard(0, 1));   // PAL-B
  EXPECT_EQ(system_.devices[0].setStandard, static_cast<uint64_t>(V4L2_STD_PAL_B));
  // Wiping what the scripted device was told means that the values checked after the restart can
  // only have been sent again by it.
  system_.devices[0].selectedInput = -1;
  system_.devices[0].setStandard = 0;
  ASSERT_TRUE(list_.Restart(0));
  EXPECT_EQ(system_.devices[0].selectedInput, 2);
  EXPECT_EQ(system_.devices[0].setStandard, static_cast<uint64_t>(V4L2_STD_PAL_B));
  EXPECT_EQ(CaptureTvStandardFlag(8), 0x100000u);
  EXPECT_EQ(CaptureTvStandardId(16), static_cast<uint64_t>(V4L2_STD_NTSC_M_JP));
}

// ---- hostile answers ----

struct HostileCase {
  const char* name;
  // Changes one healthy camera into the hostile one, so each case differs from a working device
  // only in the answer it is about.
  std::function<void(FakeDevice&)> spoil;
  const char* reportPart;
};

class HostileDevice : public CaptureDevices, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDevice, IsRefusedWithOneReportAndLeftClosed) {
  FakeDevice d = Camera("hostile");
  // Applied before the device is handed to the system, so the false answer is there from the first
  // look at it.
  GetParam().spoil(d);
  system_.devices = {d};
  ReportCapture reports;
  EXPECT_FALSE(list_.Open(0, 320, 240));
  EXPECT_FALSE(list_.GetDevice(0)->running);
  EXPECT_EQ(list_.GetWidth(0), 0);
  // Exactly one report: the refusal must not set off further messages while the half-opened device
  // is closed.
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(reports.Reports()[0].text.find(GetParam().reportPart), std::string::npos) << reports.Reports()[0].text;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileDevice,
    ::testing::Values(
        HostileCase{"NoBuffers", [](FakeDevice& d) { d.grantedBuffers = 0; }, "streaming buffers"},
        HostileCase{"TooManyBuffers", [](FakeDevice& d) { d.grantedBuffers = 1000; }, "streaming buffers"},
        HostileCase{"BuffersShorterThanAnnounced", [](FakeDevice& d) { d.bufferShortBy = 100; }, "shorter"},
        HostileCase{"ZeroSizes",
                    [](FakeDevice& d) {
                      // The exact size, the range and the current picture are all zero, so there
                      // is no usable size left to fall back on.
                      d.formats[0].sizes = {Discrete(0, 0), Stepwise(0, 0, 0, 0, 0, 0)};
                      d.current.width = 0;
                      d.current.height = 0;
                      d.current.sizeimage = 0;
                    },
                    "size"},
        HostileCase{"AnImageSizeSmallerThanThePicture", [](FakeDevice& d) {
                      // With no formats listed, only the device's current picture is left to go
                      // by, and that is what this case spoils. It needs 320 * 4 * 240 = 307200
                      // bytes and claims 100.
                      d.formats.clear();
                      d.current.sizeimage = 100;
                    }, "size"},
        HostileCase{"AFormatItCannotConvert",
                    [](FakeDevice& d) {
                      // The list is emptied here as well, so that the current format is the one
                      // judged; MJPEG is compressed and has no pixels to reorder.
                      d.formats.clear();
                      d.current.pixelformat = V4L2_PIX_FMT_MJPEG;
                    },
                    "format"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the conversion ----

TEST(CaptureConversion, WritesBytesOneToThreeFromTwoOneZeroAndNeverByteZero) {
  // Odd widths of 1, 3 and 5 stand next to a full-size picture. The 5 pixel row takes 20 bytes of
  // a 32 byte pitch, which leaves three spare pixels at the end of each row.
  const struct {
    int32_t width, height, pitch;
  } cases[] = {{1, 1, 4}, {3, 2, 12}, {5, 3, 32}, {1280, 720, 1280 * 4}};
  for (const auto& c : cases) {
    std::vector<uint8_t> source(static_cast<size_t>(c.width) * c.height * 4);
    // 13 is odd, so the values repeat only after 256 bytes and a shift by a byte or a pixel cannot
    // go unnoticed.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> destination(static_cast<size_t>(c.pitch) * c.height, 0xC3);
    ConvertCaptureFrame(source.data(), destination.data(), c.width, c.height, c.pitch);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.pitch / 4; ++x) {
        const uint8_t* d = destination.data() + static_cast<size_t>(y) * c.pitch + x * 4;
        // Checked before the width test, so byte 0 of the spare pixels beyond the picture is
        // covered too.
        EXPECT_EQ(d[0], 0xC3);
        if (x >= c.width) continue;
        // The source has no pitch of its own: its rows follow each other at width * 4 bytes.
        const uint8_t* s = source.data() + (static_cast<size_t>(y) * c.width + x) * 4;
        EXPECT_EQ(d[1], s[2]);
        EXPECT_EQ(d[2], s[1]);
        EXPECT_EQ(d[3], s[0]);
      }
    }
  }
}

// ---- the kernel's layer ----

TEST(KernelCaptureDevices, TheRealLayerListsWhatThisMachineHas) {
  SetCaptureDeviceSystem(&GetV4l2CaptureDeviceSystem());
  SetCaptureDeviceGrant(&Granted);
  // Set here because this test does not use the fixture, and an earlier test may have left the
  // grant refused.
  gGrant = true;
  VideoCaptureDeviceList list;
  const int32_t count = list.EnumerateVideoCaptureDeviceNames();
  // A machine without a camera is no failure; the listing has still run against the real layer.
  if (count == 0) {
    std::printf("No capture device on this machine: the kernel's layer listed none\n");
  } else {
    std::printf("Capture devices here: %d, the first: %s\n", count, list.GetVideoCaptureDeviceName(0));
    // Asks for no particular size. A camera that cannot be opened, for instance because another
    // program holds it, does not fail the test.
    if (list.Open(0, 0, 0)) {
      EXPECT_GT(list.GetWidth(0), 0);
      list.Close(0);
    }
  }
  // Both globals are cleared so that later tests do not reach the real devices by accident.
  SetCaptureDeviceSystem(nullptr);
  SetCaptureDeviceGrant(nullptr);
}

}  // namespace
}  // namespace orrery::video_test::capture_device_tests
