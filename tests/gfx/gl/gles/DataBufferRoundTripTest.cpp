// GPU data buffers keep what a script sets on every device, whether or not
// the device runs compute programs: bytes set read back the same, a write
// past the end keeps what fits, and a released buffer reads nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

#include "gfx/gl/gles/GlesPixelScenes.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/RenderDevice.h"

namespace orrery::data_buffer_round_trip_test {
namespace {

using DeviceRun = std::function<void(const std::function<void(RenderDevice&)>&)>;

struct DeviceCase {
  const char* name;
  // The body may use the device only during the call: RunOnNull destroys it as soon as the body
  // returns, so no reference to it may be kept.
  DeviceRun run;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DeviceCase; without it a failure would print the parameter's raw bytes.
void PrintTo(const DeviceCase& value, std::ostream* out) { *out << value.name; }

void RunOnNull(const std::function<void(RenderDevice&)>& body) {
  RenderDevice* device = CreateNullRenderDevice();
  // ASSERT_NE returns from the function on failure, which compiles only because the return type is
  // void.
  ASSERT_NE(device, nullptr);
  body(*device);
  device->Destroy(true);
}

// Adapts a scene-drawing function to DeviceRun: the body runs as the scene and the returned
// picture is dropped. The pointer is captured by value because the runner outlives this call.
DeviceRun OnScene(std::vector<uint8_t> (*draw)(const Scene&)) {
  return [draw](const std::function<void(RenderDevice&)>& body) {
    bool ran = false;
    draw([&](SceneKit& kit) {
      ran = true;
      body(kit.device());
    });
    // If the scene is never called, none of the body's checks run, and the test would pass without
    // having tested anything.
    EXPECT_TRUE(ran) << "the device could not be made";
  };
}

// As 37 is odd, the values repeat only after 256 bytes (11, 48, 85, ...), so a copy shifted by a
// few bytes compares unequal.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

class DataBufferRoundTrip : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DataBufferRoundTrip, BytesSetAreReadBack) {
  GetParam().run([](RenderDevice& device) {
    StructuredBufferHandle buffer = 0;
    RenderDevice::NewStructuredBufferHandle(&buffer);
    device.CreateStructuredBuffer(buffer, 24, 16, 0);
    const std::vector<uint8_t> written = Pattern(24 * 16);
    device.SetStructuredBufferData(buffer, written.data(), static_cast<int32_t>(written.size()));
    std::vector<uint8_t> read(written.size(), 0);
    device.GetStructuredBufferData(buffer, read.data(), static_cast<int32_t>(read.size()));
    EXPECT_EQ(read, written);
    device.ReleaseStructuredBuffer(buffer);
  });
}

TEST_P(DataBufferRoundTrip, AWritePastTheEndKeepsWhatFits) {
  GetParam().run([](RenderDevice& device) {
    StructuredBufferHandle buffer = 0;
    RenderDevice::NewStructuredBufferHandle(&buffer);
    // Room for 4 * 4 = 16 bytes, against the 64 written below.
    device.CreateStructuredBuffer(buffer, 4, 4, 0);
    const std::vector<uint8_t> written = Pattern(64);
    device.SetStructuredBufferData(buffer, written.data(), static_cast<int32_t>(written.size()));
    std::vector<uint8_t> read(16, 0);
    device.GetStructuredBufferData(buffer, read.data(), static_cast<int32_t>(read.size()));
    // Dropping the whole oversized write would fail here too, since the first 16 bytes must
    // arrive.
    EXPECT_EQ(read, std::vector<uint8_t>(written.begin(), written.begin() + 16));
    device.ReleaseStructuredBuffer(buffer);
  });
}

TEST_P(DataBufferRoundTrip, AReleasedBufferReadsNothing) {
  GetParam().run([](RenderDevice& device) {
    StructuredBufferHandle buffer = 0;
    RenderDevice::NewStructuredBufferHandle(&buffer);
    device.CreateStructuredBuffer(buffer, 4, 4, 0);
    const std::vector<uint8_t> written = Pattern(16);
    device.SetStructuredBufferData(buffer, written.data(), 16);
    device.ReleaseStructuredBuffer(buffer);
    // The 0xEE filler shows that the read leaves the destination untouched: zeros or the old
    // pattern, which starts with 11, would both differ.
    std::vector<uint8_t> read(16, 0xEE);
    device.GetStructuredBufferData(buffer, read.data(), 16);
    EXPECT_EQ(read, std::vector<uint8_t>(16, 0xEE));
  });
}

// OnScene only wraps the function here; a device is made when a test calls run. The names end the
// test names, as in BytesSetAreReadBack/Gles2, so they must be unique.
INSTANTIATE_TEST_SUITE_P(Devices, DataBufferRoundTrip,
                         ::testing::Values(DeviceCase{"Null", &RunOnNull},
                                           DeviceCase{"Desktop", OnScene(&DrawOnDesktopDevice)},
                                           DeviceCase{"Gles", OnScene(&DrawOnGlesDevice)},
                                           DeviceCase{"Gles2", OnScene(&DrawOnGles2Device)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::data_buffer_round_trip_test
