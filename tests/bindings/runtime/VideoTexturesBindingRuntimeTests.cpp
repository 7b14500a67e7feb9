// The movie and capture-device texture bindings from C#
// (tests/bindings/managed/VideoTexturesBindingTests.cs): the device list
// with a repeated name numbered, a texture made for a device by name,
// played, paused and stopped, its pixels read back by pixel, block and
// 32-bit array against the picture the scripted device sent, misuse
// reported, play refused without the user's grant, and a movie made from a
// download served over a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "objectstore/content/CaptureAuthorization.h"
#include "objectstore/web/LoopbackHttpServer.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "texture/StreamingTexture.h"
#include "texture/video/capture/VideoCaptureDevices.h"
#include "video/FakeCaptureDevice.h"
#include "video/MovieFixtures.h"

namespace orrery::video_textures_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;
using video_test::FakeCaptureSystem;
using video_test::FakeDevice;

constexpr const char* kTests = "VideoTexturesBindingTests";
constexpr int32_t kWidth = 30;
constexpr int32_t kHeight = 14;

bool ListGranted() { return true; }

FakeDevice Camera(const std::string& name) {
  FakeDevice d;
  d.name = name;
  video_test::FakeSize size;
  size.width = kWidth;
  size.height = kHeight;
  d.formats.push_back({V4L2_PIX_FMT_BGR24, {size}});
  d.current.width = kWidth;
  d.current.height = kHeight;
  d.current.pixelformat = V4L2_PIX_FMT_BGR24;
  d.current.bytesperline = kWidth * 3;
  d.current.sizeimage = kWidth * 3 * kHeight;
  return d;
}

// Top row first, bytes blue, green, red (the C# side's Expected*).
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &bytes[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>((x * 5 + y * 9 + 40) & 255);
      p[1] = static_cast<uint8_t>((y * 17 + 3) & 255);
      p[2] = static_cast<uint8_t>((x * 8 + y) & 255);
    }
  }
  return bytes;
}

void GrantVideo(bool grant) {
  GetCaptureAuthorization() = CaptureAuthorization();
  if (!grant) return;
  bool pending = false;
  CaptureAccessRequest* request = GetCaptureAuthorization().Request(kCaptureAccessVideo, pending);
  GetCaptureAuthorization().Answer(true);
  if (request != nullptr) request->Release();
}

class VideoTexturesBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    system_.devices = {Camera("Desk"), Camera("Cam"), Camera("Cam")};
    SetCaptureDeviceSystem(&system_);
    SetCaptureDeviceGrant(&ListGranted);
    GrantVideo(true);
  }
  void TearDown() override {
    GetVideoCaptureDeviceList().CloseAll();
    SetCaptureDeviceSystem(nullptr);
    SetCaptureDeviceGrant(nullptr);
    GetCaptureAuthorization() = CaptureAuthorization();
  }
  std::string Call(const char* method, std::vector<std::string> texts = {}) {
    std::vector<void*> arguments;
    for (const std::string& text : texts) arguments.push_back(NewScriptStringOrEmpty(text.c_str()));
    return TextOf(CallTestStatic(kTests, method, std::move(arguments)));
  }
  FakeCaptureSystem system_;
};

TEST_F(VideoTexturesBindings, TheDeviceListNumbersARepeatedName) { EXPECT_EQ(Call("DeviceList"), "ok"); }

TEST_F(VideoTexturesBindings, ACaptureTextureIsControlledAndReadFromScripts) {
  ASSERT_EQ(Call("StartCapture"), "ok");
  // The pixel read and the 0 x 5 block before a picture: one report (the
  // block touches nothing); the overflowing block never reaches native code.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("no picture yet").size(), 1u);
  EXPECT_TRUE(system_.devices[2].streaming);
  EXPECT_FALSE(system_.devices[1].streaming);
  ASSERT_TRUE(system_.Deliver(2, Picture()));
  bool arrived = false;
  for (int32_t pass = 0; pass < 400 && !arrived; ++pass) {
    UpdateAllStreamingTextures();
    arrived = Call("HasPicture") == "yes";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(arrived);
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(Call("ReadPixels"), "ok");
  // The wrong length names its length and the picture's size; the pixel
  // and the block outside the picture are reported too.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("holds 421 elements, but the capture-device texture's picture is 30 x 14")
                .size(),
            1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("(30, 0, 1 x 1) lie outside its 30 x 14 picture").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("(28, 0, 3 x 1) lie outside").size(), 1u);
  EXPECT_EQ(Call("StopCapture"), "ok");
  EXPECT_FALSE(system_.devices[2].streaming);
}

TEST_F(VideoTexturesBindings, WithoutTheUsersGrantPlayOpensNothing) {
  GrantVideo(false);
  EXPECT_EQ(Call("PlayWithoutGrant"), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("not granted video capture").size(), 1u);
  for (const FakeDevice& device : system_.devices) EXPECT_FALSE(device.streaming);
}

TEST_F(VideoTexturesBindings, AnUnnamedTextureShowsTheFirstDevicesNameOrTheNoDeviceText) {
  EXPECT_EQ(Call("NoDeviceName"), "Desk");
  system_.devices.clear();
  Call("DeviceList");  // lists again: now none
  EXPECT_EQ(Call("NoDeviceName"), "no capture device");
}

TEST_F(VideoTexturesBindings, ADownloadFeedsAMovie) {
  video_test::MovieSpec spec;
  spec.pictureWidth = 48;
  spec.pictureHeight = 32;
  spec.frames = 45;
  spec.seconds = 1.5;
  spec.rate = 22050;
  spec.channels = 1;
  spec.theoraComments = {"MOVIESECONDS=1.5"};
  const video_test::Bytes movie = video_test::MakeMovie(spec);
  web_test::LoopbackHttpServer server;
  ASSERT_TRUE(server.IsListening());
  server.SetRoute("/movie.ogv", web_test::Route(200, "OK", {}, std::string(movie.begin(), movie.end())));
  EXPECT_EQ(Call("MovieFromDownload", {server.Url("/movie.ogv")}), "ok");
  server.Stop();
}

}  // namespace
}  // namespace orrery::video_textures_binding_runtime_tests
