// The capture-device texture on the scripted V4L2 device: the device list
// handed to scripts (repeated names numbered), the choice of a device by
// name, play refused until the user grants video capture, play, pause and
// stop, a device that stops delivering stopping its texture, and a picture
// of known pixels read back exactly from the desktop OpenGL device's
// texture and through the pixel reads.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FakeCaptureDevice.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "objectstore/content/CaptureAuthorization.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/TextureTestSupport.h"
#include "texture/video/capture/CaptureDeviceTexture.h"
#include "texture/video/capture/VideoCaptureDevices.h"

namespace orrery::video_test::capture_texture_tests {
namespace {

using testing::ReportCapture;

// Stands in for the user's answer on listing devices; SetUp installs it with
// SetCaptureDeviceGrant. Playing is decided apart from it, by the capture authorization that Grant
// sets up, so a test can list devices while video is still refused.
bool ListGranted() { return true; }

// A camera offering one BGR24 size (rows of 3-byte pixels).
FakeDevice Camera(const std::string& name, uint32_t width = 30, uint32_t height = 14) {
  // The current format has to agree with the one offered size, because the fake answers
  // VIDIOC_G_FMT from it and sizes its stream buffers from sizeimage. For the default 30 x 14 a
  // row is 90 bytes and the picture 1260.
  FakeDevice d;
  d.name = name;
  FakeSize size;
  size.width = width;
  size.height = height;
  d.formats.push_back({V4L2_PIX_FMT_BGR24, {size}});
  d.current.width = width;
  d.current.height = height;
  d.current.pixelformat = V4L2_PIX_FMT_BGR24;
  d.current.bytesperline = width * 3;
  d.current.sizeimage = d.current.bytesperline * height;
  // Intervals count ten-millionths of a second, the denominator the fake reports. 100000 is
  // therefore 10 ms, or 100 frames a second at most, and 2000000 is 0.2 s, or 5 frames a second at
  // least. The rate tests rely on the lower bound.
  d.minInterval = 100000;
  d.maxInterval = 2000000;
  return d;
}

// The camera's picture: top row first, pixels blue, green, red, each
// channel a different function of the column and row.
struct Rgb {
  int32_t r, g, b;
};
// Masking with 255 wraps each value the way a byte would: at column 29 of row 13, red is 245,
// green 224, and blue 145 + 117 + 40 = 302, which becomes 46. The channels differ in both
// directions, so swapped channels, a flipped picture or a shifted row show up as wrong values.
Rgb Expected(int32_t x, int32_t topRow) { return {(x * 8 + topRow) & 255, (topRow * 17 + 3) & 255, (x * 5 + topRow * 9 + 40) & 255}; }

// Packs the rows without padding, so the length equals the sizeimage that Camera gives for the
// same size. Tests that deliver a picture must use the device's own width and height, or the frame
// has an unexpected length.
std::vector<uint8_t> Picture(int32_t width, int32_t height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Rgb c = Expected(x, y);
      uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
    }
  }
  return bytes;
}

// Starts from a blank authorization each time, so an earlier grant cannot leak into the test. For
// video it goes through the real steps: a request is made, the pending question is answered with
// yes, and the returned request is released by this caller. Grant(false) leaves nothing granted.
void Grant(bool video) {
  GetCaptureAuthorization() = CaptureAuthorization();
  if (!video) return;
  bool pending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(kCaptureAccessVideo, pending);
  GetCaptureAuthorization().Answer(true);
  if (request != nullptr) request->Release();
}

// Puts the scripted devices, the listing grant and a video grant in place of the process-wide ones
// for each test, and takes them out again afterwards. A test fills system_.devices first and calls
// MakeTexture next, since that call takes the device list from what is there.
class CaptureTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    SetCaptureDeviceSystem(&system_);
    SetCaptureDeviceGrant(&ListGranted);
    Grant(true);
    // A derived fixture that sets device_ before calling this SetUp keeps its own render device.
    // Otherwise a recording device is installed, so that textures can be created and uploaded
    // without a graphics context.
    if (device_ == nullptr) {
      recording_ = new texture_test::TextureRecordingDevice;
      SetRenderDevice(recording_);
    }
  }
  void TearDown() override {
    // Teardown runs from user to provider: textures go first, while the capture system and the
    // render device they use are still installed. Looking each one up by id skips a texture that
    // the test has already destroyed.
    for (InstanceId id : owned_) {
      if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
    }
    // Closed while system_ is still the installed system. The pointers cleared next are
    // process-wide and system_ ends with the fixture, so leaving them set would hand the next test
    // a dead object.
    GetVideoCaptureDeviceList().CloseAll();
    SetCaptureDeviceSystem(nullptr);
    SetCaptureDeviceGrant(nullptr);
    GetCaptureAuthorization() = CaptureAuthorization();
    // Only the recording device is this fixture's to delete. It is uninstalled before it is freed,
    // so the global render device pointer never refers to freed memory.
    if (recording_ != nullptr) {
      SetRenderDevice(nullptr);
      delete recording_;
      recording_ = nullptr;
    }
  }
  // The device list as a script sees it after a refresh.
  std::vector<std::string> Names() {
    std::vector<CaptureDeviceInfo> list;
    // The true asks for a fresh look at the devices. Without it, a list remembered from an earlier
    // test could come back.
    EnumerateCaptureDevices(list, true);
    std::vector<std::string> names;
    for (const CaptureDeviceInfo& info : list) {
      EXPECT_EQ(info.deviceFlag, 1);
      names.push_back(info.name);
    }
    return names;
  }
  // Builds a texture as one created at run time and sets its request fields directly. The defaults
  // ask for nothing in particular: an empty name means the first device, and zero leaves size or
  // rate unrequested. Only the id is kept, for TearDown to find the object again.
  CaptureDeviceTexture* MakeTexture(const std::string& name, int32_t width = 0, int32_t height = 0,
                                    float rate = 0.0f) {
    // The device count is remembered process-wide: take this test's list.
    Names();
    auto* texture = ProduceObjectOfClass<CaptureDeviceTexture>();
    EXPECT_NE(texture, nullptr);
    texture->Reset();
    texture->AfterLoad(kAfterLoadCreatedAtRuntime);
    texture->deviceName = name;
    texture->requestedWidth = width;
    texture->requestedHeight = height;
    texture->requestedFrameRate = rate;
    owned_.push_back(texture->GetInstanceId());
    return texture;
  }
  // Hands one picture to the device and runs the frame passes until the
  // texture took it (at most two seconds).
  bool DeliverAndUpdate(CaptureDeviceTexture* texture, const std::vector<uint8_t>& picture) {
    // Deliver can refuse, and then waiting would be pointless. After it succeeds the picture need
    // not reach the texture on the very next pass, so passes repeat with a 5 ms pause between
    // them. The check follows each pass directly, because a later pass may change whether a frame
    // counts as uploaded.
    if (!system_.Deliver(0, picture)) return false;
    for (int32_t i = 0; i < 400; ++i) {
      UpdateAllStreamingTextures();
      if (texture->WasFrameUploaded()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  FakeCaptureSystem system_;
  std::vector<InstanceId> owned_;
  texture_test::TextureRecordingDevice* recording_ = nullptr;
  // Set only by the OpenGL fixture. In a test either this or recording_ is in use, not both.
  OpenGLRenderDevice* device_ = nullptr;
};

// ---- the device list ----

struct NamesCase {
  const char* name;
  std::vector<std::string> devices;
  std::vector<std::string> listed;
};

class DeviceNames : public CaptureTexture, public ::testing::WithParamInterface<NamesCase> {};

// Each name is compared with the ones listed before it, and every clash adds a suffix to the name
// built so far. For the third "Cam", the clash with the first gives "Cam (1)", which then clashes
// with the second and becomes "Cam (1) (2)".
TEST_P(DeviceNames, RepeatedNamesGetOneMoreNumberPerClash) {
  for (const std::string& name : GetParam().devices) system_.devices.push_back(Camera(name));
  EXPECT_EQ(Names(), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DeviceNames,
    ::testing::Values(
        NamesCase{"Distinct", {"Desk", "Door", "Dock"}, {"Desk", "Door", "Dock"}},
        NamesCase{"ThreeAlike", {"Cam", "Cam", "Cam"}, {"Cam", "Cam (1)", "Cam (1) (2)"}},
        NamesCase{"RepeatAfterOthers", {"Cam", "Desk", "Cam"}, {"Cam", "Desk", "Cam (1)"}},
        // A device already named like a numbered repeat clashes in turn.
        NamesCase{"NamedLikeARepeat", {"Cam", "Cam", "Cam (1)"}, {"Cam", "Cam (1)", "Cam (1) (1)"}},
        NamesCase{"NoDevice", {}, {}}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// An index of -1 means that no device was chosen. The report text is only a fragment, so the cases
// do not depend on the full wording.
struct FindCase {
  const char* name;
  std::vector<std::string> devices;
  std::string asked;
  int32_t index;
  const char* report;  // part of the one report, or null for none
};

class DeviceChoice : public CaptureTexture, public ::testing::WithParamInterface<FindCase> {};

// Names() runs before the reports are captured, so only reports from the search itself are
// counted. The total and the matching count are both checked: one report with the expected text,
// and no second one beside it.
TEST_P(DeviceChoice, ANameChoosesItsDeviceAndAnUnknownOneIsReported) {
  for (const std::string& name : GetParam().devices) system_.devices.push_back(Camera(name));
  Names();
  ReportCapture reports;
  EXPECT_EQ(FindCaptureDeviceIndex(GetParam().asked), GetParam().index);
  if (GetParam().report == nullptr) {
    EXPECT_EQ(reports.Count(), 0u);
  } else {
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.CountContaining(GetParam().report), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, DeviceChoice,
    ::testing::Values(FindCase{"EmptyIsTheFirst", {"Desk", "Door"}, "", 0, nullptr},
                      FindCase{"ExactName", {"Desk", "Door"}, "Door", 1, nullptr},
                      FindCase{"NumberedRepeat", {"Cam", "Cam", "Cam"}, "Cam (1) (2)", 2, nullptr},
                      FindCase{"PrefixIsNotTheName", {"Desk camera"}, "Desk", -1, "'Desk'"},
                      FindCase{"LongerIsNotTheName", {"Desk"}, "Desk ", -1, "'Desk '"},
                      FindCase{"EmptyWithoutDevices", {}, "", -1, "no capture device"}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// ---- playing ----

TEST_F(CaptureTexture, PlayIsRefusedWithAReportUntilTheUserGrantsVideoCapture) {
  system_.devices = {Camera("Desk")};
  Grant(false);
  CaptureDeviceTexture* texture = MakeTexture("");
  {
    ReportCapture reports;
    // The refusal has to leave no trace: the texture is neither playing nor started, and the
    // device was not set streaming. The later Play calls use the same texture, which shows that a
    // refusal does not stop it from playing once video is granted.
    texture->Play();
    EXPECT_EQ(reports.CountContaining("not granted video capture"), 1u);
  }
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_FALSE(texture->IsStarted());
  EXPECT_FALSE(system_.devices[0].streaming);
  // Audio alone is not video.
  bool pending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(kCaptureAccessAudio, pending);
  GetCaptureAuthorization().Answer(true);
  request->Release();
  texture->Play();
  EXPECT_FALSE(system_.devices[0].streaming);
  // Grant replaces the audio-only authorization with a new one that holds video, so the success
  // that follows owes nothing to the audio grant.
  Grant(true);
  texture->Play();
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_TRUE(system_.devices[0].streaming);
}

TEST_F(CaptureTexture, PlayPauseAndStopOpenKeepAndCloseTheDevice) {
  // The wanted device comes second and has a size of its own, so picking the first device by
  // mistake would show in the index, the streaming flags and the picture size.
  system_.devices = {Camera("Other"), Camera("Desk", 40, 22)};
  CaptureDeviceTexture* texture = MakeTexture("Desk", 40, 22);
  texture->Play();
  ASSERT_TRUE(texture->IsStarted());
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_EQ(texture->GetDeviceIndex(), 1);
  EXPECT_TRUE(system_.devices[1].streaming);
  EXPECT_FALSE(system_.devices[0].streaming);
  // The picture's size; the device texture rounded up to powers of two.
  EXPECT_EQ(texture->GetDataWidth(), 40);
  EXPECT_EQ(texture->GetDataHeight(), 22);
  // The smallest powers of two that hold the picture: 40 becomes 64 and 22 becomes 32. Data size
  // and device size therefore differ, and code that reads pixels has to use the data size.
  EXPECT_EQ(texture->GetDeviceWidth(), 64);
  EXPECT_EQ(texture->GetDeviceHeight(), 32);
  // Taken after the first Play because listing the devices opens them too. Comparing with this
  // count shows that resuming from a pause does not open the device again, whereas Stop gives up
  // both the stream and the frame buffer.
  const int32_t opens = system_.devices[1].opens;
  // Playing a started texture only sets the flag.
  texture->Pause();
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_TRUE(texture->IsStarted());
  EXPECT_TRUE(system_.devices[1].streaming);
  texture->Play();
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_EQ(system_.devices[1].opens, opens);
  texture->Stop();
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_FALSE(texture->IsStarted());
  EXPECT_FALSE(system_.devices[1].streaming);
  EXPECT_EQ(texture->GetFrameBuffer(), nullptr);
  // And it plays again.
  texture->Play();
  EXPECT_TRUE(texture->IsPlaying());
  EXPECT_TRUE(system_.devices[1].streaming);
}

TEST_F(CaptureTexture, AnUnknownDeviceIsReportedAndTheTextureStaysStopped) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("Door");
  ReportCapture reports;
  texture->Play();
  EXPECT_EQ(reports.CountContaining("'Door'"), 1u);
  EXPECT_EQ(texture->GetDeviceIndex(), -1);
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_EQ(system_.devices[0].opens, 1);  // the list's look only
}

struct RateCase {
  const char* name;
  float rate;
  uint32_t numerator;  // 0: no rate asked
};

class CaptureRates : public CaptureTexture, public ::testing::WithParamInterface<RateCase> {};

// The fake stores the interval exactly as given, so the value seen here is the one the playing
// code worked out, including its clamp to the device's range. NaN belongs with the refused rates
// because it fails every greater-than comparison.
TEST_P(CaptureRates, OnlyARateAboveZeroIsAskedTruncated) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("", 0, 0, GetParam().rate);
  texture->Play();
  ASSERT_TRUE(texture->IsPlaying());
  EXPECT_EQ(system_.devices[0].timePerFrame.numerator, GetParam().numerator);
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureRates,
                         ::testing::Values(RateCase{"Zero", 0.0f, 0}, RateCase{"Negative", -5.0f, 0},
                                           RateCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0},
                                           // 10,000,000 / 15
                                           RateCase{"Fifteen", 15.0f, 666666},
                                           // 15.9 truncates to 15
                                           RateCase{"Truncated", 15.9f, 666666},
                                           // 10,000,000 / 200 = 50,000, clamped to the device's 100,000
                                           RateCase{"ClampedByTheDevice", 200.0f, 100000}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureTexture, ADeviceThatStopsDeliveringIsReportedAndStopsItsTexture) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("");
  texture->Play();
  // One good frame first, so the test covers a device that worked and then went silent, not one
  // that never started.
  ASSERT_TRUE(DeliverAndUpdate(texture, Picture(30, 14)));
  // The device goes away: the stall rule's restart fails.
  system_.devices[0].failOpen = true;
  ReportCapture reports;
  // Nothing more is delivered, so each pass finds no new frame. The loop ends as soon as the
  // texture stops; the limit of 1000 passes keeps a missing stop from hanging the test.
  for (int32_t pass = 0; pass < 1000 && texture->IsPlaying(); ++pass) UpdateAllStreamingTextures();
  EXPECT_FALSE(texture->IsPlaying());
  EXPECT_FALSE(texture->IsStarted());
  EXPECT_EQ(reports.CountContaining("stopped delivering"), 1u);
  EXPECT_EQ(texture->GetFrameBuffer(), nullptr);
  // Further passes do nothing.
  UpdateAllStreamingTextures();
  EXPECT_EQ(reports.CountContaining("stopped delivering"), 1u);
}

// A frame of another length than the picture's (a hostile or broken
// device) is dropped with one report; the texture shows the next good one.
TEST_F(CaptureTexture, AFrameOfTheWrongLengthIsDroppedWithOneReportAndTheNextGoodOneShows) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("");
  texture->Play();
  ASSERT_TRUE(texture->IsPlaying());
  std::vector<uint8_t> shortFrame = Picture(30, 14);
  // Drops one row: 1260 - 90 = 1170 bytes. Reading it as a full picture would run past the data,
  // so the frame must be refused whole, not shown in part.
  shortFrame.resize(shortFrame.size() - 90);
  ReportCapture reports;
  ASSERT_TRUE(system_.Deliver(0, shortFrame));
  // Waits for the report, not for an upload, since a dropped frame never counts as uploaded. At
  // most 40 passes, about 200 ms.
  for (int32_t i = 0; i < 40 && reports.CountContaining("unexpected length") == 0; ++i) {
    UpdateAllStreamingTextures();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(reports.CountContaining("unexpected length"), 1u);
  EXPECT_FALSE(texture->HasFrame());
  EXPECT_TRUE(texture->IsPlaying());
  ASSERT_TRUE(DeliverAndUpdate(texture, Picture(30, 14)));
  ColorRGBA color;
  // Pixel rows count from the bottom, so y = 13 in a picture 14 high is the camera's top row,
  // whose green is 3 at column 0.
  ASSERT_TRUE(texture->GetPixel(0, 13, color));
  EXPECT_EQ(color.g, Expected(0, 0).g / 255.0f);
}

TEST_F(CaptureTexture, APausedTextureTakesNoFrame) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("");
  texture->Play();
  texture->Pause();
  ASSERT_TRUE(system_.Deliver(0, Picture(30, 14)));
  // About 100 ms of passes gives the waiting frame time to be taken wrongly. After Play no second
  // picture is delivered, so the frame that then appears is the one that waited through the pause.
  for (int32_t i = 0; i < 20; ++i) {
    UpdateAllStreamingTextures();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(texture->HasFrame());
  texture->Play();
  for (int32_t i = 0; i < 400 && !texture->HasFrame(); ++i) {
    UpdateAllStreamingTextures();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(texture->HasFrame());
}

// ---- pixels ----

TEST_F(CaptureTexture, PixelReadsGiveThePictureUprightAndRefuseWhatLiesOutside) {
  system_.devices = {Camera("Desk")};
  CaptureDeviceTexture* texture = MakeTexture("");
  texture->Play();
  {
    ReportCapture reports;
    // Starts as opaque white so that the check on alpha can tell a cleared colour from an
    // untouched one: a refused read still writes its output.
    ColorRGBA color(1, 1, 1, 1);
    EXPECT_FALSE(texture->GetPixel(0, 0, color));
    EXPECT_EQ(color.a, 0.0f);
    EXPECT_EQ(reports.CountContaining("no picture yet"), 1u);
  }
  ASSERT_TRUE(DeliverAndUpdate(texture, Picture(30, 14)));
  const int32_t w = 30, h = 14;
  // Row 0 is the picture's bottom: the camera's last row.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      ColorRGBA color;
      ASSERT_TRUE(texture->GetPixel(x, y, color));
      // Turns a bottom-up row into the camera's top-down one: y = 0 reads camera row 13 and y = 13
      // reads row 0. The same flip is used for the other reads below.
      const Rgb e = Expected(x, h - 1 - y);
      EXPECT_EQ(color.r, e.r / 255.0f);
      EXPECT_EQ(color.g, e.g / 255.0f);
      EXPECT_EQ(color.b, e.b / 255.0f);
      EXPECT_EQ(color.a, 1.0f);
    }
  }
  std::vector<ColorRGBA32> all(static_cast<size_t>(w) * h);
  ASSERT_TRUE(texture->CopyPixels32(all.data(), static_cast<int64_t>(all.size())));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const ColorRGBA32 c = all[static_cast<size_t>(y) * w + x];
      const Rgb e = Expected(x, h - 1 - y);
      ASSERT_EQ((std::vector<int32_t>{c.r, c.g, c.b, c.a}), (std::vector<int32_t>{e.r, e.g, e.b, 255})) << x << "," << y;
    }
  }
  // A block at (3, 5) of 4 x 2.
  std::vector<ColorRGBA> block(8);
  // Blocks are filled row by row from the lower one. The first element is pixel (3, 5), which is
  // camera row 14 - 1 - 5 = 8, with red 3 * 8 + 8 = 32.
  ASSERT_TRUE(texture->GetPixelBlock(3, 5, 4, 2, block.data()));
  for (int32_t row = 0; row < 2; ++row)
    for (int32_t column = 0; column < 4; ++column)
      EXPECT_EQ(block[row * 4 + column].r, Expected(3 + column, h - 1 - (5 + row)).r / 255.0f);
  ReportCapture reports;
  ColorRGBA color;
  // Six refusals, one report each: a column at the width, a negative row, a block ending at 27 + 4
  // = 31 beyond 30, a huge width, a negative column, and a buffer of 419 elements where 30 x 14 =
  // 420 are needed. The buffer size has to match or the copy could write past its end.
  EXPECT_FALSE(texture->GetPixel(w, 0, color));
  EXPECT_FALSE(texture->GetPixel(0, -1, color));
  EXPECT_FALSE(texture->GetPixelBlock(27, 0, 4, 1, block.data()));
  EXPECT_FALSE(texture->GetPixelBlock(0, 0, INT32_MAX, 1, block.data()));
  EXPECT_FALSE(texture->GetPixelBlock(-1, 0, 1, 1, block.data()));
  EXPECT_FALSE(texture->CopyPixels32(all.data(), static_cast<int64_t>(all.size()) - 1));
  EXPECT_EQ(reports.Count(), 6u);
  EXPECT_EQ(reports.CountContaining("419 elements, but the capture-device texture's picture is 30 x 14"), 1u);
  // An empty block touches nothing and reports nothing.
  EXPECT_TRUE(texture->GetPixelBlock(0, 0, 0, 5, nullptr));
  EXPECT_EQ(reports.Count(), 6u);
}

// ---- on the desktop OpenGL device ----

class CaptureTextureOnGl : public CaptureTexture {
 protected:
  void SetUp() override {
    // Saved before the OpenGL services replace it, so TearDown can put it back. The device is
    // created and installed before the base SetUp, which then sees device_ set and adds no
    // recording device.
    savedContext_ = GetGlWindowContextService();
    InstallOpenGLDeviceServices();
    device_ = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    CaptureTexture::SetUp();
  }
  void TearDown() override {
    // The base goes first so that the textures are destroyed while their device and its context
    // still exist. Only then is the device uninstalled and destroyed, and the context service and
    // SDL's video part follow last.
    CaptureTexture::TearDown();
    if (device_ != nullptr) {
      SetRenderDevice(nullptr);
      device_->Destroy(true);
      device_ = nullptr;
    }
    SetGlWindowContextService(savedContext_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // The device texture's level 0 as R, G, B, A bytes, rows bottom-up.
  std::vector<uint8_t> ReadBack(int32_t textureId, int32_t width, int32_t height) {
    using BindTexture = void (*)(uint32_t, uint32_t);
    using GetTexImage = void (*)(uint32_t, int32_t, uint32_t, uint32_t, void*);
    using PixelStore = void (*)(uint32_t, int32_t);
    // The entry points are looked up at run time, which needs the device's context to be current.
    // If one is missing, the failure is recorded and zeroed pixels come back, so the caller can
    // still index the result.
    auto bind = reinterpret_cast<BindTexture>(SDL_GL_GetProcAddress("glBindTexture"));
    auto get = reinterpret_cast<GetTexImage>(SDL_GL_GetProcAddress("glGetTexImage"));
    auto store = reinterpret_cast<PixelStore>(SDL_GL_GetProcAddress("glPixelStorei"));
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    if (bind == nullptr || get == nullptr || store == nullptr) {
      ADD_FAILURE() << "no texture read-back entry";
      return pixels;
    }
    constexpr uint32_t kTexture2D = 0x0DE1, kRgba = 0x1908, kUnsignedByte = 0x1401, kPackAlignment = 0x0D05;
    // With an alignment of 1, OpenGL writes rows without padding, which the width * height * 4
    // buffer and the caller's index arithmetic depend on.
    store(kPackAlignment, 1);
    bind(kTexture2D, static_cast<uint32_t>(textureId));
    get(kTexture2D, 0, kRgba, kUnsignedByte, pixels.data());
    // Leaves no texture bound, so later work on this context does not act on the one just read.
    bind(kTexture2D, 0);
    return pixels;
  }
  const GlWindowContextService* savedContext_ = nullptr;
};

TEST_F(CaptureTextureOnGl, AFrameOfKnownPixelsReachesTheDeviceTextureExactly) {
  const int32_t w = 30, h = 14;
  system_.devices = {Camera("Desk", w, h)};
  CaptureDeviceTexture* texture = MakeTexture("Desk");
  texture->Play();
  ASSERT_TRUE(texture->IsPlaying());
  ASSERT_TRUE(DeliverAndUpdate(texture, Picture(w, h)));
  const int32_t tw = texture->GetDeviceWidth(), th = texture->GetDeviceHeight();
  // 30 x 14 rounds up to 32 x 16, which leaves two spare columns and two spare rows for the margin
  // checks below.
  ASSERT_EQ(tw, 32);
  ASSERT_EQ(th, 16);
  const std::vector<uint8_t> texels = ReadBack(texture->GetTextureId(), tw, th);
  // Every picture texel, upright; then the margin column and row repeat the
  // picture's last column and top row.
  auto texel = [&](int32_t x, int32_t y) {
    const uint8_t* p = &texels[(static_cast<size_t>(y) * tw + x) * 4];
    return std::vector<int32_t>{p[0], p[1], p[2], p[3]};
  };
  auto expected = [&](int32_t x, int32_t y) {
    // Clamping the position to the picture gives the margin its expected value. Texel (30, 14)
    // maps to column 29 of camera row 0: red 232, green 3, blue 185.
    const Rgb e = Expected(std::min(x, w - 1), h - 1 - std::min(y, h - 1));
    return std::vector<int32_t>{e.r, e.g, e.b, 255};
  };
  // The bounds include w and h on purpose, one texel past the picture. A filtered sample at the
  // picture's edge blends in that neighbour, so it must repeat the edge and not hold stray data.
  for (int32_t y = 0; y <= h; ++y)
    for (int32_t x = 0; x <= w; ++x) ASSERT_EQ(texel(x, y), expected(x, y)) << "texel " << x << "," << y;
}

}  // namespace
}  // namespace orrery::video_test::capture_texture_tests
