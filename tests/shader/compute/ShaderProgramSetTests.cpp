// Compute program sets against a device that records the compute calls:
// the stored form in every way it is read and through the content tool,
// the device objects a loaded set makes (and refuses to make for lists the
// tables cannot hold), constant values and the dirty bits that decide what
// a dispatch uploads, texture and buffer bindings, and dispatches on a
// device without compute.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentJson.h"
#include "content/ContentToolStartup.h"
#include "content/ProgramSetTestFiles.h"
#include "content/StoredObjectTestFiles.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/compute/ShaderProgramSet.h"

namespace orrery::shader_program_set_tests {
namespace {

using test::HexOf;
using test::ProgramSetPtr;

// Records every compute call with what it carried.
class ComputeRecordingDevice final : public testing::RecordingRenderDevice {
 public:
  // One constant buffer update. The data is copied at the time of the call, so values written to
  // the set afterwards don't change what a test compares.
  struct Upload {
    uint32_t dirtyMask;
    // The bytes of each buffer the kernel binds (index, bind index, bytes).
    std::vector<std::pair<int32_t, int32_t>> bound;
    // The set's buffers lie back to back in one block: with kFields, Common is at 0, Blur at 32
    // and Tail at 48, 64 bytes in all.
    std::vector<uint8_t> data;
  };
  // The lists run in parallel: entry i of writableBuffers, writableTextures and writableBinds
  // describes the same writable, as entry i of textureIds and textureBinds describes the same
  // texture.
  struct Resources {
    std::vector<int32_t> textureIds, textureBinds, samplers, bufferBinds, writableBinds, writableTextures;
    std::vector<StructuredBufferHandle> buffers, writableBuffers;
  };

  // The handle is the count of texts received so far, starting at 1, so a made program is never
  // null and a dispatch can be traced to its kernel: with kFields, blur is 1 and sum is 2. A text
  // that fails takes a number too.
  ComputeProgramHandle CreateComputeProgram(ComputeProgramHandle* out, const void* code, int32_t size) override {
    programTexts.emplace_back(static_cast<const char*>(code), static_cast<size_t>(size));
    // A text of "fail" makes no program, as a text that does not compile.
    ComputeProgramHandle made =
        programTexts.back() == "fail" ? nullptr : reinterpret_cast<ComputeProgramHandle>(programTexts.size());
    if (made != nullptr) ++livePrograms;
    *out = made;
    return made;
  }
  // A null handle is not counted, which keeps livePrograms balanced when a kernel's program was
  // never made.
  void DestroyComputeProgram(ComputeProgramHandle* program) override {
    if (*program != nullptr) --livePrograms;
    *program = nullptr;
  }
  // Handles start at 100 again on every call, so they differ within one set but repeat between
  // sets. Tests compare sizes and the live count, not these values.
  void CreateComputeConstantBuffers(int32_t count, const int32_t sizes[], ComputeConstantBufferHandle out[]) override {
    for (int32_t i = 0; i < count; ++i) {
      bufferSizes.push_back(sizes[i]);
      out[i] = reinterpret_cast<ComputeConstantBufferHandle>(static_cast<uintptr_t>(100 + i));
    }
    liveBuffers += count;
  }
  void DestroyComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle buffers[]) override {
    liveBuffers -= count;
    for (int32_t i = 0; i < count; ++i) buffers[i] = nullptr;
  }
  // Buffers come in the set's order, with a negative bind index for those the kernel does not use.
  // Only the others go into bound, so blur in kFields gives {0, 0} and {1, 1}, and Tail, buffer 2,
  // is left out.
  void UpdateComputeConstantBuffers(int32_t count, ComputeConstantBufferHandle[16], uint32_t dirtyMask,
                                    int32_t totalSize, const void* data, const int32_t[16], const int32_t[16],
                                    const int32_t bindIndices[16]) override {
    Upload upload{dirtyMask, {}, {}};
    for (int32_t i = 0; i < count; ++i) {
      if (bindIndices[i] >= 0) upload.bound.emplace_back(i, bindIndices[i]);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    upload.data.assign(bytes, bytes + totalSize);
    uploads.push_back(upload);
  }
  // The arrays have room for 16 entries but only the first count of each carry anything, so no
  // more than that is copied. The three writable arrays share one count.
  void SetComputeResources(int32_t textureCount, const int32_t textureIds[16], const int32_t textureBinds[16],
                           int32_t samplerCount, const int32_t samplerWords[16], int32_t bufferCount,
                           const StructuredBufferHandle buffers[16], const int32_t bufferBinds[16],
                           int32_t writableCount, const StructuredBufferHandle writableBuffers[16],
                           const int32_t writableTextureIds[16], const int32_t writableBinds[16]) override {
    Resources r;
    r.textureIds.assign(textureIds, textureIds + textureCount);
    r.textureBinds.assign(textureBinds, textureBinds + textureCount);
    r.samplers.assign(samplerWords, samplerWords + samplerCount);
    r.buffers.assign(buffers, buffers + bufferCount);
    r.bufferBinds.assign(bufferBinds, bufferBinds + bufferCount);
    r.writableBuffers.assign(writableBuffers, writableBuffers + writableCount);
    r.writableTextures.assign(writableTextureIds, writableTextureIds + writableCount);
    r.writableBinds.assign(writableBinds, writableBinds + writableCount);
    resources.push_back(r);
  }
  // The program handle is turned back into its number and put first: blur dispatched over 4 by 2
  // by 1 groups is recorded as {1, 4, 2, 1}.
  void DispatchComputeProgram(ComputeProgramHandle program, int32_t x, int32_t y, int32_t z) override {
    dispatches.push_back({static_cast<int32_t>(reinterpret_cast<uintptr_t>(program)), x, y, z});
  }

  std::vector<std::string> programTexts;
  std::vector<int32_t> bufferSizes;
  std::vector<Upload> uploads;
  std::vector<Resources> resources;
  std::vector<std::vector<int32_t>> dispatches;
  // Raised on creation and lowered on destruction, so zero after the sets are gone means that
  // everything made was released.
  int32_t livePrograms = 0;
  int32_t liveBuffers = 0;
};

// Puts the recording device and its compute capability in place of the process-wide ones for one
// test, and owns the sets the test loads. Both globals outlive the test, so TearDown has to
// restore them.
class ProgramSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    previous_ = GetRenderDevice();
    // A copy, because GetComputeCapabilities hands out the live object, which the lines below and
    // some tests write to.
    savedCompute_ = GetComputeCapabilities();
    SetRenderDevice(&device);
    // Set before anything is loaded, so that a test starts with compute available whatever the
    // previous device reported. A test of the unsupported case turns it off itself.
    GetComputeCapabilities().hasComputePrograms = 1;
  }
  void TearDown() override {
    // The sets go while the recording device is still the current one, so that the programs and
    // buffers it made are given back to it and not to the restored device.
    sets_.clear();
    SetRenderDevice(previous_);
    GetComputeCapabilities() = savedCompute_;
  }
  // The set stays owned by sets_. The reference survives later loads, since a growing vector moves
  // the pointers and not the sets they point to, but it ends with sets_.clear().
  ShaderProgramSet& Load(const std::string& fields) {
    sets_.push_back(test::LoadProgramSet(fields));
    EXPECT_NE(sets_.back(), nullptr);
    return *sets_.back();
  }

  ComputeRecordingDevice device;
  RenderDevice* previous_ = nullptr;
  ComputeCapabilities savedCompute_;
  std::vector<ProgramSetPtr> sets_;
};

// Gives the number behind a name, for comparison with the index field of names read from a stored
// set.
int32_t Id(const char* name) { return MakePropertyNameId(name); }

// Two kernels and three constant buffers: "blur" binds Common at 0 and
// Blur at 1, a texture, a sampler, a buffer and two writables (one of them
// also the name of the texture); "sum" binds only Common at 2 and Tail at
// 5. "shared" is a parameter of Common (4 bytes at 12, fits) and of Tail
// (at 12 in 16 bytes: 8 bytes do not fit).
const char* const kFields = R"({"name": "Filters", "kernels": [
  {"name": "blur", "program": "626c7572",
   "constantBuffers": [{"name": "Common", "bindIndex": 0}, {"name": "Blur", "bindIndex": 1}],
   "textures": [{"name": "Picture", "bindIndex": 3}],
   "samplers": [{"value": 7, "bindIndex": 3}],
   "buffers": [{"name": "Weights", "bindIndex": 4}],
   "writables": [{"name": "Output", "bindIndex": 1}, {"name": "Picture", "bindIndex": 2}]},
  {"name": "sum", "program": "73756d",
   "constantBuffers": [{"name": "Common", "bindIndex": 2}, {"name": "Tail", "bindIndex": 5}, {"name": "Nowhere", "bindIndex": 6}]}],
 "constantBuffers": [
  {"name": "Common", "size": 32, "parameters": [
     {"name": "width", "kind": 1, "offset": 0, "rows": 1, "columns": 1, "count": 0},
     {"name": "tint", "kind": 2, "offset": 16, "rows": 1, "columns": 4},
     {"name": "shared", "offset": 12}]},
  {"name": "Blur", "size": 16, "parameters": [{"name": "radius", "offset": 4}]},
  {"name": "Tail", "size": 16, "parameters": [{"name": "shared", "offset": 12}, {"name": "tint", "offset": 0}]}]})";

// The hexadecimal program fields decode to the words blur and sum, which lets the recorded texts
// show both the decoding and the kernel order.
TEST_F(ProgramSetTest, ALoadedSetMakesAProgramPerKernelAndItsConstantBuffers) {
  ShaderProgramSet& set = Load(kFields);
  EXPECT_STREQ(set.GetName(), "Filters");
  ASSERT_EQ(set.GetKernelCount(), 2);
  EXPECT_EQ(device.programTexts, (std::vector<std::string>{"blur", "sum"}));
  EXPECT_EQ(device.bufferSizes, (std::vector<int32_t>{32, 16, 16}));
  // 32 + 16 + 16 bytes: the buffers are packed in list order with nothing between them.
  EXPECT_EQ(set.GetConstantDataSize(), 64);
  EXPECT_EQ(set.FindKernel(PropertyNameId("sum")), 1);
  // Kernel names are matched with their case, and a name that is not found gives -1.
  EXPECT_EQ(set.FindKernel(PropertyNameId("Sum")), -1);
  const ComputeKernelBindings* blur = set.GetBindings(0);
  // The table is indexed by the buffer's position in the set, not in the kernel's own list. That
  // is why sum, whose second entry is Tail, has its 5 at index 2 and -1 at index 1 for Blur, which
  // it does not bind.
  EXPECT_EQ(blur->constantBufferBind[0], 0);
  EXPECT_EQ(blur->constantBufferBind[1], 1);
  EXPECT_EQ(blur->constantBufferBind[2], -1);
  // A sampler is one word with the value in the high half and the bind index in the low half: 7
  // and 3 give 458755.
  EXPECT_EQ(blur->sampler[0], (7 << 16) | 3);
  const ComputeKernelBindings* sum = set.GetBindings(1);
  EXPECT_EQ(sum->constantBufferBind[0], 2);
  EXPECT_EQ(sum->constantBufferBind[1], -1);
  EXPECT_EQ(sum->constantBufferBind[2], 5) << "Nowhere names no buffer of the set";
  // Cleared here and not left to TearDown, so that the live counts can be checked afterwards.
  sets_.clear();
  EXPECT_EQ(device.livePrograms, 0) << "destroying the set releases its device objects";
  EXPECT_EQ(device.liveBuffers, 0);
}

// Traces the dirty mask, one bit per buffer of the set. Blur binds buffers 0 and 1, so its
// dispatch turns 0b101 into 0b100; sum binds 0 and 2, so its dispatch turns 0b100 into 0.
TEST_F(ProgramSetTest, AKernelThatDoesNotUseABufferLeavesItsDirtyBitAndOneThatUsesItUploadsAndClearsIt) {
  ShaderProgramSet& set = Load(kFields);
  const float tint[4] = {0.5f, 0.25f, 1.0f, 2.0f};
  // One write by name reaches every buffer with a parameter of that name, here Common at 16 and
  // Tail at 0, and marks each of them dirty.
  set.SetConstantValue(PropertyNameId("tint"), 16, tint);
  EXPECT_EQ(set.GetDirtyMask(), 0b101u) << "Common and Tail hold a tint";
  set.Dispatch(0, 4, 2, 1);
  ASSERT_EQ(device.uploads.size(), 1u);
  // The device gets the full mask, including the bit of Tail, which blur does not bind. Only the
  // bits of bound buffers are cleared afterwards, so Tail's change waits for a kernel that uses
  // it.
  EXPECT_EQ(device.uploads[0].dirtyMask, 0b101u);
  EXPECT_EQ(device.uploads[0].bound, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}}));
  float uploaded[4];
  // A value is found at its buffer's start plus the parameter's offset: 0 + 16 for Common and 48 +
  // 0 for Tail.
  std::memcpy(uploaded, device.uploads[0].data.data() + 16, 16);
  EXPECT_EQ(uploaded[3], 2.0f) << "Common starts at 0, its tint at 16";
  std::memcpy(uploaded, device.uploads[0].data.data() + 48, 16);
  EXPECT_EQ(uploaded[1], 0.25f) << "Tail starts at 48, its tint at 0";
  EXPECT_EQ(set.GetDirtyMask(), 0b100u) << "blur does not use Tail";
  set.Dispatch(1, 1, 1, 1);
  EXPECT_EQ(device.uploads[1].dirtyMask, 0b100u);
  EXPECT_EQ(set.GetDirtyMask(), 0u);
  // The update call is still made when nothing is dirty; it just carries a mask of zero.
  set.Dispatch(1, 1, 1, 1);
  EXPECT_EQ(device.uploads[2].dirtyMask, 0u) << "nothing changed since";
  EXPECT_EQ(device.dispatches, (std::vector<std::vector<int32_t>>{{1, 4, 2, 1}, {2, 1, 1, 1}, {2, 1, 1, 1}}));
}

// Buffers are written in set order and each write is checked against the end of its own buffer.
// For Common 12 + 8 is 20, within 32; for Tail 20 is past 16, so the write stops there and what
// Common received stays.
TEST_F(ProgramSetTest, AValueThatDoesNotFitStopsTheWriteWithEarlierBuffersWritten) {
  ShaderProgramSet& set = Load(kFields);
  const uint32_t two[2] = {0x11111111u, 0x22222222u};
  // Common's "shared" at 12 of 32 takes 8 bytes; Tail's at 12 of 16 does not.
  set.SetConstantValue(PropertyNameId("shared"), 8, two);
  EXPECT_EQ(set.GetDirtyMask(), 0b001u);
  uint32_t common[2];
  std::memcpy(common, set.GetConstantData() + 12, 8);
  // The second word lands at 16, where Common's tint begins. The end of the buffer is the bound,
  // not the start of the next parameter.
  EXPECT_EQ(common[1], 0x22222222u);
  uint32_t tail = 0;
  std::memcpy(&tail, set.GetConstantData() + 48 + 12, 4);
  EXPECT_EQ(tail, 0u);
  // A count that reaches past 32 bits from the offset writes nothing.
  ShaderProgramSet& other = Load(kFields);
  // The parameter is at 4, and 4 + 2147483647 does not fit in a signed 32-bit sum: wrapped, it
  // would be negative and seem to fit. The count has to be refused before any copy, since the
  // source holds only 8 bytes.
  other.SetConstantValue(PropertyNameId("radius"), INT32_MAX, two);
  other.SetConstantValue(PropertyNameId("radius"), -4, two);
  EXPECT_EQ(other.GetDirtyMask(), 0u);
  // An unknown name writes nothing either.
  other.SetConstantValue(PropertyNameId("absent"), 4, two);
  EXPECT_EQ(other.GetDirtyMask(), 0u);
}

// Picture is both a texture and the second writable of blur, so a single SetKernelTexture fills
// two slots. Output is a writable only and Weights a read-only buffer, which shows that
// SetKernelBuffer searches both lists.
TEST_F(ProgramSetTest, ATextureNamedLikeAWritableBindsBothAndABufferTakesTheWritableBack) {
  ShaderProgramSet& set = Load(kFields);
  set.SetKernelTexture(0, PropertyNameId("Picture"), 41);
  set.SetKernelBuffer(0, PropertyNameId("Weights"), 9);
  set.SetKernelBuffer(0, PropertyNameId("Output"), 12);
  set.Dispatch(0, 1, 1, 1);
  ASSERT_EQ(device.resources.size(), 1u);
  const ComputeRecordingDevice::Resources& first = device.resources[0];
  EXPECT_EQ(first.textureIds, (std::vector<int32_t>{41}));
  EXPECT_EQ(first.textureBinds, (std::vector<int32_t>{3}));
  EXPECT_EQ(first.samplers, (std::vector<int32_t>{(7 << 16) | 3}));
  EXPECT_EQ(first.buffers, (std::vector<StructuredBufferHandle>{9}));
  EXPECT_EQ(first.bufferBinds, (std::vector<int32_t>{4}));
  // A writable that holds a texture is marked by kWritableTextureBit in its bind index. The bit
  // tells which of the two parallel lists below has the value; the other has 0 there.
  EXPECT_EQ(first.writableBinds, (std::vector<int32_t>{1, 2 | kWritableTextureBit}));
  EXPECT_EQ(first.writableTextures, (std::vector<int32_t>{0, 41}));
  EXPECT_EQ(first.writableBuffers, (std::vector<StructuredBufferHandle>{12, 0}));
  // Picture is in no read-only buffer list, so the buffer goes to the writable alone. The texture
  // slot of the same name keeps 41, as the last line of the test checks.
  set.SetKernelBuffer(0, PropertyNameId("Picture"), 13);
  set.Dispatch(0, 1, 1, 1);
  EXPECT_EQ(device.resources[1].writableBinds, (std::vector<int32_t>{1, 2})) << "a buffer clears the texture bit";
  EXPECT_EQ(device.resources[1].writableBuffers, (std::vector<StructuredBufferHandle>{12, 13}));
  // A kernel index equal to the count changes and dispatches nothing.
  set.SetKernelTexture(2, PropertyNameId("Picture"), 99);
  set.SetKernelBuffer(2, PropertyNameId("Weights"), 99);
  // Kernels are numbered 0 and 1, so 2 is the first index out of range. The dispatch count stays
  // at the two made above.
  set.Dispatch(2, 1, 1, 1);
  EXPECT_EQ(device.dispatches.size(), 2u);
  EXPECT_EQ(set.GetBindings(0)->textureHandle[0], 41);
}

// Support is looked at on every dispatch, ahead of the kernel index: kernel 5 does not exist, yet
// it gets the same report as kernels 0 and 1.
TEST_F(ProgramSetTest, WithoutComputeSupportEveryDispatchIsRefusedWithOneReport) {
  ShaderProgramSet& set = Load(kFields);
  // Turned off after loading, so the set already has its programs and buffers and only the check
  // in Dispatch can stop it.
  GetComputeCapabilities().hasComputePrograms = 0;
  testing::ReportCapture reports;
  set.Dispatch(0, 1, 1, 1);
  set.Dispatch(1, 1, 1, 1);
  set.Dispatch(5, 1, 1, 1);
  EXPECT_EQ(reports.CountContaining(compute_names::kNoComputeSupport), 3u);
  // Equal to the count above, so nothing else was reported, not even for the missing kernel.
  EXPECT_EQ(reports.Count(), 3u);
  EXPECT_TRUE(device.dispatches.empty());
  EXPECT_TRUE(device.uploads.empty());
}

TEST_F(ProgramSetTest, ASetWithoutKernelsFindsNoneAndAKernelWithoutAProgramReportsOnEachDispatch) {
  ShaderProgramSet& empty = Load(R"({"name": "Empty"})");
  EXPECT_EQ(empty.FindKernel(PropertyNameId("blur")), -1);
  empty.Dispatch(0, 1, 1, 1);
  // The recording device answers the text "fail" with a null program. The kernel itself stays in
  // the set, which is how a dispatch can still name it in its report.
  ShaderProgramSet& failing = Load(R"({"name": "Failing", "kernels": [{"name": "bad", "program": ")" +
                                   HexOf("fail") + R"("}]})");
  // Starts after both loads, so only what the two dispatches report is counted.
  testing::ReportCapture reports;
  failing.Dispatch(0, 1, 1, 1);
  failing.Dispatch(0, 1, 1, 1);
  EXPECT_EQ(reports.CountContaining("kernel 'bad' has no device program"), 2u);
  EXPECT_TRUE(device.dispatches.empty());
}

// ---- Sets the tables cannot hold ----

std::string Bindings(int32_t count, int32_t bindIndex) {
  std::string list = "[";
  for (int32_t i = 0; i < count; ++i) {
    // The names differ (n0, n1 and so on) while the bind index is the same for all, so the length
    // of a list and the range of an index can be tested apart. Bindings(1, -1) gives one entry, n0
    // at -1.
    list += std::string(i == 0 ? "" : ", ") + R"({"name": "n)" + std::to_string(i) + R"(", "bindIndex": )" +
            std::to_string(bindIndex) + "}";
  }
  return list + "]";
}

// Sampler entries have a value in place of a name, so they need a list of their own.
std::string Samplers(int32_t count) {
  std::string list = "[";
  for (int32_t i = 0; i < count; ++i) list += std::string(i == 0 ? "" : ", ") + R"({"value": 1, "bindIndex": 0})";
  return list + "]";
}

// Gives each buffer the same size and a single parameter p at the given offset, so one helper
// covers too many buffers, a bad size and a bad offset. ConstantBuffers(1, 16, -4) is one 16-byte
// buffer with p four bytes before its start.
std::string ConstantBuffers(int32_t count, int32_t size, int32_t offset) {
  std::string list = "[";
  for (int32_t i = 0; i < count; ++i) {
    list += std::string(i == 0 ? "" : ", ") + R"({"name": "b)" + std::to_string(i) + R"(", "size": )" +
            std::to_string(size) + R"(, "parameters": [{"name": "p", "offset": )" + std::to_string(offset) + "}]}";
  }
  return list + "]";
}

// A set description that must be turned down. The text in reported has to appear in the one report
// that loading makes, which ties the refusal to the intended reason.
struct HostileCase {
  const char* name;
  std::string fields;
  const char* reported;
};

// Adds a parameter to the existing fixture. WithParamInterface is used because ProgramSetTest
// already derives from ::testing::Test, which TestWithParam would bring in a second time.
class HostileProgramSets : public ProgramSetTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileProgramSets, MakeNoDeviceObjectsAndReportOnceNamingTheSet) {
  // Opened before Load, because the report is made while the set is loading.
  testing::ReportCapture reports;
  ShaderProgramSet& set = Load(GetParam().fields);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.CountContaining("Compute program set 'Hostile'"), 1u);
  // The first report's text is added to a failure message only if there is one, so an empty list
  // is not indexed.
  EXPECT_EQ(reports.CountContaining(GetParam().reported), 1u) << (reports.Count() ? reports.Reports()[0].text : "");
  // The set still exists and keeps its name, but it has no kernels, even if only a constant buffer
  // was wrong. Index 0 is then out of range, so the dispatch below does nothing.
  EXPECT_EQ(set.GetKernelCount(), 0);
  EXPECT_TRUE(device.programTexts.empty());
  EXPECT_TRUE(device.bufferSizes.empty());
  set.Dispatch(0, 1, 1, 1);
  EXPECT_TRUE(device.dispatches.empty());
}

// Wraps entries as the named list of a single kernel k. The set's name must stay Hostile, as the
// test looks for it in the report.
std::string Kernel(const std::string& list, const std::string& entries) {
  return R"({"name": "Hostile", "kernels": [{"name": "k", ")" + list + R"(": )" + entries + "}]}";
}

// Seventeen is one more than the 16 entries of the device call's arrays. 0x7FFFFFF0 is 2147483632,
// positive but far too large, and offset 16 in a 16-byte buffer is the first position past its
// end. The two bindings at 128 are both out of range and still give a single report.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileProgramSets,
    ::testing::Values(
        HostileCase{"SeventeenConstantBuffers",
                    R"({"name": "Hostile", "constantBuffers": )" + ConstantBuffers(17, 16, 0) + "}",
                    "17 constant buffers"},
        HostileCase{"SeventeenConstantBufferBindings", Kernel("constantBuffers", Bindings(17, 0)),
                    "lists 17 constant buffers"},
        HostileCase{"SeventeenTextures", Kernel("textures", Bindings(17, 0)), "lists 17 textures"},
        HostileCase{"SeventeenSamplers", Kernel("samplers", Samplers(17)), "lists 17 samplers"},
        HostileCase{"SeventeenBuffers", Kernel("buffers", Bindings(17, 0)), "lists 17 buffers"},
        HostileCase{"SeventeenWritables", Kernel("writables", Bindings(17, 0)), "lists 17 writable resources"},
        HostileCase{"NegativeSize", R"({"name": "Hostile", "constantBuffers": )" + ConstantBuffers(1, -16, 0) + "}",
                    "size of -16 bytes"},
        HostileCase{"HugeSize",
                    R"({"name": "Hostile", "constantBuffers": )" + ConstantBuffers(1, 0x7FFFFFF0, 0) + "}",
                    "size of 2147483632 bytes"},
        HostileCase{"NegativeOffset", R"({"name": "Hostile", "constantBuffers": )" + ConstantBuffers(1, 16, -4) + "}",
                    "offset -4"},
        HostileCase{"OffsetAtTheEnd", R"({"name": "Hostile", "constantBuffers": )" + ConstantBuffers(1, 16, 16) + "}",
                    "offset 16"},
        HostileCase{"NegativeBindIndex", Kernel("buffers", Bindings(1, -1)), "buffers at -1"},
        HostileCase{"BindIndexPastTheLimit", Kernel("textures", Bindings(2, 128)), "textures at 128"},
        HostileCase{"NegativeSamplerSlot", Kernel("samplers", R"([{"value": 0, "bindIndex": -3}])"),
                    "samplers at -3"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A count larger than the bytes left: read as none, never allocated.
TEST_F(ProgramSetTest, AKernelCountLargerThanTheBytesLeftReadsNoKernels) {
  ProgramSetPtr made(static_cast<ShaderProgramSet*>(ProduceObject(ProduceObjectRequest{ShaderProgramSet::kClassId, 0,
                                                                                       kLabelStoredObjects})));
  ASSERT_NE(made, nullptr);
  made->SetName("S");
  // One kernel makes the stored count 1, a known value to search for and overwrite.
  made->EditKernels().resize(1);
  // Native form keeps the counts in the machine's byte order, which the plain memcpy of the new
  // count below relies on.
  std::vector<uint8_t> file = test::WriteStoredObjectFile(*made, test::StoredKind::kNative, "unused", 0);
  // The object's bytes: the name (count 1, "S", padding), then the kernel
  // count.
  const uint8_t pattern[] = {1, 0, 0, 0, 'S', 0, 0, 0, 1, 0, 0, 0};
  // Searching for the twelve bytes avoids depending on where the file puts the object.
  auto at = std::search(file.begin(), file.end(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, file.end());
  const uint32_t huge = 0x7FFFFFFF;
  // Four bytes of name length, then S and three bytes of padding, put the kernel count 8 bytes
  // into the match.
  std::memcpy(&*(at + 8), &huge, 4);
  testing::ReportCapture reports;
  ProgramSetPtr read = test::ReadProgramSet(file);
  // Refusing the whole file is accepted as well; if a set does come back, it must have no kernels.
  if (read != nullptr) {
    EXPECT_TRUE(read->GetKernels().empty());
  }
}

// ---- The stored form ----

class StoredProgramSets : public ProgramSetTest, public ::testing::WithParamInterface<test::StoredKind> {};

// Goes from description to file to object, writes that object again in the form under test and
// reads it back, so the checks see what survived the second round.
TEST_P(StoredProgramSets, ReadBackNamesListsProgramsAndParameters) {
  ProgramSetPtr source = test::ReadProgramSet(test::BuildProgramSetFile(kFields));
  ASSERT_NE(source, nullptr);
  const std::vector<uint8_t> file = test::WriteStoredObjectFile(*source, GetParam(), "notAField", 0);
  ProgramSetPtr read = test::ReadProgramSet(file);
  ASSERT_NE(read, nullptr);
  EXPECT_STREQ(read->GetName(), "Filters");
  ASSERT_EQ(read->GetKernels().size(), 2u);
  const ComputeKernel& blur = read->GetKernels()[0];
  EXPECT_EQ(blur.name.index, Id("blur"));
  ASSERT_EQ(blur.constantBuffers.size(), 2u);
  EXPECT_EQ(blur.constantBuffers[1].name.index, Id("Blur"));
  EXPECT_EQ(blur.constantBuffers[1].bindIndex, 1);
  EXPECT_EQ(blur.samplers[0].firstValue, 7);
  EXPECT_EQ(blur.writables[1].name.index, Id("Picture"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blur.program.Data()), blur.program.Size()), "blur");
  // The program's size is its exact byte count, with no terminator: 3 for sum.
  EXPECT_EQ(read->GetKernels()[1].program.Size(), 3u);
  ASSERT_EQ(read->GetConstantBuffers().size(), 3u);
  const ComputeParam& width = read->GetConstantBuffers()[0].params[0];
  EXPECT_EQ(width.name.index, Id("width"));
  EXPECT_EQ(std::vector<int32_t>({width.kind, width.offset, width.rows, width.columns, width.count}),
            std::vector<int32_t>({1, 0, 1, 1, 0}));
  EXPECT_EQ(read->GetConstantBuffers()[0].params[1].columns, 4);
  EXPECT_EQ(read->GetConstantBuffers()[2].size, 16);
  // Comparing all the object's bytes covers the fields not checked one by one above, such as the
  // bind indices of sum.
  EXPECT_EQ(test::StoredObjectBytes(*read), test::StoredObjectBytes(*source));
}

// Runs the round trip once for each stored kind and puts the kind's name in the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, StoredProgramSets, ::testing::ValuesIn(test::kAllStoredKinds),
                         [](const ::testing::TestParamInfo<test::StoredKind>& info) {
                           return std::string(test::StoredKindName(info.param));
                         });

// The overrides shape the first build and are passed again when the dump is rebuilt; with
// different ones the two files could not be expected to match.
struct BuildCase {
  const char* name;
  ContentBuildOverrides overrides;
};

class ProgramSetContent : public ProgramSetTest, public ::testing::WithParamInterface<BuildCase> {};

// The dump names every id and builds the same bytes again.
TEST_P(ProgramSetContent, ADumpBuildsTheSameFileAgain) {
  const std::vector<uint8_t> file = test::BuildProgramSetFile(kFields, GetParam().overrides);
  std::string dump;
  LabeledString error;
  ASSERT_TRUE(DumpObjectStoreBytes(file.data(), file.size(), "set.assets", dump, error)) << error.CStr();
  const ContentJson parsed = ContentJson::parse(dump);
  const ContentJson& fields = parsed["objects"][0]["fields"];
  // Names appear in the dump as text and not as numeric ids, and a program appears as the same
  // hexadecimal string it was described with. That is what lets the dump serve as input for the
  // next build.
  EXPECT_EQ(fields["kernels"][0]["writables"][1]["name"], "Picture");
  EXPECT_EQ(fields["kernels"][1]["program"], "73756d");
  EXPECT_EQ(fields["constantBuffers"][2]["parameters"][0]["name"], "shared");
  std::vector<uint8_t> again;
  ASSERT_TRUE(BuildObjectStoreBytesFromText(dump, GetParam().overrides, again, error)) << error.CStr();
  // Byte equality means the dump lost nothing that the file holds, in any of the four forms.
  EXPECT_EQ(again, file);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProgramSetContent,
                         ::testing::Values(BuildCase{"LittleEndian", {}},
                                           BuildCase{"BigEndian", {0, 1, -1, true, true}},
                                           BuildCase{"WithoutLayouts", {0, -1, 0, true, true}},
                                           BuildCase{"Format6", {6, -1, -1, true, true}}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

TEST_F(ProgramSetTest, TheContentToolTakesAKernelsProgramFromATextFile) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("orrery-program-set-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "kernels");
  const std::string text = "#version 430\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the build reads it.
  std::ofstream(folder / "kernels" / "empty.comp") << text;
  const ContentJson description = ContentJson::parse(R"({"objects": [{"localId": 1, "class": "ShaderProgramSet",
      "fields": {"name": "FromFile", "kernels": [{"name": "empty", "programFile": "kernels/empty.comp"}]}}]})");
  std::vector<uint8_t> bytes;
  LabeledString error;
  // The programFile path is relative, and the folder passed here is what it is resolved against.
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(description, {}, folder.string(), bytes, error)) << error.CStr();
  ProgramSetPtr set = test::ReadProgramSet(bytes);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetKernels().size(), 1u);
  const ComputeKernel& kernel = set->GetKernels()[0];
  // The file's bytes are taken as they are, line ends included, with nothing added at the end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kernel.program.Data()), kernel.program.Size()), text);
  // Both forms at once are refused, naming the kernel.
  ContentJson both = description;
  // "00" is valid hexadecimal for one byte, so the refusal can only come from giving program and
  // programFile together.
  both["objects"][0]["fields"]["kernels"][0]["program"] = "00";
  EXPECT_FALSE(BuildObjectStoreBytesWithPictures(both, {}, folder.string(), bytes, error));
  EXPECT_NE(std::string(error.CStr()).find("kernels[0]"), std::string::npos) << error.CStr();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orrery::shader_program_set_tests
