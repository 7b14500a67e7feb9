// The shader warm-up through a recording device: which passes and variant
// sets it draws, with which keyword mask, from what geometry, what it puts
// back and what it logs.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"
#include "render/device/VertexChannelLayout.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/assets/ShaderWarmUp.h"
#include "shader/runtime/ProgramVariant.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery::shader_warm_up_test {
namespace {

using namespace shader_test;

// Draws record the keyword mask in force; the chunk is recorded as asked.
class MaskRecordingBuffer final : public DynamicVertexBufferBase {
 public:
  bool GetChunk(uint32_t channelMask, int32_t vertexCount, int32_t indexCount, int32_t primitiveKind,
                void** outVertices, uint16_t** outIndices) override {
    ++chunks;
    askedMask = channelMask;
    askedVertices = vertexCount;
    askedIndices = indexCount;
    askedKind = primitiveKind;
    channelMask_ = channelMask;
    stride_ = VertexDefaultStride(channelMask);
    if (refuse) return false;
    bytes.assign(static_cast<size_t>(stride_) * static_cast<size_t>(vertexCount), 0xAB);
    *outVertices = bytes.data();
    if (outIndices != nullptr) *outIndices = nullptr;
    return true;
  }
  void ReleaseChunk(int32_t verticesWritten, int32_t indicesWritten) override {
    vertexCount_ = verticesWritten;
    indexCount_ = indicesWritten;
  }
  void DrawChunk(const VertexBatchLayout&) override { masks.push_back(GetGlobalKeywordMask()); }
  void RecreateAfterContextLoss() override {}

  bool refuse = false;
  int chunks = 0;
  uint32_t askedMask = 0;
  int32_t askedVertices = -1, askedIndices = -1, askedKind = -1;
  std::vector<uint8_t> bytes;
  std::vector<ShaderKeywordMask> masks;
};

class WarmUpDevice final : public testing::RecordingRenderDevice {
 public:
  DynamicVertexBufferBase* GetDynamicVertexBuffer() override { return &buffer; }
  MaskRecordingBuffer buffer;
};

std::vector<std::string> gLines;
void KeepLine(int, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, arguments);
  gLines.push_back(text);
}

constexpr const char* kSetsText = R"(shader "Test/WarmSets" {
  alternative {
    pass { pass_name "larger_second";
      program vtx { variant { text `a`; } variant { text `b`; keywords WARM_VA; } }
      program frg { variant { text `c`; } variant { text `d`; keywords WARM_FB; }
                    variant { text `e`; keywords WARM_FB WARM_FC; } }
    }
    pass { pass_name "tie";
      program vtx { variant { text `a`; keywords WARM_TV1; } variant { text `b`; keywords WARM_TV2; } }
      program frg { variant { text `c`; keywords WARM_TF1; } variant { text `d`; keywords WARM_TF2; } }
    }
    pass { pass_name "larger_first";
      program vtx { variant { text `a`; keywords WARM_LV1; } variant { text `b`; keywords WARM_LV2; } }
    }
    pass { pass_name "fixed"; color (1, 1, 1, 1); }
    pass { pass_name "another_kind"; program frg { variant { text `k`; keywords WARM_K; } } }
  }
})";

ShaderKeywordMask Bits(std::initializer_list<const char*> names) {
  ShaderKeywordMask mask = 0;
  for (const char* name : names) mask |= KeywordBit(ShaderKeywordIndex(name));
  return mask;
}

class ShaderWarmUp : public ::testing::Test {
 protected:
  ShaderWarmUp() {
    StartShaderWorld();
    registry = ProduceObjectOfClass<ShaderNameRegistry>();
    SetManagerByIndex(kManagerSlotShaderNames, registry);
    SetRenderDevice(&device);
    // What the shaders loaded before this test draw (the default shader, made
    // on first use, lives for the whole process); their draws are not kept.
    baseline = WarmupAllShaders();
    device.buffer.masks.clear();
    gLines.clear();
  }
  ~ShaderWarmUp() override {
    SetLogLineHook(nullptr);
    SetGlobalKeywordMask(0);
    for (ShaderAsset* shader : shaders) DestroyObjectAndFree(shader);
    SetManagerByIndex(kManagerSlotShaderNames, nullptr);
    DestroyObjectAndFree(registry);
    SetRenderDevice(&Device());
  }
  ShaderAsset* Compile(const char* text) {
    testing::ReportCapture quiet;  // the null device knows no program texts
    ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetName("asset");
    shader->SetTextAndCompile(text);
    registry->SetEntry(shader->GetInstanceId(), shader->GetShaderNameText());
    shaders.push_back(shader);
    return shader;
  }
  WarmUpDevice device;
  ShaderNameRegistry* registry = nullptr;
  std::vector<ShaderAsset*> shaders;
  ShaderWarmUpCounts baseline;
};

// The last pass of the sets shader made a pass of another kind (the null
// device runs no screen copy).
ShaderAsset* WithAnotherKind(ShaderAsset* shader) {
  shader->GetCompiled()->subShaders[0]->passes[4]->kind = kPassScreenCopy;
  return shader;
}

TEST_F(ShaderWarmUp, DrawsTheLargerSetOfEachNormalPassOnceWithEachVariantsMask) {
  ShaderAsset* shader = Compile(kSetsText);
  ASSERT_TRUE(shader->IsSupported());
  WithAnotherKind(shader);
  const ShaderKeywordMask before = Bits({"WARM_VA"});
  SetGlobalKeywordMask(before);
  const ShaderWarmUpCounts counts = WarmupAllShaders();
  EXPECT_EQ(counts.shaders, baseline.shaders + 1);
  // 3 of the larger second set, 2 of the tie's second set, 2 of the only
  // set, 1 for the pass without programs, 0 for the pass of another kind.
  EXPECT_EQ(counts.variants, baseline.variants + 8);
  // Objects made at run time take ever lower ids and the warm-up walks the
  // ids in ascending order: this test's shader, the newest, draws before the
  // ones made earlier in the process.
  ASSERT_EQ(device.buffer.masks.size(), static_cast<size_t>(counts.variants));
  device.buffer.masks.resize(8);
  const std::vector<ShaderKeywordMask> expected = {
      0, Bits({"WARM_FB"}), Bits({"WARM_FB", "WARM_FC"}), Bits({"WARM_TF1"}), Bits({"WARM_TF2"}),
      Bits({"WARM_LV1"}), Bits({"WARM_LV2"}),
      // The pass without programs draws with the mask the last variant left.
      Bits({"WARM_LV2"})};
  EXPECT_EQ(device.buffer.masks, expected);
  EXPECT_EQ(GetGlobalKeywordMask(), before) << "the mask is put back";
}

TEST_F(ShaderWarmUp, DrawsAZeroTriangleOfThreeSixtyByteVertices) {
  WarmupAllShaders();
  EXPECT_EQ(device.buffer.askedMask, 63u);
  EXPECT_EQ(device.buffer.askedVertices, 3);
  EXPECT_EQ(device.buffer.askedIndices, 0);
  EXPECT_EQ(device.buffer.askedKind, 1);
  ASSERT_EQ(device.buffer.bytes.size(), 180u);
  for (uint8_t b : device.buffer.bytes) ASSERT_EQ(b, 0);
  EXPECT_EQ(device.buffer.GetVertexCount(), 3);
  EXPECT_EQ(device.buffer.GetIndexCount(), 0);
}

TEST_F(ShaderWarmUp, APassOrSetSeenBeforeInTheRunIsNotDrawnAgainButASecondRunDrawsEverything) {
  ShaderAsset* sets = Compile(kSetsText);
  ASSERT_TRUE(sets->IsSupported());
  WithAnotherKind(sets);
  // A shader that reuses a pass of the first, and one whose two passes share
  // one program set.
  Compile(R"(shader "Test/WarmReuse" { alternative { reuse_pass "Test/WarmSets/TIE"; } })");
  ShaderAsset* shared = Compile(R"(shader "Test/WarmShared" { alternative {
    pass { program frg { variant { text `x`; keywords WARM_S1; } variant { text `y`; keywords WARM_S2; } } }
    pass { program frg { variant { text `z`; } } }
  } })");
  ASSERT_TRUE(shared->IsSupported());
  SubShader* sub = shared->GetCompiled()->subShaders[0];
  ProgramVariantSet* first = sub->passes[0]->stages[kFragmentProgramStage];
  first->AddRef();
  sub->passes[1]->stages[kFragmentProgramStage]->Release();
  sub->passes[1]->stages[kFragmentProgramStage] = first;

  const ShaderWarmUpCounts once = WarmupAllShaders();
  EXPECT_EQ(once.shaders, baseline.shaders + 3);
  EXPECT_EQ(once.variants, baseline.variants + 8 + 0 + 2);
  const ShaderWarmUpCounts twice = WarmupAllShaders();
  EXPECT_EQ(twice.variants, once.variants);
  // Each run draws every variant it counts, the earlier shaders' included.
  EXPECT_EQ(device.buffer.masks.size(), 2 * static_cast<size_t>(once.variants));
}

TEST_F(ShaderWarmUp, PutsTheDevicesMatricesBackAndLogsOneLineWithTheCounts) {
  WithAnotherKind(Compile(kSetsText));
  float world[16], view[16], projection[16];
  for (int i = 0; i < 16; ++i) {
    world[i] = static_cast<float>(i);
    view[i] = static_cast<float>(2 * i + 1);
    projection[i] = static_cast<float>(3 * i + 2);
  }
  device.SetWorldMatrix(world);
  device.SetViewMatrix(view);
  device.SetProjectionMatrix(projection);
  SetLogLineHook(&KeepLine);
  const ShaderWarmUpCounts counts = WarmupAllShaders();
  SetLogLineHook(nullptr);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(device.world[i], world[i]);
    EXPECT_EQ(device.view[i], view[i]);
    EXPECT_EQ(device.projection[i], projection[i]);
  }
  size_t lines = 0;
  for (const std::string& line : gLines) {
    if (line.find("Shaders warmed up") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find(std::to_string(counts.shaders) + " shaders"), std::string::npos) << line;
    EXPECT_NE(line.find(std::to_string(counts.variants) + " variants"), std::string::npos) << line;
    EXPECT_NE(line.find(" s"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(ShaderWarmUp, ABufferThatRefusesTheTriangleMakesItDrawAndLogNothing) {
  WithAnotherKind(Compile(kSetsText));
  device.buffer.refuse = true;
  SetLogLineHook(&KeepLine);
  const ShaderWarmUpCounts counts = WarmupAllShaders();
  SetLogLineHook(nullptr);
  EXPECT_EQ(counts.shaders, 0);
  EXPECT_EQ(counts.variants, 0);
  EXPECT_TRUE(device.buffer.masks.empty());
  EXPECT_TRUE(gLines.empty());
}

}  // namespace
}  // namespace orrery::shader_warm_up_test
