// Programs written with the token builder on Wine's Direct3D 11 runtime:
// each is created as a shader, the vertex programs also give input layouts
// (which the runtime refuses for a container whose checksum is wrong), and
// the unlit transform with the colour program draws the unlit
// vertex-coloured quad of the device scenes as the desktop OpenGL device
// draws it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DeviceScenes.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/TokenSamplePrograms.h"
#include "gfx/d3d/d3d11/win32/TokenProgramsOnWine.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/OpenGLScenePainter.h"

namespace orrery::gfx_test::d3d11_token_programs_wine_tests {
namespace {

namespace samples = token_sample_programs;

bool MakeUnlitVertex(std::vector<uint8_t>& out) { return samples::UnlitVertexProgram(out); }

constexpr test::TokenLayoutElement kColourLayout[] = {{"POSITION", 0, test::kTokenFormatR32G32B32Float, 0},
                                                      {"COLOR", 0, test::kTokenFormatR8G8B8A8Unorm, 12}};
constexpr test::TokenLayoutElement kNormalLayout[] = {{"POSITION", 0, test::kTokenFormatR32G32B32Float, 0},
                                                      {"NORMAL", 0, test::kTokenFormatR32G32B32Float, 12}};

struct WineCase {
  const char* name;
  bool (*make)(std::vector<uint8_t>&);
  bool vertex;
  const test::TokenLayoutElement* layout;
  uint32_t layoutCount;
};

class WineTokenPrograms : public ::testing::TestWithParam<WineCase> {};

TEST_P(WineTokenPrograms, AreCreatedByTheRuntime) {
  const WineCase& c = GetParam();
  std::vector<uint8_t> container;
  ASSERT_TRUE(c.make(container));
  EXPECT_EQ(test::CreateTokenShaderOnWine(container, c.vertex, c.layout, c.layoutCount), "");
}

INSTANTIATE_TEST_SUITE_P(
    Samples, WineTokenPrograms,
    ::testing::Values(WineCase{"UnlitVertex", &MakeUnlitVertex, true, kColourLayout, 2},
                      WineCase{"LitVertexWithFog", &samples::LitVertexProgram, true, kNormalLayout, 2},
                      WineCase{"ColourPixel", &samples::ColourPixelProgram, false, nullptr, 0},
                      WineCase{"TexturedPixel", &samples::TexturedPixelProgram, false, nullptr, 0},
                      WineCase{"ModifiersPixel", &samples::ModifiersPixelProgram, false, nullptr, 0}),
    [](const ::testing::TestParamInfo<WineCase>& info) { return std::string(info.param.name); });

// The runtime's acceptance above says our checksum is right, not that it
// is unread.
TEST(WineTokenProgramChecks, AnInputLayoutIsRefusedForADamagedChecksum) {
  std::vector<uint8_t> container;
  ASSERT_TRUE(samples::UnlitVertexProgram(container));
  container[d3d11::kDxbcChecksumOffset + 5] ^= 0x21;
  EXPECT_NE(test::CreateTokenShaderOnWine(container, true, kColourLayout, 2), "");
}

TEST(WineTokenProgramDraws, TheUnlitPairDrawsTheVertexColourSceneAsOpenGLDoes) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrery-token-draw-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/vertexColours.rgba";
  const test::DeviceScene* scene = test::FindDeviceScene("vertexColours");
  ASSERT_NE(scene, nullptr);
  const bool painted = test::PaintOnOpenGL(scene->name, path);
  test::ScenePicture expected;
  const bool read = painted && test::ReadScenePicture(path, expected);
  std::remove(path.c_str());
  rmdir(folder.c_str());
  ASSERT_TRUE(painted) << "the OpenGL program did not draw " << scene->name;
  ASSERT_TRUE(read);

  std::vector<uint8_t> vertexProgram, pixelProgram;
  ASSERT_TRUE(samples::UnlitVertexProgram(vertexProgram));
  ASSERT_TRUE(samples::ColourPixelProgram(pixelProgram));
  // The scene's quad with identity matrices: c0-c3 are the columns of the
  // identity, the rest of the vertex program's 63 vectors zero.
  std::vector<float> constants(4 * samples::kVertexVectors, 0.0f);
  for (int i = 0; i < 4; ++i) constants[static_cast<size_t>(4 * i + i)] = 1.0f;
  const std::vector<test::TokenColourVertex> vertices = {{{-1.2f, -1.2f, 0.5f}, {255, 0, 0, 255}},
                                                         {{1.2f, -1.2f, 0.5f}, {0, 255, 0, 255}},
                                                         {{1.2f, 1.2f, 0.5f}, {0, 0, 255, 255}},
                                                         {{-1.2f, 1.2f, 0.5f}, {255, 255, 255, 255}}};
  const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
  test::ScenePicture ours;
  ours.width = test::kBedWindowWidth;
  ours.height = test::kBedWindowHeight;
  std::string failure;
  ASSERT_TRUE(test::DrawWithTokenPrograms(vertexProgram, pixelProgram, constants, vertices, indices,
                                          static_cast<uint32_t>(ours.width), static_cast<uint32_t>(ours.height),
                                          ours.rgba, &failure))
      << failure;
  EXPECT_EQ(test::CountDifferingPixels(ours, expected, 3, 0), 0);
  // Not all one colour: the corners carry their vertices' colours.
  const size_t last = ours.rgba.size() - 4;
  EXPECT_GT(ours.rgba[last + 1], 150);  // bottom right: green
  EXPECT_GT(ours.rgba[2], 150);         // top left: blue and red (white corner side)
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_token_programs_wine_tests
