// The programmed scene (the render scene's cube drawn by a program pass of
// its shader definition) through the Winelib player on each Direct3D
// device, directly and behind the queue with its render thread: the
// shader's Direct3D 9 variant (shader assembly) and its Direct3D 11 variant
// (bytecode Wine's HLSL compiler makes while the test builds the data
// folder) draw what its OpenGL variant draws on the desktop device, with
// and without the level's fog. Skipped where the build has no Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "ProgrammedScene.h"
#include "WinelibPlayerFixture.h"
#include "app/platform/HelperProcess.h"

namespace orrery::app_test::winelib_programmed_scene_tests {
namespace {

using test::Picture;

#if defined(ORRERY_TEST_HLSL_PROGRAM_TEXT_TOOL)
constexpr const char* kHlslTool = ORRERY_TEST_HLSL_PROGRAM_TEXT_TOOL;
#else
constexpr const char* kHlslTool = "";
#endif

// Direct3D 9: the transposed model-view-projection at vertex registers
// c0-c3, the coordinates passed on, and the tint at pixel register c0
// shaded as the OpenGL variant shades it: tint x (0.5 + 0.5 u v). In
// shader model 2 Direct3D fogs the program; in model 3 the device's own
// fog variants of both programs do.
constexpr const char* kDirect3D9Model2Vertex = R"(        variant "direct3d9" {
          text `vs_2_0
dcl_position v0
dcl_texcoord0 v1
m4x4 oPos, v0, c0
mov oT0, v1
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
          matrix orr_MatrixMVP : 0;
        }
)";
constexpr const char* kDirect3D9Model2Pixel = R"(        variant "direct3d9" {
          text `ps_2_0
def c1, 0.5, 0.5, 0, 1
dcl t0.xy
mul r0.x, t0.x, t0.y
mad r0.x, r0.x, c1.x, c1.y
mul r0.xyz, c0, r0.x
mov r0.w, c1.w
mov oC0, r0
`;
          vector tint : 0;
        }
)";
constexpr const char* kDirect3D9Model3Vertex = R"(        variant "direct3d9" {
          text `vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1
m4x4 o0, v0, c0
mov o1, v1
`;
          inputs { vertex -> position; texcoord -> texcoord0; }
          matrix orr_MatrixMVP : 0;
        }
)";
constexpr const char* kDirect3D9Model3Pixel = R"(        variant "direct3d9" {
          text `ps_3_0
def c1, 0.5, 0.5, 0, 1
dcl_texcoord0 v0.xy
mul r0.x, v0.x, v0.y
mad r0.x, r0.x, c1.x, c1.y
mul r0.xyz, c0, r0.x
mov r0.w, c1.w
mov oC0, r0
`;
          vector tint : 0;
        }
)";

// Direct3D 11: the same through constant buffers, compiled by Wine's
// D3DCompile into the device's program text.
constexpr const char* kDirect3D11VertexHlsl =
    "cbuffer ProgrammedObject : register(b0) { float4x4 orr_MatrixMVP; };\n"
    "struct Out { float4 position : SV_Position; float2 uv : TEXCOORD0; };\n"
    "Out main(float4 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  Out o; o.position = mul(position, orr_MatrixMVP); o.uv = uv; return o; }\n";
constexpr const char* kDirect3D11PixelHlsl =
    "cbuffer ProgrammedSurface : register(b0) { float4 tint; };\n"
    "float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target {\n"
    "  return float4(tint.rgb * (0.5 + 0.5 * uv.x * uv.y), 1.0); }\n";

struct DeviceCase {
  const char* name;
  const char* option;
  const char* deviceName;
  // The shader's Direct3D 9 variants.
  const char* direct3D9Vertex;
  const char* direct3D9Pixel;
  // Also under linear fog. Not for model-2 Direct3D 9 programs: Direct3D
  // 9 fogs those itself (Wine's table fog), and under linear fog from 3 to
  // 9 that draws about 6% of the pixels more than 6 apart from the desktop
  // device's picture; the device has no fog variants of its own for them.
  bool linearFog;
};

struct FogCase {
  const char* name;
  test::ProgrammedSceneFog fog;
};
// The level's exponential fog, no fog, and linear fog over a range that
// runs across the cube.
constexpr FogCase kLevelFog = {"under the level's exponential fog", {2, 0.12f, 0.0f, 0.0f}};
constexpr FogCase kNoFog = {"without fog", {0, 0.0f, 0.0f, 0.0f}};
constexpr FogCase kLinearFog = {"under linear fog", {1, 0.0f, 3.0f, 9.0f}};

class WinelibProgrammedScene : public test::WinelibPlayerFixture, public ::testing::WithParamInterface<DeviceCase> {
 protected:
  // Compiles an HLSL program through the Winelib tool into program text;
  // empty (with a failure) when it does not compile.
  std::string CompiledProgramText(const char* hlsl, const char* profile) {
    const std::string source = copy_.Root() + "/" + profile + ".hlsl";
    const std::string text = copy_.Root() + "/" + profile + ".txt";
    test::WriteText(source, hlsl);
    const test::HelperProcessResult result = test::RunHelperProcess(
        {test::kWineRunner, kHlslTool, profile, source, text}, test::PlayerEnvironment(copy_.Root(), false));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    return result.exitCode == 0 ? test::ReadWholeFile(text) : std::string();
  }

  // The programmed shader with its Direct3D variants.
  std::string ShaderText(const DeviceCase& device) {
    const std::string vertex = CompiledProgramText(kDirect3D11VertexHlsl, "vs_4_0");
    const std::string pixel = CompiledProgramText(kDirect3D11PixelHlsl, "ps_4_0");
    if (vertex.empty() || pixel.empty()) return "";
    const std::string d3d11Vertex = "        variant \"direct3d11\" {\n          text `" + vertex +
                                    "`;\n"
                                    "          inputs { vertex -> position; texcoord -> texcoord0; }\n"
                                    "          constant_buffer ProgrammedObject[64]; matrix orr_MatrixMVP : 0;\n"
                                    "          constant_buffer_slot ProgrammedObject : 0;\n        }\n";
    const std::string d3d11Pixel = "        variant \"direct3d11\" {\n          text `" + pixel +
                                   "`;\n"
                                   "          constant_buffer ProgrammedSurface[16]; vector tint : 0;\n"
                                   "          constant_buffer_slot ProgrammedSurface : 0;\n        }\n";
    return test::ProgrammedShaderText(device.direct3D9Vertex + d3d11Vertex, device.direct3D9Pixel + d3d11Pixel);
  }
};

// Pixels of the cube: those more than 12 apart in a channel from the
// top-left pixel (the clear colour).
size_t CubePixels(const Picture& picture) {
  size_t cube = 0;
  for (size_t p = 0; p + 2 < picture.rgb.size(); p += 3)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(static_cast<int>(picture.rgb[p + c]) - static_cast<int>(picture.rgb[c])) > 12) {
        ++cube;
        break;
      }
  return cube;
}

// Under the fog and without it, the device's captures directly and through
// the queue with its render thread match the desktop OpenGL capture of the
// same frame (at most 1% of the pixels more than 6 apart in a channel); the
// log names the device and holds no error report. The fog shows on the
// desktop: the fogged desktop captures differ from the one without fog.
TEST_P(WinelibProgrammedScene, DrawsTheShadersProgramsAsTheDesktopDeviceWithAndWithoutFog) {
  const DeviceCase& device = GetParam();
  ASSERT_NE(kHlslTool[0], '\0') << "the Winelib build has no HLSL program text tool";
  const std::string shader = ShaderText(device);
  ASSERT_FALSE(shader.empty());
  std::vector<FogCase> fogs = {kNoFog, kLevelFog};
  if (device.linearFog) fogs.push_back(kLinearFog);
  std::vector<Picture> desktops;
  for (const FogCase& fog : fogs) {
    SCOPED_TRACE(fog.name);
    ASSERT_TRUE(test::BuildProgrammedScene(copy_.DataFolder(), fog.fog, shader));
    const Picture desktop = DesktopCapture();
    ASSERT_GT(desktop.width, 0);
    EXPECT_GT(CubePixels(desktop), desktop.rgb.size() / 3 / 50);
    ExpectCaptureMatches(device.option, device.deviceName, desktop, {"-direct-rendering", "-queue-thread"});
    if (!desktops.empty()) {
      ASSERT_EQ(desktops[0].rgb.size(), desktop.rgb.size());
      EXPECT_GT(Differing(desktops[0], desktop, 12), desktop.rgb.size() / 3 / 50);
    }
    desktops.push_back(desktop);
  }
}

constexpr DeviceCase kDevices[] = {
    {"Direct3D9Model2", "-device-d3d9", "Direct3D 9", kDirect3D9Model2Vertex, kDirect3D9Model2Pixel, false},
    {"Direct3D9Model3", "-device-d3d9", "Direct3D 9", kDirect3D9Model3Vertex, kDirect3D9Model3Pixel, true},
    {"Direct3D11", "-device-d3d11", "Direct3D 11", kDirect3D9Model2Vertex, kDirect3D9Model2Pixel, true},
};

INSTANTIATE_TEST_SUITE_P(Devices, WinelibProgrammedScene, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::app_test::winelib_programmed_scene_tests
