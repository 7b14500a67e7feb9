// Compute on the Direct3D 11 device under Wine: kernels written as
// shader-model-5 tokens (checked by vkd3d elsewhere) made into programs,
// fed through constant buffers and structured buffers, dispatched and read
// back, with results equal to a plain loop; the buffers' descriptions and
// views as Direct3D reports them; the random-write slots empty after a
// dispatch; counters copied into draw arguments; every slot, size, group
// count and handle from content checked before Direct3D is called; and a
// level-4 device with no compute at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "gfx/d3d/d3d11/D3D11DeviceNames.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Compute.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "render/device/ComputeCapabilities.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::gfx_test::d3d11_compute_tests {
namespace {

// Runs small compute kernels on a Direct3D 11 device and judges them by the data read back, by
// what the context reports as bound and by the lines logged. Buffers and constants are made and
// filled first, SetComputeResources then binds the buffers, and a dispatch runs the kernel and
// empties the write slots, so a further dispatch needs a new bind. D3D11Compute calls the device
// directly, D3D11ComputeWithTargets adds drawing, and D3D11ComputeRoutes also sends its calls
// through the command queue. The log hook, the seams and the capability records are process-wide,
// so what one test leaves there must be reset before the next.
std::vector<std::string> gLines;
// Log hook: formats one line and keeps it in gLines, where the tests count reports. vsnprintf cuts
// a line at 511 characters and ends it with a zero, so a long line is shortened and still counts
// as one.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// Direct3D's values the tests compare with (d3d11.h is not included here).
constexpr uint32_t kUsageDefault = 0, kUsageDynamic = 2;
constexpr uint32_t kBindConstantBuffer = 0x4, kBindShaderResource = 0x8, kBindUnorderedAccess = 0x80;
constexpr uint32_t kCpuWrite = 0x10000;
constexpr uint32_t kMiscDrawIndirect = 0x10, kMiscAllowRaw = 0x20, kMiscStructured = 0x40;
constexpr uint32_t kFormatUnknown = 0, kFormatR32Typeless = 39;
// The two kinds of shader view a buffer can have: 1 for the structured buffers, 11 for the raw
// one, because Direct3D takes the raw flag of a shader view only in the extended buffer form.
constexpr uint32_t kWriteViewBuffer = 1, kShaderViewBuffer = 1, kShaderViewBufferEx = 11;

// Must stay a multiple of test::kKernelGroupSize, since the group counts come from an integer
// division and a remainder would leave the last numbers undone. It must also hold the 192 entries
// that the route test appends.
constexpr int32_t kElements = 256;
// A random-write entry naming a texture (slot 0): the high bit set.
constexpr int32_t kWritableTextureWord = static_cast<int32_t>(0x80000000u);

// Makes rising values three apart, so that a value landing at a wrong index shows: Numbers(4, 5)
// is 5, 8, 11, 14.
std::vector<uint32_t> Numbers(int32_t count, uint32_t first) {
  std::vector<uint32_t> values(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = first + static_cast<uint32_t>(i) * 3u;
  return values;
}

// Turns bytes into 32-bit words by copying, which needs no alignment of the source. Up to three
// bytes left over at the end are dropped, and an empty input skips memcpy, whose pointers might
// then be null.
std::vector<uint32_t> AsWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Owns one device for each test and records log lines once that device exists. The helpers pass
// refusals on to the test: a refused program comes back null, a refused buffer as a handle without
// an entry.
class D3D11Compute : public ::testing::Test {
 protected:
  void SetUp() override { Start(D3D11RuntimeSeams{}); }
  // Sets the seams first, because the device is created under them. gLines is cleared and the hook
  // set last, so lines logged during creation do not count. A null device is a fatal failure:
  // GoogleTest then skips the test body but still runs TearDown, which copes with null.
  void Start(const D3D11RuntimeSeams& seams) {
    SetD3D11RuntimeSeams(seams);
    GetGraphicsCapabilities().Construct();
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    ASSERT_NE(device_, nullptr);
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  // Takes the hook off first, so that nothing logged while closing down reaches gLines, and
  // destroys the device before the runtime under it. The seams and both capability records go back
  // to their defaults for the next test, which may run at another feature level.
  void TearDown() override {
    SetLogLineHook(nullptr);
    if (device_ != nullptr) device_->Destroy(true);
    device_ = nullptr;
    ShutdownD3D11Runtime();
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    GetComputeCapabilities() = ComputeCapabilities();
  }
  static void* Context() { return GetD3D11RuntimeState().context; }
  static void* Device() { return GetD3D11RuntimeState().device; }
  // Returns null when the device refuses the code. The caller hands a made program to
  // DestroyComputeProgram.
  ComputeProgramHandle Program(const std::vector<uint8_t>& code) {
    ComputeProgramHandle handle = nullptr;
    device_->CreateComputeProgram(&handle, code.data(), static_cast<int32_t>(code.size()));
    return handle;
  }
  // The handle is drawn first and the buffer made under it afterwards, so a handle comes back even
  // when the size is refused; StructuredBufferOf then tells whether there is an entry. Flags as
  // the cases below use them: 0 plain, 1 raw, 2 append, 4 counter, 0x100 draw arguments.
  StructuredBufferHandle Buffer(int32_t count, int32_t stride, int32_t flags) {
    StructuredBufferHandle handle = 0;
    RenderDevice::NewStructuredBufferHandle(&handle);
    device_->CreateStructuredBuffer(handle, count, stride, flags);
    return handle;
  }
  // Takes a count of 32-bit words, not bytes. The fill value makes a read that copied nothing
  // stand out from a buffer of zeros.
  std::vector<uint32_t> Read(StructuredBufferHandle handle, int32_t count) {
    std::vector<uint32_t> out(static_cast<size_t>(count), 0xDEADBEEFu);
    device_->GetStructuredBufferData(handle, out.data(), count * 4);
    return out;
  }
  // One constant buffer of 16 bytes holding `addend` first, bound at slot 0.
  void MakeConstants() {
    // Sixteen bytes is one four-float vector, the unit in which Direct3D 11 sizes constant
    // buffers.
    const int32_t sizes[1] = {16};
    device_->CreateComputeConstantBuffers(1, sizes, constants_);
    ASSERT_NE(constants_[0], nullptr);
  }
  // Binds the buffer at slot 0 in either case; dirty decides whether the block is copied into it
  // first. With dirty 0 the addend of the last copy stays in force.
  void UpdateConstants(uint32_t addend, uint32_t dirty) {
    uint32_t block[4] = {addend, 0, 0, 0};
    int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {0};
    device_->UpdateComputeConstantBuffers(1, constants_, dirty, 16, block, sizes, offsets, slots);
  }
  // Binds `buffer` for reading at t0 (0: none) and `writable` at u0.
  void Bind(StructuredBufferHandle buffer, StructuredBufferHandle writable) {
    const int32_t none[16] = {};
    StructuredBufferHandle buffers[16] = {buffer}, writables[16] = {writable};
    const int32_t bufferSlots[16] = {0}, writeSlots[16] = {0};
    // The read count drops to 0 for handle 0, while the write count stays 1. A write entry whose
    // slot word lacks the high bit names a structured buffer, so the texture ids can be zeros.
    device_->SetComputeResources(0, none, none, 0, none, buffer != 0 ? 1 : 0, buffers, bufferSlots, 1, writables,
                                 none, writeSlots);
  }

  D3D11RenderDevice* device_ = nullptr;
  // Sized like the other lists here; MakeConstants fills entry 0 alone, and the tests that call it
  // destroy the buffer themselves.
  ComputeConstantBufferHandle constants_[16] = {};
};

TEST_F(D3D11Compute, FillsTheComputeRecordAtLevel5) {
  ASSERT_EQ(GetD3D11RuntimeState().capabilityLevel, 5);
  const ComputeCapabilities& compute = GetComputeCapabilities();
  EXPECT_EQ(compute.hasComputePrograms, 1);
  // 65535 is Direct3D 11's limit of groups on an axis; the refusal test further down starts at
  // 65536.
  for (int32_t axis = 0; axis < 3; ++axis) EXPECT_EQ(compute.maxGroups[axis], 65535) << axis;
}

TEST_F(D3D11Compute, MakesAProgramFromAComputeContainerWithANameFromItsSize) {
  const std::vector<uint8_t> code = test::DoublingKernel();
  ComputeProgramHandle program = Program(code);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(test::D3D11DebugNameOf(program).find(std::to_string(code.size())), std::string::npos)
      << test::D3D11DebugNameOf(program);
  device_->DestroyComputeProgram(&program);
  EXPECT_EQ(program, nullptr);
}

struct BadProgramCase {
  const char* name;
  int32_t cut;  // bytes kept of the doubling kernel; -1 none given
  bool garbage;  // every byte replaced (Wine takes a wrong checksum: not a case here)
};
class D3D11ComputeBadPrograms : public D3D11Compute, public ::testing::WithParamInterface<BadProgramCase> {};
TEST_P(D3D11ComputeBadPrograms, GiveANullProgram) {
  std::vector<uint8_t> code = test::DoublingKernel();
  const BadProgramCase& c = GetParam();
  // Overwrites the content and keeps the length, so this case fails for what the bytes say and not
  // for how many there are.
  if (c.garbage) std::fill(code.begin(), code.end(), static_cast<uint8_t>(0xAB));
  // Starts as a non-null address, so that finding null afterwards proves the call wrote the handle
  // and did not just leave it.
  ComputeProgramHandle handle = reinterpret_cast<ComputeProgramHandle>(&code);
  // A cut of -1 passes a null pointer with size 0. Any other cut is limited to the kernel's own
  // size, so the large number of NotAContainer asks for the whole length, where 32 and 40 keep
  // only the front.
  const ComputeProgramHandle made =
      device_->CreateComputeProgram(&handle, c.cut < 0 ? nullptr : code.data(),
                                    c.cut < 0 ? 0 : std::min<int32_t>(c.cut, static_cast<int32_t>(code.size())));
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(handle, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Cases, D3D11ComputeBadPrograms,
                         ::testing::Values(BadProgramCase{"NoBytes", -1, false}, BadProgramCase{"Truncated", 40, false},
                                           BadProgramCase{"HeaderOnly", 32, false},
                                           BadProgramCase{"NotAContainer", 100000, true}),
                         [](const ::testing::TestParamInfo<BadProgramCase>& info) { return std::string(info.param.name); });

TEST_F(D3D11Compute, ConstantBuffersAreDynamicWritableAndBoundAtTheirSlot) {
  MakeConstants();
  const test::BufferFacts facts = test::DescribeBuffer(constants_[0]);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.byteWidth, 16u);
  EXPECT_EQ(facts.usage, kUsageDynamic);
  EXPECT_EQ(facts.bindFlags, kBindConstantBuffer);
  EXPECT_EQ(facts.cpuAccess, kCpuWrite);
  // Empties the slots, so that what is found at 13 must come from the update below.
  test::ClearComputeBindings(Context());
  uint32_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The buffer's 16 bytes start at byte 16 of a 32-byte block and finish exactly at its end. They
  // go to slot 13, the last of Direct3D's fourteen constant slots.
  int32_t sizes[16] = {16}, offsets[16] = {16}, slots[16] = {13};
  device_->UpdateComputeConstantBuffers(1, constants_, 1, 32, block, sizes, offsets, slots);
  EXPECT_EQ(test::BoundComputeConstantBuffer(Context(), 13), constants_[0]);
  EXPECT_TRUE(gLines.empty());
  device_->DestroyComputeConstantBuffers(1, constants_);
  EXPECT_EQ(constants_[0], nullptr);
}

// The doubling kernel on 256 numbers: what it leaves equals a plain loop,
// read back both through the device and by hand; a second dispatch with
// the constants not dirty keeps the first addend although the block
// changed (no Map), and a dirty one takes the new one.
TEST_F(D3D11Compute, DoublingKernelEqualsAPlainLoop) {
  ComputeProgramHandle program = Program(test::DoublingKernel());
  ASSERT_NE(program, nullptr);
  MakeConstants();
  const StructuredBufferHandle buffer = Buffer(kElements, 4, 0);
  const std::vector<uint32_t> input = Numbers(kElements, 5);
  device_->SetStructuredBufferData(buffer, input.data(), kElements * 4);
  UpdateConstants(7, 1);
  Bind(0, buffer);
  EXPECT_EQ(test::BoundComputeWriteViewCount(Context()), 1);
  // Constants and write binding must be in place by now. The group count is kElements over the
  // group size, so each element is worked on once.
  device_->DispatchComputeProgram(program, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  std::vector<uint32_t> expected = input;
  for (uint32_t& value : expected) value = test::DoublingKernelResult(value, 7);
  EXPECT_EQ(Read(buffer, kElements), expected);
  // Reads the same buffer a second time without the device's own read call, so that an error in
  // GetStructuredBufferData cannot pass for a right result.
  EXPECT_EQ(AsWords(test::ReadBufferBytes(Device(), Context(), device_->StructuredBufferOf(buffer)->buffer)),
            expected);

  // The block says 1000, but with dirty 0 the buffer still holds 7, which the loop below expects.
  UpdateConstants(1000, 0);
  // Needed again because the dispatch before it emptied the write slots.
  Bind(0, buffer);
  device_->DispatchComputeProgram(program, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  // The kernel works in place, so the expectation is built on the last result and not on the
  // input.
  for (uint32_t& value : expected) value = test::DoublingKernelResult(value, 7);
  EXPECT_EQ(Read(buffer, kElements), expected);

  UpdateConstants(1000, 1);
  Bind(0, buffer);
  device_->DispatchComputeProgram(program, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  for (uint32_t& value : expected) value = test::DoublingKernelResult(value, 1000);
  EXPECT_EQ(Read(buffer, kElements), expected);
  // The message part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(gLines.empty()) << gLines.front();
  device_->DestroyComputeProgram(&program);
  device_->DestroyComputeConstantBuffers(1, constants_);
  device_->ReleaseStructuredBuffer(buffer);
  EXPECT_EQ(device_->StructuredBufferOf(buffer), nullptr);
}

TEST_F(D3D11Compute, ADispatchSetsItsShaderAndLeavesTheEightWriteSlotsEmpty) {
  ComputeProgramHandle program = Program(test::DoublingKernel());
  ASSERT_NE(program, nullptr);
  MakeConstants();
  UpdateConstants(0, 1);
  std::vector<StructuredBufferHandle> buffers;
  const int32_t none[16] = {};
  StructuredBufferHandle writables[16] = {};
  int32_t slots[16] = {};
  for (int32_t slot = 0; slot < 8; ++slot) {
    buffers.push_back(Buffer(64, 4, 0));
    writables[slot] = buffers.back();
    slots[slot] = slot;
  }
  // The read count is 0, so writables in the read list's place only fills the argument; the eight
  // write entries are what this call binds.
  device_->SetComputeResources(0, none, none, 0, none, 0, writables, none, 8, writables, none, slots);
  EXPECT_EQ(test::BoundComputeWriteViewCount(Context()), 8);
  device_->DispatchComputeProgram(program, 1, 1, 1);
  EXPECT_EQ(test::BoundComputeShader(Context()), program);
  // A buffer left bound for writing could not be read afterwards: Direct3D 11 binds null in place
  // of a shader view whose resource is still bound for output.
  EXPECT_EQ(test::BoundComputeWriteViewCount(Context()), 0);
  device_->DestroyComputeProgram(&program);
  device_->DestroyComputeConstantBuffers(1, constants_);
}

// The copying kernel reads the buffer bound through its shader view.
TEST_F(D3D11Compute, BuffersBindTheirShaderViewForReading) {
  ComputeProgramHandle program = Program(test::CopyingKernel());
  ASSERT_NE(program, nullptr);
  MakeConstants();
  const StructuredBufferHandle source = Buffer(kElements, 4, 0);
  // A second buffer, because Direct3D does not let one be bound for reading and writing at the
  // same time.
  const StructuredBufferHandle target = Buffer(kElements, 4, 0);
  const std::vector<uint32_t> input = Numbers(kElements, 11);
  device_->SetStructuredBufferData(source, input.data(), kElements * 4);
  UpdateConstants(3, 1);
  Bind(source, target);
  EXPECT_EQ(test::BoundComputeShaderView(Context(), 0), device_->StructuredBufferOf(source)->shaderView);
  EXPECT_EQ(device_->StructuredBufferShaderView(source), device_->StructuredBufferOf(source)->shaderView);
  device_->DispatchComputeProgram(program, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  std::vector<uint32_t> expected = input;
  // The copy adds the constant: the first number, 11, must arrive as 14.
  for (uint32_t& value : expected) value += 3;
  EXPECT_EQ(Read(target, kElements), expected);
  EXPECT_EQ(Read(source, kElements), input);
  device_->DestroyComputeProgram(&program);
  device_->DestroyComputeConstantBuffers(1, constants_);
}

// The appending kernel on 128 threads: the counter ends at 128, the buffer
// holds every index once, and the counter copied into a draw-argument
// buffer is the vertex count its draw would take.
TEST_F(D3D11Compute, AppendingKernelCountsAndItsCounterBecomesDrawArguments) {
  ComputeProgramHandle program = Program(test::AppendingKernel());
  ASSERT_NE(program, nullptr);
  // Flag 2 gives the write view a hidden counter that goes up by one with each append.
  const StructuredBufferHandle append = Buffer(kElements, 4, 2);
  const StructuredBufferHandle arguments = Buffer(4, 4, 0x100);
  // The four words of an indirect draw: vertex count, instance count, first vertex, first
  // instance. The counter must overwrite the 999 and leave the other three as they are.
  const uint32_t start[4] = {999, 1, 0, 0};
  device_->SetStructuredBufferData(arguments, start, 16);
  Bind(0, append);
  // Two groups give the 128 entries expected below, so a group is 64 threads; the 256 elements
  // leave room to spare.
  device_->DispatchComputeProgram(program, 2, 1, 1);
  EXPECT_EQ(test::ReadWriteViewCounter(Device(), Context(), device_->StructuredBufferOf(append)->writeView), 128);
  std::vector<uint32_t> written = Read(append, 128);
  // Threads append in no fixed order, so the values are sorted before they are compared with 0 to
  // 127.
  std::sort(written.begin(), written.end());
  std::vector<uint32_t> expected(128);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(written, expected);
  device_->CopyStructuredBufferCounter(append, arguments, 0);
  EXPECT_EQ(Read(arguments, 4), (std::vector<uint32_t>{128, 1, 0, 0}));
  // Outside the destination, or from a buffer without a counter view: nothing.
  device_->CopyStructuredBufferCounter(append, arguments, 16);
  // Of the three copies here, offset 16 is just past the 16-byte buffer, offset 2 is not on a
  // four-byte boundary, and the last names a source made without a counter. The arguments must
  // still start with 128.
  device_->CopyStructuredBufferCounter(append, arguments, 2);
  device_->CopyStructuredBufferCounter(arguments, append, 0);
  EXPECT_EQ(Read(arguments, 4), (std::vector<uint32_t>{128, 1, 0, 0}));
  device_->DestroyComputeProgram(&program);
}

// The first three numbers go into CreateStructuredBuffer; the rest is what Direct3D must report.
// stride_ is compared only for structured buffers, and the view fields only where views is true.
struct BufferCase {
  const char* name;
  int32_t count, stride, flags;
  uint32_t byteWidth, bind, misc, stride_;
  bool views;
  uint32_t viewFormat, viewElements, viewFlags, shaderDimension;
};
class D3D11StructuredBuffers : public D3D11Compute, public ::testing::WithParamInterface<BufferCase> {};
TEST_P(D3D11StructuredBuffers, AreMadeAsTheirFlagsSay) {
  const BufferCase& c = GetParam();
  const StructuredBufferHandle handle = Buffer(c.count, c.stride, c.flags);
  const D3D11StructuredBuffer* entry = device_->StructuredBufferOf(handle);
  ASSERT_NE(entry, nullptr);
  const test::BufferFacts facts = test::DescribeBuffer(entry->buffer);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.byteWidth, c.byteWidth);
  EXPECT_EQ(facts.usage, kUsageDefault);
  EXPECT_EQ(facts.bindFlags, c.bind);
  EXPECT_EQ(facts.miscFlags, c.misc);
  if (c.misc == kMiscStructured) {
    EXPECT_EQ(facts.stride, c.stride_);
  }
  // Both views exist or neither does: a draw-argument buffer carries the same bind flags but is
  // given no views.
  EXPECT_EQ(entry->writeView != nullptr, c.views);
  EXPECT_EQ(entry->shaderView != nullptr, c.views);
  if (c.views) {
    const test::WriteViewFacts write = test::DescribeWriteView(entry->writeView);
    EXPECT_EQ(write.format, c.viewFormat);
    EXPECT_EQ(write.dimension, kWriteViewBuffer);
    EXPECT_EQ(write.firstElement, 0u);
    EXPECT_EQ(write.elements, c.viewElements);
    EXPECT_EQ(write.flags, c.viewFlags);
    const test::WriteViewFacts read = test::DescribeBufferShaderView(entry->shaderView);
    EXPECT_EQ(read.dimension, c.shaderDimension);
    EXPECT_EQ(read.elements, c.viewElements);
    EXPECT_FALSE(test::D3D11DebugNameOf(entry->writeView).empty());
  }
  EXPECT_FALSE(test::D3D11DebugNameOf(entry->buffer).empty());
  EXPECT_TRUE(gLines.empty());
}
constexpr uint32_t kBoth = kBindShaderResource | kBindUnorderedAccess;
// Byte widths are count times stride: Plain is 10 times 12, or 120. A raw view counts four-byte
// words instead of elements, so Raw, 8 times 8 or 64 bytes, shows 16. Structured views need the
// unknown format and raw views the typeless 32-bit one.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11StructuredBuffers,
    ::testing::Values(
        BufferCase{"Plain", 10, 12, 0, 120, kBoth, kMiscStructured, 12, true, kFormatUnknown, 10, 0, kShaderViewBuffer},
        BufferCase{"Append", 8, 4, 2, 32, kBoth, kMiscStructured, 4, true, kFormatUnknown, 8, 2, kShaderViewBuffer},
        BufferCase{"Counter", 8, 16, 4, 128, kBoth, kMiscStructured, 16, true, kFormatUnknown, 8, 4,
                   kShaderViewBuffer},
        BufferCase{"Raw", 8, 8, 1, 64, kBoth, kMiscAllowRaw, 0, true, kFormatR32Typeless, 16, 1, kShaderViewBufferEx},
        BufferCase{"DrawArguments", 4, 4, 0x100, 16, kBoth, kMiscDrawIndirect, 0, false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

// Sizes the buffer table refuses, with one report and no entry.
TEST_F(D3D11Compute, RefusesBufferSizesDirect3DCannotMake) {
  // In order: no elements, a negative count, no stride, a stride above Direct3D's 2048-byte limit,
  // a product of 2 to the 40th that does not fit 32 bits, and a raw buffer of 24 bytes whose
  // stride of 6 is not a multiple of four.
  const int32_t sizes[][3] = {{0, 4, 0}, {-1, 4, 0}, {4, 0, 0}, {4, 4096, 0}, {1 << 30, 1 << 10, 0}, {4, 6, 1}};
  for (const auto& size : sizes) {
    // Cleared each time round, so that the count of 1 belongs to this size alone.
    gLines.clear();
    const StructuredBufferHandle handle = Buffer(size[0], size[1], size[2]);
    EXPECT_EQ(device_->StructuredBufferOf(handle), nullptr) << size[0] << " x " << size[1];
    EXPECT_EQ(gLines.size(), 1u) << size[0] << " x " << size[1];
  }
}

// Data in and out stays inside the buffer's bytes; a null pointer, size 0
// or a handle without an entry does nothing.
TEST_F(D3D11Compute, DataSizesAreBoundedByTheBufferOnBothSides) {
  const StructuredBufferHandle buffer = Buffer(4, 4, 0);
  std::vector<uint32_t> big = Numbers(64, 1);
  // Offers 256 bytes to a 16-byte buffer; the first four numbers are all that may arrive.
  device_->SetStructuredBufferData(buffer, big.data(), 64 * 4);
  std::vector<uint32_t> out(64, 0xDEADBEEFu);
  // Asks for 256 bytes back. The words from index 4 on must keep their fill value, which shows
  // that the read writes no more than the buffer holds.
  device_->GetStructuredBufferData(buffer, out.data(), 64 * 4);
  for (int32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(out[static_cast<size_t>(i)], i < 4 ? big[static_cast<size_t>(i)] : 0xDEADBEEFu) << i;
  }
  const std::vector<uint32_t> before = Read(buffer, 4);
  const uint32_t other[4] = {9, 9, 9, 9};
  // The next four calls must change nothing: null data, size 0, a negative size, and a handle 1000
  // further on, which has no entry.
  device_->SetStructuredBufferData(buffer, nullptr, 16);
  device_->SetStructuredBufferData(buffer, other, 0);
  device_->SetStructuredBufferData(buffer, other, -16);
  device_->SetStructuredBufferData(buffer + 1000, other, 16);
  EXPECT_EQ(Read(buffer, 4), before);
  std::vector<uint32_t> untouched(4, 0xDEADBEEFu);
  device_->GetStructuredBufferData(buffer + 1000, untouched.data(), 16);
  device_->GetStructuredBufferData(buffer, untouched.data(), 0);
  device_->GetStructuredBufferData(buffer, nullptr, 16);
  EXPECT_EQ(untouched, std::vector<uint32_t>(4, 0xDEADBEEFu));
  // Releasing an unknown handle must leave the real entry in place.
  device_->ReleaseStructuredBuffer(buffer + 1000);
  EXPECT_NE(device_->StructuredBufferOf(buffer), nullptr);
  EXPECT_TRUE(gLines.empty());
}

// Each list's first slot past Direct3D's: one report, and nothing of the
// call bound (the good entry before it neither).
struct SlotCase {
  const char* name;
  int32_t list;  // 0 texture, 1 texture's sampler, 2 built-in sampler, 3 buffer, 4 random-write
  int32_t slot;
};
class D3D11ComputeSlots : public D3D11Compute, public ::testing::WithParamInterface<SlotCase> {};
TEST_P(D3D11ComputeSlots, OutsideTheStageAreRefusedBeforeDirect3D) {
  const SlotCase& c = GetParam();
  const StructuredBufferHandle good = Buffer(16, 4, 0);
  test::ClearComputeBindings(Context());
  const int32_t none[16] = {};
  int32_t textureIds[16] = {}, textureWords[16] = {}, samplerWords[16] = {}, bufferSlots[16] = {}, writeSlots[16] = {};
  // Both entries of each list name a valid buffer, and their slots stay valid unless the case
  // moves the second one, so the bad slot is the one reason to refuse the call.
  StructuredBufferHandle buffers[16] = {good, good}, writables[16] = {good, good};
  int32_t textures = 0, samplers = 0;
  // The good entries: buffer at t0 and random-write at u0.
  bufferSlots[0] = 0;
  writeSlots[0] = 0;
  bufferSlots[1] = 1;
  writeSlots[1] = 1;
  switch (c.list) {
    // A texture word holds the texture's slot in its low 16 bits and the sampler's slot in its
    // high 16, where 0xFFFF means no sampler.
    case 0: textures = 1; textureWords[0] = c.slot | static_cast<int32_t>(0xFFFF0000u); break;
    // Texture slot 2 is valid and its sampler slot is not: 2 | (16 << 16) is 0x100002.
    case 1: textures = 1; textureWords[0] = 2 | (c.slot << 16); break;
    // In a built-in sampler's word the low half is the slot and the high half picks the sampler:
    // 0x10010 asks for sampler 1 at slot 16.
    case 2: samplers = 1; samplerWords[0] = (1 << 16) | c.slot; break;
    case 3: bufferSlots[1] = c.slot; break;
    case 4: writeSlots[1] = c.slot; break;
  }
  device_->SetComputeResources(textures, textureIds, textureWords, samplers, samplerWords, 2, buffers, bufferSlots, 2,
                               writables, none, writeSlots);
  EXPECT_EQ(gLines.size(), 1u);
  // A valid entry named slot 0, so null here shows that the lists have to be checked in full
  // before the first binding is made.
  EXPECT_EQ(test::BoundComputeShaderView(Context(), 0), nullptr);
  EXPECT_EQ(test::BoundComputeWriteViewCount(Context()), 0);
}
// The compute stage has 128 view slots, 16 sampler slots and, at level 11_0, 8 write slots.
// Counted from 0, these numbers are the first ones outside, with -1 for the other end.
INSTANTIATE_TEST_SUITE_P(Cases, D3D11ComputeSlots,
                         ::testing::Values(SlotCase{"Texture128", 0, 128}, SlotCase{"TextureSampler16", 1, 16},
                                           SlotCase{"Sampler16", 2, 16}, SlotCase{"Buffer128", 3, 128},
                                           SlotCase{"BufferNegative", 3, -1}, SlotCase{"Write8", 4, 8}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

TEST_F(D3D11Compute, TheLastSlotsOfEachListAreTaken) {
  const StructuredBufferHandle buffer = Buffer(16, 4, 0);
  test::ClearComputeBindings(Context());
  const int32_t none[16] = {};
  StructuredBufferHandle buffers[16] = {buffer}, writables[16] = {buffer};
  // The highest slot of each list: view 127, write 7 and, in the low half of the sampler word,
  // sampler 15. The write count is 0 in the first call, so slot 7 is not used until the second.
  const int32_t bufferSlots[16] = {127}, writeSlots[16] = {7}, samplerWords[16] = {(3 << 16) | 15};
  device_->SetComputeResources(0, none, none, 1, samplerWords, 1, buffers, bufferSlots, 0, writables, none,
                               writeSlots);
  EXPECT_EQ(test::BoundComputeShaderView(Context(), 127), device_->StructuredBufferOf(buffer)->shaderView);
  EXPECT_NE(test::BoundComputeSampler(Context(), 15), nullptr);
  // Read and write at once is Direct3D's own conflict: the write goes alone.
  device_->SetComputeResources(0, none, none, 0, none, 0, buffers, bufferSlots, 1, writables, none, writeSlots);
  EXPECT_EQ(test::BoundComputeWriteView(Context(), 7), device_->StructuredBufferOf(buffer)->writeView);
  EXPECT_TRUE(gLines.empty());
}

TEST_F(D3D11Compute, ConstantSlotsAndRangesAreCheckedBeforeAnyMap) {
  MakeConstants();
  test::ClearComputeBindings(Context());
  uint32_t block[4] = {1, 2, 3, 4};
  // The bytes to copy, where they start in the block, the slot to bind at, and the size of the
  // whole block.
  struct Update {
    int32_t size, offset, slot, total;
  };
  // Why they fail, in order: slot 14 is past 13; 16 bytes from offset 4 end at 20, beyond 16; a
  // negative size; a negative offset; 32 bytes do not fit a block of 16.
  const Update refused[] = {{16, 0, 14, 16}, {16, 4, 0, 16}, {-4, 0, 0, 16}, {16, -4, 0, 16}, {32, 0, 0, 16}};
  for (const Update& update : refused) {
    gLines.clear();
    int32_t sizes[16] = {update.size}, offsets[16] = {update.offset}, slots[16] = {update.slot};
    device_->UpdateComputeConstantBuffers(1, constants_, 1, update.total, block, sizes, offsets, slots);
    EXPECT_EQ(gLines.size(), 1u) << update.size << " at " << update.offset << " slot " << update.slot;
    EXPECT_EQ(test::BoundComputeConstantBuffer(Context(), 0), nullptr);
  }
  // A buffer not marked dirty reads nothing of the block.
  gLines.clear();
  int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {0};
  // A null block of 0 bytes is accepted because dirty is 0, and the buffer must be bound all the
  // same.
  device_->UpdateComputeConstantBuffers(1, constants_, 0, 0, nullptr, sizes, offsets, slots);
  EXPECT_TRUE(gLines.empty());
  EXPECT_EQ(test::BoundComputeConstantBuffer(Context(), 0), constants_[0]);
  // A handle this device never made is skipped.
  ComputeConstantBufferHandle strangers[16] = {reinterpret_cast<ComputeConstantBufferHandle>(block)};
  test::ClearComputeBindings(Context());
  // The handle is really the address of a local array, so the device has to look it up among its
  // own before using it. The slot, cleared above, must stay empty.
  device_->UpdateComputeConstantBuffers(1, strangers, 1, 16, block, sizes, offsets, slots);
  EXPECT_EQ(test::BoundComputeConstantBuffer(Context(), 0), nullptr);
  device_->DestroyComputeConstantBuffers(1, constants_);
}

TEST_F(D3D11Compute, DispatchesBeyondTheGroupLimitAreRefused) {
  ComputeProgramHandle program = Program(test::DoublingKernel());
  ASSERT_NE(program, nullptr);
  MakeConstants();
  UpdateConstants(1, 1);
  const StructuredBufferHandle buffer = Buffer(64, 4, 0);
  const std::vector<uint32_t> input = Numbers(64, 2);
  device_->SetStructuredBufferData(buffer, input.data(), 64 * 4);
  // One past the limit on each axis in turn, then a zero and a negative count.
  const int32_t refused[][3] = {{65536, 1, 1}, {1, 65536, 1}, {1, 1, 65536}, {0, 1, 1}, {1, -1, 1}};
  for (const auto& groups : refused) {
    gLines.clear();
    Bind(0, buffer);
    // Clearing drops the write binding, so it is made once more on the next line: the dispatch
    // must be refused for its group count and not for want of a buffer.
    test::ClearComputeBindings(Context());
    Bind(0, buffer);
    device_->DispatchComputeProgram(program, groups[0], groups[1], groups[2]);
    EXPECT_EQ(gLines.size(), 1u) << groups[0] << " " << groups[1] << " " << groups[2];
    EXPECT_EQ(test::BoundComputeShader(Context()), nullptr);
  }
  // The buffer was bound for writing at every refused dispatch, so unchanged numbers show that no
  // kernel ran.
  EXPECT_EQ(Read(buffer, 64), input);
  // A null program and one this device never made do nothing.
  gLines.clear();
  device_->DispatchComputeProgram(nullptr, 1, 1, 1);
  // This handle is the address of gLines: the device must know its own programs and pass over
  // others without a log line.
  device_->DispatchComputeProgram(reinterpret_cast<ComputeProgramHandle>(&gLines), 1, 1, 1);
  EXPECT_EQ(test::BoundComputeShader(Context()), nullptr);
  EXPECT_TRUE(gLines.empty());
  device_->DestroyComputeProgram(&program);
  device_->DestroyComputeConstantBuffers(1, constants_);
}

// A random-write binding of the draws names a structured buffer's view.
TEST_F(D3D11Compute, ReleasingABufferEmptiesTheDrawsWriteSlotNamingIt) {
  const StructuredBufferHandle buffer = Buffer(16, 4, 0);
  device_->BindShaderWriteBuffer(1, buffer);
  // Gives the highest write slot in use; -1, as at the end of this test, means none.
  EXPECT_EQ(device_->HighestWriteSlot(), 1);
  EXPECT_TRUE(gLines.empty());
  device_->ReleaseStructuredBuffer(buffer);
  device_->ClearShaderWriteBindings();
  EXPECT_EQ(device_->HighestWriteSlot(), -1);
}

// A 10_1 device (level 4): no compute record, no program, buffers without views,
// random-write bindings of them bind nothing, indirect draws do nothing.
class D3D11ComputeLevel4 : public D3D11Compute {
 protected:
  void SetUp() override {
    // Static, because the seams hold only the pointer and stay set until TearDown, long after this
    // function has returned.
    static const uint32_t kOnly10_1[] = {d3d11::kFeatureLevel10_1};
    D3D11RuntimeSeams seams;
    seams.featureLevels = kOnly10_1;
    seams.featureLevelCount = 1;
    // Stands in for the base class's SetUp, which would make the device with the default seams.
    Start(seams);
  }
};
TEST_F(D3D11ComputeLevel4, HasNoComputeAndBuffersWithoutViews) {
  ASSERT_EQ(GetD3D11RuntimeState().capabilityLevel, 4);
  EXPECT_EQ(GetComputeCapabilities().hasComputePrograms, 0);
  EXPECT_EQ(Program(test::DoublingKernel()), nullptr);
  const StructuredBufferHandle buffer = Buffer(16, 4, 0);
  const D3D11StructuredBuffer* entry = device_->StructuredBufferOf(buffer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->writeView, nullptr);
  EXPECT_EQ(entry->shaderView, nullptr);
  // At this level the write flag is left out, and the argument buffer made next goes without the
  // draw-indirect flag too.
  EXPECT_EQ(test::DescribeBuffer(entry->buffer).bindFlags, kBindShaderResource);
  const StructuredBufferHandle arguments = Buffer(4, 4, 0x100);
  ASSERT_NE(device_->StructuredBufferOf(arguments), nullptr);
  EXPECT_EQ(test::DescribeBuffer(device_->StructuredBufferOf(arguments)->buffer).miscFlags, 0u);
  test::ClearComputeBindings(Context());
  Bind(0, buffer);
  // The buffer has no write view to bind, so the slot stays empty; the last check of the test
  // shows that this is not logged either.
  EXPECT_EQ(test::BoundComputeWriteViewCount(Context()), 0);
  const std::vector<uint32_t> input = Numbers(16, 4);
  // Data still goes in and out, as copying needs no views; 64 bytes are the 16 numbers.
  device_->SetStructuredBufferData(buffer, input.data(), 64);
  EXPECT_EQ(Read(buffer, 16), input);
  device_->DrawWithoutVertexDataIndirect(0, arguments, 0);
  EXPECT_TRUE(gLines.empty());
}

// Compute beside the draws (a swap chain and render surfaces). Draws whose
// vertex count a kernel wrote: the appending kernel's counter
// copied into a draw-argument buffer, drawn with a program pair that makes
// a triangle over the target from the vertex id alone.
constexpr const char* kVertexIdText =
    "float4 main(uint id : SV_VertexID) : SV_Position {\n"
    "  float x = -1.0 + 4.0 * (id % 2); float y = -1.0 + 4.0 * (id / 2);\n"
    "  return float4(x, y, 0.5, 1); }\n";
constexpr const char* kOrangeText =
    "float4 main(float4 position : SV_Position) : SV_Target { return float4(1, 0.5, 0, 1); }\n";
// The shader's green of 0.5 is 127.5 in bytes, which is expected as 128.
constexpr uint32_t kOrange = test::Rgba(255, 128, 0);
constexpr uint32_t kBlack = test::Rgba(0, 0, 0);

// Draws with programs that take no vertex data, so whether the target is covered depends on the
// vertex count in the argument buffer.
class D3D11ComputeWithTargets : public test::D3D11GeometryBed {
 protected:
  void SetUp() override {
    test::D3D11GeometryBed::SetUp();
    // Ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), one triangle over the whole target. Later
    // ids start at y = 3 (id 3 gives (3, 3)) and go up from there, out of view, so extra vertices
    // do not change the picture.
    D3D11Program* vertex = MakeProgram(kGpuProgramVertex, kVertexIdText, "vs_4_0");
    D3D11Program* pixel = MakeProgram(kGpuProgramFragment, kOrangeText, "ps_4_0");
    ASSERT_NE(vertex, nullptr);
    ASSERT_NE(pixel, nullptr);
    SetPrograms(vertex, pixel);
    // The triangle runs anticlockwise with y upward, which Direct3D's default state takes for a
    // back face and culls, so culling is switched off.
    const RasterStateDesc noCulling{0, 0.0f, 0.0f};
    device_->SetRasterState(device_->CreateRasterState(&noCulling));
  }
  // The compute record is reset only after the bed has taken its device down, so that the next
  // test starts from an empty one.
  void TearDown() override {
    test::D3D11GeometryBed::TearDown();
    GetComputeCapabilities() = ComputeCapabilities();
  }
};

TEST_F(D3D11ComputeWithTargets, DrawTheVertexCountAKernelWrote) {
  ComputeProgramHandle program = nullptr;
  const std::vector<uint8_t> code = test::AppendingKernel();
  device_->CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
  ASSERT_NE(program, nullptr);
  StructuredBufferHandle append = 0, arguments = 0;
  RenderDevice::NewStructuredBufferHandle(&append);
  RenderDevice::NewStructuredBufferHandle(&arguments);
  device_->CreateStructuredBuffer(append, 64, 4, 2);
  device_->CreateStructuredBuffer(arguments, 4, 4, 0x100);
  // The instance count of 1 has to be there from the start, because the counter copy writes the
  // first word only.
  const uint32_t nothing[4] = {0, 1, 0, 0};
  device_->SetStructuredBufferData(arguments, nothing, 16);
  // No vertices in the arguments yet: nothing is drawn.
  ClearFrame();
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 0);
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 32), kBlack);
  // The kernel appends 64 entries; their count becomes the vertex count.
  const int32_t none[16] = {};
  StructuredBufferHandle writables[16] = {append};
  const int32_t slots[16] = {0};
  device_->SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, slots);
  // One group of 64 threads fills the 64-element buffer exactly. As a vertex count, 64 makes 21
  // triangles, and the one vertex left over draws nothing.
  device_->DispatchComputeProgram(program, 1, 1, 1);
  device_->CopyStructuredBufferCounter(append, arguments, 0);
  ClearFrame();
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 0);
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 32), kOrange);
  EXPECT_EQ(Pixel(2, 2), kOrange);
  // An offset past the arguments, or a buffer that holds no arguments, draws nothing.
  ClearFrame();
  // Four words read from offset 4 would end at byte 20 of 16. In the calls after it, offset 2 is
  // off the four-byte boundary, append was made without the draw-argument flag, and the last
  // handle has no entry.
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 4);
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 2);
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, append, 0);
  device_->DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments + 1000, 0);
  device_->EndFrame();
  EXPECT_EQ(Pixel(48, 32), kBlack);
  EXPECT_TRUE(Lines().empty());
  device_->DestroyComputeProgram(&program);
}

// A random-write render texture written by the texture kernel: every texel
// equals what the plain loop computes (within one step of rounding).
TEST_F(D3D11ComputeWithTargets, TheTextureKernelWritesEveryTexelOfARandomWriteSurface) {
  ComputeProgramHandle program = nullptr;
  const std::vector<uint8_t> code = test::TextureKernel();
  device_->CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
  ASSERT_NE(program, nullptr);
  constexpr int32_t kSide = 16, kWritable = 81;
  TargetSurfaceHandle surface = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&surface, kWritable, kSide, kSide, 1, 0, 2, 16), nullptr);
  const D3D11TextureRecord* record = device_->TextureRecordOf(kWritable);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->writeView, nullptr);
  const int32_t none[16] = {};
  const StructuredBufferHandle noBuffers[16] = {};
  // Texture ids for writing travel in a list of their own: the high bit of the word says to use
  // that id and not the buffer handle, and its low bits give slot 0.
  const int32_t textures[16] = {kWritable};
  const int32_t words[16] = {kWritableTextureWord};
  device_->SetComputeResources(0, none, none, 0, none, 0, noBuffers, none, 1, noBuffers, textures, words);
  EXPECT_EQ(test::BoundComputeWriteView(GetD3D11RuntimeState().context, 0), record->writeView);
  // Both axes are divided by the side of a group, so the groups tile the surface without gaps as
  // long as kSide is a multiple of it.
  device_->DispatchComputeProgram(program, kSide / static_cast<int32_t>(test::kTextureKernelSide),
                                  kSide / static_cast<int32_t>(test::kTextureKernelSide), 1);
  const test::TexturePixels pixels =
      test::ReadTexture2D(GetD3D11RuntimeState().device, GetD3D11RuntimeState().context, record->texture);
  ASSERT_TRUE(pixels.read);
  // Counts wrong channels out of 16 times 16 times 4, or 1024, so a broken kernel gives one
  // failure and not hundreds.
  int32_t wrong = 0;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint32_t got = pixels.pixels[y * kSide + x], want = test::TextureKernelTexel(x, y);
      for (int32_t shift = 0; shift < 32; shift += 8) {
        // Compared byte by byte and as signed numbers, since an unsigned difference would wrap:
        // 127 against 128 passes, 126 against 128 counts as wrong.
        const int32_t a = static_cast<int32_t>((got >> shift) & 255), b = static_cast<int32_t>((want >> shift) & 255);
        wrong += a - b > 1 || b - a > 1 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << std::hex << pixels.pixels[kSide + 1] << " for " << test::TextureKernelTexel(1, 1);
  device_->DestroyComputeProgram(&program);
  device_->DestroyTargetSurface(&surface);
}

// A render texture bound as the target and then as a compute input: the
// targets become the back buffer before its view is bound for reading.
TEST_F(D3D11ComputeWithTargets, ATextureDrawnIntoNowBecomesAComputeInputOnlyAfterTheBackBufferIsBound) {
  constexpr int32_t kTarget = 82;
  TargetSurfaceHandle colour = nullptr, depth = nullptr;
  ASSERT_NE(device_->CreateColorTargetSurface(&colour, kTarget, 8, 8, 1, 0, 2, 0), nullptr);
  ASSERT_NE(device_->CreateDepthTargetSurface(&depth, 0, 8, 8, 2, 0), nullptr);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  TargetSurfaceHandle bound = nullptr;
  // Confirms that the surface is the target in use; otherwise the change checked below would prove
  // nothing.
  ASSERT_EQ(device_->GetBoundColorTargetSurface(&bound, 0), colour);
  const int32_t none[16] = {};
  const StructuredBufferHandle noBuffers[16] = {};
  const int32_t textures[16] = {kTarget};
  // Slot 3 in the low half and no sampler in the high half, so sampler slot 3 must be found empty.
  const int32_t words[16] = {static_cast<int32_t>(0xFFFF0000u) | 3};
  device_->SetComputeResources(1, textures, words, 0, none, 0, noBuffers, none, 0, noBuffers, none, none);
  // Direct3D 11 binds null for a shader view whose texture is still a render target, so the
  // targets have to move first. A null surface here stands for the back buffer, which the next
  // check confirms by its view.
  EXPECT_EQ(device_->GetBoundColorTargetSurface(&bound, 0), nullptr);
  EXPECT_EQ(device_->BoundColourView(), device_->BackBufferColour().targetViews[0]);
  EXPECT_EQ(test::BoundComputeShaderView(GetD3D11RuntimeState().context, 3), device_->TextureRecordOf(kTarget)->view);
  EXPECT_EQ(test::BoundComputeSampler(GetD3D11RuntimeState().context, 3), nullptr);
  device_->DestroyTargetSurface(&colour);
  device_->DestroyTargetSurface(&depth);
  EXPECT_TRUE(Lines().empty());
}

// The doubling and appending kernels through the command queue, without a
// thread and on its render thread, leave what they leave on the device
// itself.
struct RouteCase {
  const char* name;
  int32_t queueFlags;  // -1 the device itself
};
// Makes the device bare or behind the command queue and keeps it as a plain RenderDevice, so that
// the test below makes the same calls on every route.
class D3D11ComputeRoutes : public ::testing::TestWithParam<RouteCase> {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    RegisterD3D11RenderDevice();
    if (GetParam().queueFlags < 0) {
      front_ = CreateD3D11RenderDevice(false);
    } else {
      RegisterQueuedRenderDevice();
      front_ = CreateQueuedRenderDevice(kRendererD3D11, GetParam().queueFlags);
      SetQueuedRenderDeviceCreator(nullptr);
      // Without this check a bare device could pass under the queue's name.
      ASSERT_NE(dynamic_cast<QueuedRenderDevice*>(front_), nullptr);
    }
    ASSERT_NE(front_, nullptr);
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  void TearDown() override {
    SetLogLineHook(nullptr);
    if (front_ != nullptr) front_->Destroy(true);
    SetRenderThreadingMode(0);
    GetGraphicsCapabilities().Construct();
    GetComputeCapabilities() = ComputeCapabilities();
  }
  RenderDevice* front_ = nullptr;
};

TEST_P(D3D11ComputeRoutes, KernelsLeaveWhatTheyLeaveOnTheDevice) {
  ComputeProgramHandle doubling = nullptr, appending = nullptr;
  const std::vector<uint8_t> doublingCode = test::DoublingKernel(), appendingCode = test::AppendingKernel();
  front_->CreateComputeProgram(&doubling, doublingCode.data(), static_cast<int32_t>(doublingCode.size()));
  front_->CreateComputeProgram(&appending, appendingCode.data(), static_cast<int32_t>(appendingCode.size()));
  ASSERT_NE(doubling, nullptr);
  ASSERT_NE(appending, nullptr);
  ComputeConstantBufferHandle constants[16] = {};
  const int32_t constantSizes[1] = {16};
  front_->CreateComputeConstantBuffers(1, constantSizes, constants);
  StructuredBufferHandle numbers = 0, append = 0, arguments = 0;
  RenderDevice::NewStructuredBufferHandle(&numbers);
  RenderDevice::NewStructuredBufferHandle(&append);
  RenderDevice::NewStructuredBufferHandle(&arguments);
  front_->CreateStructuredBuffer(numbers, kElements, 4, 0);
  front_->CreateStructuredBuffer(append, kElements, 4, 2);
  front_->CreateStructuredBuffer(arguments, 4, 4, 0x100);
  const std::vector<uint32_t> input = Numbers(kElements, 9);
  front_->SetStructuredBufferData(numbers, input.data(), kElements * 4);
  const uint32_t start[4] = {0, 1, 0, 0};
  front_->SetStructuredBufferData(arguments, start, 16);
  uint32_t block[4] = {5, 0, 0, 0};
  int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {0};
  front_->UpdateComputeConstantBuffers(1, constants, 1, 16, block, sizes, offsets, slots);
  const int32_t none[16] = {};
  StructuredBufferHandle writables[16] = {numbers};
  const int32_t writeSlots[16] = {0};
  front_->SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, writeSlots);
  front_->DispatchComputeProgram(doubling, kElements / static_cast<int32_t>(test::kKernelGroupSize), 1, 1);
  // Changes the list that the earlier call was given while that call may still be waiting in the
  // queue, so the doubled numbers also show that the queue took its own copy.
  writables[0] = append;
  front_->SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, writeSlots);
  // Three groups of 64 threads append 192 indices, within the 256 that the buffer holds.
  front_->DispatchComputeProgram(appending, 3, 1, 1);
  front_->CopyStructuredBufferCounter(append, arguments, 0);

  std::vector<uint32_t> doubled(kElements, 0), counted(4, 0), appended(192, 0);
  // The results are compared as soon as the reads return, so on the queued routes a read has to
  // wait for the work queued before it and fill the caller's memory before it comes back.
  front_->GetStructuredBufferData(numbers, doubled.data(), kElements * 4);
  front_->GetStructuredBufferData(arguments, counted.data(), 16);
  front_->GetStructuredBufferData(append, appended.data(), 192 * 4);
  std::vector<uint32_t> expected = input;
  for (uint32_t& value : expected) value = test::DoublingKernelResult(value, 5);
  EXPECT_EQ(doubled, expected);
  EXPECT_EQ(counted, (std::vector<uint32_t>{192, 1, 0, 0}));
  std::sort(appended.begin(), appended.end());
  std::vector<uint32_t> indices(192);
  std::iota(indices.begin(), indices.end(), 0u);
  EXPECT_EQ(appended, indices);
  front_->ReleaseStructuredBuffer(numbers);
  front_->ReleaseStructuredBuffer(append);
  front_->ReleaseStructuredBuffer(arguments);
  front_->DestroyComputeConstantBuffers(1, constants);
  front_->DestroyComputeProgram(&doubling);
  front_->DestroyComputeProgram(&appending);
  // Lets the queued releases finish, so that anything they log is in gLines before it is checked.
  front_->FlushAndWait();
  EXPECT_TRUE(gLines.empty()) << gLines.front();
}
INSTANTIATE_TEST_SUITE_P(Routes, D3D11ComputeRoutes,
                         ::testing::Values(RouteCase{"Direct", -1}, RouteCase{"BehindTheQueue", 0},
                                           RouteCase{"OnTheRenderThread", kCreateRenderThread}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::gfx_test::d3d11_compute_tests
