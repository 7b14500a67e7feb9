// GPU data buffers against a device that records the structured-buffer
// calls: creation hands the device a fresh handle with the shape, data
// moves in whole strides cut to the buffer, and only buffers with a hidden
// counter copy it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/StructuredBuffer.h"

namespace orrery::structured_buffer_tests {
namespace {

// Each override appends one line of text to calls, so a test can compare both what reached the
// device and in which order. Create and Release carry the handle; the data and counter calls leave
// handles and pointers out and keep just the size or the offset. A buffer of 10 elements of 8
// bytes with flags 0 is recorded as Create(h,10,8,0), where h is its handle.
class BufferRecordingDevice final : public testing::RecordingRenderDevice {
 public:
  void CreateStructuredBuffer(StructuredBufferHandle buffer, int32_t count, int32_t stride, int32_t flags) override {
    calls.push_back("Create(" + std::to_string(buffer) + "," + std::to_string(count) + "," + std::to_string(stride) +
                    "," + std::to_string(flags) + ")");
  }
  void ReleaseStructuredBuffer(StructuredBufferHandle buffer) override {
    calls.push_back("Release(" + std::to_string(buffer) + ")");
  }
  void SetStructuredBufferData(StructuredBufferHandle, const void*, int32_t size) override {
    calls.push_back("Set(" + std::to_string(size) + ")");
  }
  void GetStructuredBufferData(StructuredBufferHandle, void*, int32_t size) override {
    calls.push_back("Get(" + std::to_string(size) + ")");
  }
  void CopyStructuredBufferCounter(StructuredBufferHandle, StructuredBufferHandle, int32_t offset) override {
    calls.push_back("CopyCounter(" + std::to_string(offset) + ")");
  }
  std::vector<std::string> calls;
};

class StructuredBufferTest : public ::testing::Test {
 protected:
  // The current render device is shared state behind GetRenderDevice, so the earlier pointer is
  // kept before it is overwritten and is put back in TearDown. GoogleTest builds a new fixture for
  // each test, which is why calls starts empty.
  void SetUp() override {
    previous_ = GetRenderDevice();
    SetRenderDevice(&device);
  }
  // Has to run before the fixture dies, as device is one of its members and the shared pointer
  // would otherwise be left pointing at a destroyed object.
  void TearDown() override { SetRenderDevice(previous_); }

  BufferRecordingDevice device;
  RenderDevice* previous_ = nullptr;
};

TEST_F(StructuredBufferTest, CreationTakesAFreshHandleForEachBufferAndReleaseGivesItBack) {
  StructuredBuffer first;
  StructuredBuffer second;
  ASSERT_TRUE(first.Create(10, 8, 0));
  ASSERT_TRUE(second.Create(3, 16, kStructuredBufferAppend));
  EXPECT_NE(first.handle, 0u);
  EXPECT_NE(first.handle, second.handle);
  // Read before the release, which sets the handle to 0; the expected list still needs the old
  // value.
  const std::string firstHandle = std::to_string(first.handle);
  first.Release();
  EXPECT_EQ(first.handle, 0u);
  // A second release finds handle 0 and must not reach the device, so the list below holds a
  // single Release.
  first.Release();
  EXPECT_EQ(device.calls, (std::vector<std::string>{"Create(" + firstHandle + ",10,8,0)",
                                                    "Create(" + std::to_string(second.handle) + ",3,16,2)",
                                                    "Release(" + firstHandle + ")"}));
}

struct RefusedShape {
  const char* name;
  int32_t count;
  int32_t stride;
  int32_t kind;
};

class StructuredBufferShape : public StructuredBufferTest, public ::testing::WithParamInterface<RefusedShape> {};

// The shape check and Create are tested on the same row, so the two cannot drift apart: a shape
// that the check refuses must also leave the handle at 0 and record no Create.
TEST_P(StructuredBufferShape, IsRefusedWithoutTouchingTheDevice) {
  const RefusedShape& shape = GetParam();
  EXPECT_FALSE(IsValidStructuredBufferShape(shape.count, shape.stride, shape.kind));
  StructuredBuffer buffer;
  EXPECT_FALSE(buffer.Create(shape.count, shape.stride, shape.kind));
  EXPECT_EQ(buffer.handle, 0u);
  EXPECT_TRUE(device.calls.empty());
}

// 0x7FFFFFFF * 2048 cut to 32 bits is -2048, so the product has to be formed in a wider type.
// (2^26 + 1) * 4 is 268,435,460 bytes, one element more than a shape accepted in the next test.
// 2052 is a multiple of four, so it is refused for its size and not for its alignment. Kind 8 is
// none of 1, 2, 4 and 0x100, the kinds used in the counter table below.
INSTANTIATE_TEST_SUITE_P(Cases, StructuredBufferShape,
                         ::testing::Values(RefusedShape{"ZeroCount", 0, 4, 0}, RefusedShape{"NegativeCount", -3, 4, 0},
                                           RefusedShape{"ZeroStride", 4, 0, 0},
                                           RefusedShape{"NegativeStride", 4, -4, 0},
                                           RefusedShape{"StridePastTheLimit", 4, 2052, 0},
                                           RefusedShape{"ProductOverflows32Bits", 0x7FFFFFFF, 2048, 0},
                                           RefusedShape{"ProductPastTheByteLimit", (1 << 26) + 1, 4, 0},
                                           RefusedShape{"UnknownKindBits", 4, 4, 8},
                                           RefusedShape{"NegativeKind", 4, 4, -1}),
                         [](const ::testing::TestParamInfo<RefusedShape>& info) { return std::string(info.param.name); });

// 2^26 elements of 4 bytes are exactly 2^28 = 268,435,456 bytes. Only the check is called, so no
// buffer is created.
TEST_F(StructuredBufferTest, TheLargestShapesAreAccepted) {
  EXPECT_TRUE(IsValidStructuredBufferShape(1 << 26, 4, kStructuredBufferKinds));
  EXPECT_TRUE(IsValidStructuredBufferShape(1, kMaxStructuredBufferStride, 0));
}

struct Transfer {
  const char* name;
  int32_t count;
  int32_t stride;
  int64_t bytes;
  // The smaller of bytes and count * stride, rounded down to a whole stride. For 10 * 8 bytes, 100
  // offered bytes give 80 and 12 give 8.
  int32_t moved;
};

class StructuredBufferTransfer : public StructuredBufferTest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(StructuredBufferTransfer, MovesWholeStridesCutToTheBuffer) {
  const Transfer& transfer = GetParam();
  StructuredBuffer buffer;
  ASSERT_TRUE(buffer.Create(transfer.count, transfer.stride, 0));
  // The extra byte keeps data() non-null in the NoBytes row, so its result of 0 comes from the
  // size and not from a null pointer.
  std::vector<uint8_t> bytes(static_cast<size_t>(transfer.bytes) + 1, 7);
  device.calls.clear();
  EXPECT_EQ(buffer.SetData(bytes.data(), transfer.bytes), transfer.moved);
  EXPECT_EQ(buffer.GetData(bytes.data(), transfer.bytes), transfer.moved);
  // When not even one stride fits, the device must not be called at all, not even with size 0.
  if (transfer.moved == 0) {
    EXPECT_TRUE(device.calls.empty());
  } else {
    const std::string size = std::to_string(transfer.moved);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"Set(" + size + ")", "Get(" + size + ")"}));
  }
  buffer.Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, StructuredBufferTransfer,
                         ::testing::Values(Transfer{"MoreThanTheBuffer", 10, 8, 100, 80},
                                           Transfer{"PartOfAStrideLeftOut", 10, 8, 12, 8},
                                           Transfer{"TenBytesOfStrideFour", 8, 4, 10, 8},
                                           Transfer{"ExactlyTheBuffer", 6, 12, 72, 72},
                                           Transfer{"LessThanOneStride", 4, 16, 12, 0},
                                           Transfer{"NoBytes", 4, 16, 0, 0}),
                         [](const ::testing::TestParamInfo<Transfer>& info) { return std::string(info.param.name); });

TEST_F(StructuredBufferTest, NothingMovesWithoutDataOrAfterRelease) {
  StructuredBuffer buffer;
  ASSERT_TRUE(buffer.Create(4, 4, 0));
  uint8_t bytes[16] = {};
  EXPECT_EQ(buffer.SetData(nullptr, 16), 0);
  EXPECT_EQ(buffer.GetData(nullptr, 16), 0);
  buffer.Release();
  EXPECT_EQ(buffer.SetData(bytes, 16), 0);
  EXPECT_EQ(buffer.GetData(bytes, 16), 0);
  EXPECT_EQ(device.calls.size(), 2u) << "only the creation and the release";
}

struct CounterCase {
  const char* name;
  int32_t sourceKind;
  bool copied;
};

class StructuredBufferCounter : public StructuredBufferTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(StructuredBufferCounter, IsCopiedOnlyFromAppendAndCounterBuffers) {
  StructuredBuffer source;
  StructuredBuffer destination;
  ASSERT_TRUE(source.Create(8, 4, GetParam().sourceKind));
  // The destination is the same in each row, so only the source's kind decides the result.
  ASSERT_TRUE(destination.Create(4, 4, kStructuredBufferDrawArguments));
  device.calls.clear();
  EXPECT_EQ(CopyStructuredBufferCount(&source, &destination, 4), GetParam().copied);
  EXPECT_EQ(device.calls, GetParam().copied ? std::vector<std::string>{"CopyCounter(4)"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, StructuredBufferCounter,
                         ::testing::Values(CounterCase{"Plain", 0, false}, CounterCase{"Raw", 1, false},
                                           CounterCase{"Append", 2, true}, CounterCase{"Counter", 4, true},
                                           CounterCase{"DrawArguments", 0x100, false}),
                         [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

TEST_F(StructuredBufferTest, ACounterIsNotCopiedFromOrToAMissingBuffer) {
  StructuredBuffer source;
  StructuredBuffer released;
  ASSERT_TRUE(source.Create(8, 4, kStructuredBufferCounter));
  ASSERT_TRUE(released.Create(8, 4, 0));
  released.Release();
  // From here on a refused copy must leave the list empty. The source has a counter, so in the
  // last call only the released destination, with its handle at 0, can be the reason.
  device.calls.clear();
  EXPECT_FALSE(CopyStructuredBufferCount(&source, nullptr, 0));
  EXPECT_FALSE(CopyStructuredBufferCount(nullptr, &source, 0));
  EXPECT_FALSE(CopyStructuredBufferCount(&source, &released, 0));
  EXPECT_TRUE(device.calls.empty());
}

}  // namespace
}  // namespace orrery::structured_buffer_tests
