// The Direct3D 11 device's program objects on Wine's runtime, from program
// texts holding what Wine's HLSL compiler (D3DCompile) wrote at run time:
// one object per stage with its shader, the input signature registered
// once per distinct signature, hostile texts leaving a failed object, and
// the fog variants' rules (made once, reused, a failed patch never tried
// again and reported as fog off on the next use, no vertex patch beside a
// domain program).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/HlslPrograms.h"
#include "render/device/GraphicsCapabilities.h"

namespace orrery::gfx_test::d3d11_programs_tests {
namespace {

// Each test turns HLSL into a program text, hands it to the factory and inspects the object that
// comes back. Log lines are part of the evidence: the fixture hooks the logger, the hook appends
// to this shared list, and tests read it to see whether a creation was silent or named its
// trouble. The list is emptied when a test starts, so lines don't carry over. Every program made
// is deleted in the test body, before the fixture destroys the device and then shuts the runtime
// down.
std::vector<std::string> gLines;
// Formats into a fixed buffer, so a line longer than 511 characters is cut there; searches in the
// list can only find what comes before the cut.
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

// The buffer sits in register b11, the slot that makes the fog patch fail. The result is
// multiplied by tint because the HLSL compiler drops a constant buffer that nothing reads, and the
// declaration would then be missing from the bytecode.
constexpr const char* kPixelWithFogBufferText =
    "cbuffer Own : register(b11) { float4 tint; };\n"
    "float4 main(float4 colour : COLOR0) : SV_Target { return colour * tint; }\n";

// The program text of an HLSL program compiled for the profile, under the
// tag.
std::string Text(const char* hlsl, const char* profile, const char* tag) {
  // The profile decides what is compiled and the tag only what the text claims, so a caller can
  // pair them differently, as with vs_4_0 bytecode under the tag vs_dx11.
  std::vector<uint8_t> container;
  std::string message;
  EXPECT_TRUE(test::CompileHlsl(hlsl, profile, container, &message)) << message;
  return d3d11::EncodeProgramText(tag, container.data(), container.size());
}

class D3D11Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    device_ = static_cast<D3D11RenderDevice*>(CreateD3D11RenderDevice(false));
    ASSERT_NE(device_, nullptr);
    // Emptied and hooked only after the device exists, so lines logged while creating it are not
    // counted against a program.
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  void TearDown() override {
    SetLogLineHook(nullptr);
    // TearDown also runs when the assertion in SetUp failed, so the device may be null here.
    if (device_ != nullptr) device_->Destroy(true);
    device_ = nullptr;
    ShutdownD3D11Runtime();
    GetGraphicsCapabilities().Construct();
  }
  // The caller owns the result and must delete it.
  static D3D11Program* Make(int32_t stage, const std::string& text) {
    return static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(text, kLabelString)));
  }
  D3D11RenderDevice* device_ = nullptr;
};

struct StageCase {
  const char* name;
  int32_t stage;
  const char* profile;
  const char* tag;
  const char* hlsl;
  // The BytecodeKind expected: 4 for the 4_0 and dx11 tags, 5 for the 5_0 tags.
  int32_t kind;
};
class D3D11ProgramStages : public D3D11Programs, public ::testing::WithParamInterface<StageCase> {};
TEST_P(D3D11ProgramStages, MakeTheStagesShaderFromTheText) {
  const StageCase& c = GetParam();
  D3D11Program* program = Make(c.stage, Text(c.hlsl, c.profile, c.tag));
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->failed, 0);
  EXPECT_EQ(program->Stage(), c.stage);
  EXPECT_EQ(program->BytecodeKind(), c.kind);
  EXPECT_NE(program->Shader(0), nullptr);
  // Compares two truth values: a signature must be present for the vertex stage and absent for the
  // pixel stage.
  EXPECT_EQ(program->InputSignature() != nullptr, c.stage == kGpuProgramVertex);
  // The message is evaluated only when the check fails, so gLines[0] is not touched while the list
  // is empty.
  EXPECT_TRUE(gLines.empty()) << gLines[0];
  delete program;
}
INSTANTIATE_TEST_SUITE_P(
    WineCompiled, D3D11ProgramStages,
    ::testing::Values(StageCase{"Vertex4", kGpuProgramVertex, "vs_4_0", "vs_4_0", test::kHlslVertexText, 4},
                      StageCase{"VertexDx11", kGpuProgramVertex, "vs_4_0", "vs_dx11", test::kHlslVertexText, 4},
                      StageCase{"Vertex5", kGpuProgramVertex, "vs_5_0", "vs_5_0", test::kHlslVertexText, 5},
                      StageCase{"Pixel4", kGpuProgramFragment, "ps_4_0", "ps_4_0", test::kHlslPixelText, 4},
                      StageCase{"PixelDx11", kGpuProgramFragment, "ps_4_0", "ps_dx11", test::kHlslPixelText, 4},
                      StageCase{"Pixel5", kGpuProgramFragment, "ps_5_0", "ps_5_0", test::kHlslPixelLongText, 5}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return info.param.name; });

TEST_F(D3D11Programs, EqualInputSignaturesAreStoredOnce) {
  // The count is taken first because only its growth matters. Three programs may add at most two
  // entries, since the first two share one; the bound also holds if a signature was already
  // registered.
  const size_t before = D3D11InputSignatureCount();
  D3D11Program* a = Make(kGpuProgramVertex, Text(test::kHlslVertexText, "vs_4_0", "vs_4_0"));
  D3D11Program* b = Make(kGpuProgramVertex, Text(test::kHlslVertexText, "vs_5_0", "vs_5_0"));
  D3D11Program* other = Make(kGpuProgramVertex, Text(test::kHlslVertexShortText, "vs_4_0", "vs_4_0"));
  ASSERT_NE(a->InputSignature(), nullptr);
  EXPECT_EQ(a->InputSignature(), b->InputSignature());
  EXPECT_NE(a->InputSignature(), other->InputSignature());
  EXPECT_LE(D3D11InputSignatureCount(), before + 2);
  delete a;
  delete b;
  delete other;
}

struct HostileText {
  const char* name;
  // A function instead of a string, so the compiling happens inside the running test and not while
  // the cases are being registered.
  std::string (*text)();
};
class D3D11ProgramHostile : public D3D11Programs, public ::testing::WithParamInterface<HostileText> {};
TEST_P(D3D11ProgramHostile, LeavesAFailedObjectWithoutAShader) {
  const std::string text = GetParam().text();
  gLines.clear();
  D3D11Program* program = Make(kGpuProgramVertex, text);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->failed, 1);
  EXPECT_EQ(program->Shader(0), nullptr);
  EXPECT_EQ(program->InputSignature(), nullptr);
  bool fogOff = false;
  EXPECT_EQ(program->ShaderForFogMode(1, false, &fogOff), nullptr);
  // Fatal on an empty list, because back() on an empty vector is undefined.
  ASSERT_FALSE(gLines.empty());
  EXPECT_NE(gLines.back().find("could not make a program"), std::string::npos) << gLines.back();
  delete program;
}
INSTANTIATE_TEST_SUITE_P(
    Content, D3D11ProgramHostile,
    ::testing::Values(
        HostileText{"LetterOutsideTheRange", [] { return std::string("vs_4_0abcq"); }},
        HostileText{"OddLetters",
                    [] {
                      std::string t = Text(test::kHlslVertexText, "vs_4_0", "vs_4_0");
                      t.pop_back();
                      return t;
                    }},
        HostileText{"TagOnly", [] { return std::string("vs_4_0"); }},
        HostileText{"ChecksumBroken",
                    [] {
                      std::string t = Text(test::kHlslVertexText, "vs_4_0", "vs_4_0");
                      // The tag vs_4_0 takes 6 characters and each byte two letters, so index 16
                      // is the first letter of byte 5, inside the checksum that follows the
                      // container's four-byte magic. Choosing b when the letter is a, and a
                      // otherwise, guarantees a change.
                      t[6 + 2 * 5] = t[6 + 2 * 5] == 'a' ? 'b' : 'a';
                      return t;
                    }},
        HostileText{"PixelBytesForAVertexStage",
                    [] { return Text(test::kHlslPixelText, "ps_4_0", "vs_4_0"); }}),
    [](const ::testing::TestParamInfo<HostileText>& info) { return info.param.name; });

TEST_F(D3D11Programs, AFogVariantIsMadeOnceAndReused) {
  D3D11Program* vertex = Make(kGpuProgramVertex, Text(test::kHlslVertexText, "vs_4_0", "vs_4_0"));
  D3D11Program* pixel = Make(kGpuProgramFragment, Text(test::kHlslPixelText, "ps_4_0", "ps_4_0"));
  bool fogOff = false;
  // Mode 0 hands back the plain shader without a patch attempt, which is why the vertex program's
  // count below is 1 after three calls.
  EXPECT_EQ(vertex->ShaderForFogMode(0, false, &fogOff), vertex->Shader(0));
  for (int32_t mode = 1; mode <= 3; ++mode) {
    void* made = pixel->ShaderForFogMode(mode, false, &fogOff);
    EXPECT_NE(made, nullptr);
    EXPECT_NE(made, pixel->Shader(0)) << mode;
    EXPECT_EQ(pixel->ShaderForFogMode(mode, false, &fogOff), made);
  }
  // Six calls over modes 1 to 3 leave three attempts, one for each mode.
  EXPECT_EQ(pixel->PatchAttempts(), 3);
  void* vertexFog = vertex->ShaderForFogMode(2, false, &fogOff);
  EXPECT_NE(vertexFog, vertex->Shader(0));
  EXPECT_EQ(vertex->ShaderForFogMode(2, false, &fogOff), vertexFog);
  EXPECT_EQ(vertex->PatchAttempts(), 1);
  EXPECT_FALSE(fogOff);
  delete vertex;
  delete pixel;
}

TEST_F(D3D11Programs, APixelProgramDeclaringBuffer11GetsNoVariantAndTheNextUseTurnsFogOff) {
  D3D11Program* pixel = Make(kGpuProgramFragment, Text(kPixelWithFogBufferText, "ps_4_0", "ps_4_0"));
  // The unpatched program must be good, so that the failure seen below belongs to the variant
  // alone.
  ASSERT_EQ(pixel->failed, 0);
  bool fogOff = false;
  EXPECT_EQ(pixel->ShaderForFogMode(1, false, &fogOff), pixel->Shader(0));
  EXPECT_FALSE(fogOff);
  EXPECT_TRUE(pixel->VariantFailed(1));
  bool named = false;
  for (const std::string& line : gLines) named |= line.find("fog constant buffer") != std::string::npos;
  EXPECT_TRUE(named);
  // The first request fell back to the plain shader with fogOff still false; this second one
  // returns the same shader but sets the flag, and the attempt count stays at 1.
  EXPECT_EQ(pixel->ShaderForFogMode(1, false, &fogOff), pixel->Shader(0));
  EXPECT_TRUE(fogOff);
  EXPECT_EQ(pixel->PatchAttempts(), 1);
  delete pixel;
}

TEST_F(D3D11Programs, AVertexProgramBesideADomainProgramIsNeverPatched) {
  D3D11Program* vertex = Make(kGpuProgramVertex, Text(test::kHlslVertexText, "vs_5_0", "vs_5_0"));
  bool fogOff = false;
  // The second argument says that a domain program is present. Skipping the patch is not recorded
  // as a failure, so VariantFailed stays false and fogOff is left alone.
  EXPECT_EQ(vertex->ShaderForFogMode(1, true, &fogOff), vertex->Shader(0));
  EXPECT_EQ(vertex->ShaderForFogMode(3, true, &fogOff), vertex->Shader(0));
  EXPECT_EQ(vertex->PatchAttempts(), 0);
  EXPECT_FALSE(vertex->VariantFailed(1));
  EXPECT_FALSE(fogOff);
  delete vertex;
}

TEST_F(D3D11Programs, TheFactorySlotIsInstalledWithTheDevicesCreator) {
  RegisterD3D11RenderDevice();
  EXPECT_EQ(GetGpuProgramFactories().d3d11, &CreateD3D11Program);
  // A linked stage gives null, unlike an unusable text for a vertex stage, which still gives an
  // object with failed set.
  EXPECT_EQ(CreateD3D11Program(kGpuProgramLinked, LabeledString(std::string("vs_4_0ab"), kLabelString)), nullptr);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_programs_tests
