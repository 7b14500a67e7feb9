// Warming up every shader on the OpenGL device: a shader whose pass has two
// keyword variants of a high-level program is loaded, every shader is
// warmed up, and then drawing it under every fog mode with either keyword
// makes no new device program, while the same draws of a shader loaded
// after the warm-up do (the fog forms are otherwise made at first draw).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "gfx/gl/opengl/GlPrograms.h"
#include "gfx/gl/opengl/GlTestDevice.h"
#include "render/GlobalFogMode.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderWarmUp.h"
#include "shader/runtime/ShaderKeywords.h"

namespace orrery::gl_shader_warm_up_test {
namespace {

// Red without the keyword, green with it; fogged towards the fog colour
// when drawn with fog.
#define ORRERY_WARM_PROGRAM(colour)                                                        \
  "!!GLSL\n"                                                                               \
  "#ifdef VERTEX\nvoid main() { gl_Position = gl_Vertex; }\n#endif\n"                      \
  "#ifdef FRAGMENT\n"                                                                      \
  "#ifdef FOG_MODE\nuniform vec4 orr_FogColor;\n"                                          \
  "void main() { gl_FragColor = vec4(orr_FogColor.rgb, 1.0); }\n"                          \
  "#else\nvoid main() { gl_FragColor = " colour "; }\n#endif\n"                             \
  "#endif\n"
#define ORRERY_WARM_SHADER(name)                                                                          \
  "shader \"" name "\" {\n"                                                                               \
  "  alternative { pass { depth_test always; depth_write off; cull off;\n"                                \
  "    fog { color (0.5, 0.5, 0.5, 1); }\n"                                                              \
  "    program vtx {\n"                                                                                   \
  "      variant \"opengl\" { text `" ORRERY_WARM_PROGRAM("vec4(1.0, 0.0, 0.0, 1.0)") "`; }\n"             \
  "      variant \"opengl\" { text `" ORRERY_WARM_PROGRAM("vec4(0.0, 1.0, 0.0, 1.0)") "`; keywords WARM_GREEN; }\n" \
  "    }\n"                                                                                               \
  "  } }\n"                                                                                               \
  "}\n"
constexpr const char* kFirstShader = ORRERY_WARM_SHADER("Test/Warmed first");
constexpr const char* kSecondShader = ORRERY_WARM_SHADER("Test/Warmed second");
constexpr const char* kLateShader = ORRERY_WARM_SHADER("Test/Loaded late");
#undef ORRERY_WARM_SHADER
#undef ORRERY_WARM_PROGRAM

constexpr float kBlack[4] = {0, 0, 0, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};

class GlShaderWarmUp : public GlDeviceTest {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GlDeviceTest::SetUp();
    green_ = KeywordBit(ShaderKeywordIndex("WARM_GREEN"));
    savedKeywords_ = GetGlobalKeywordMask();
    savedFog_ = GetGlobalFogMode();
  }
  void TearDown() override {
    SetGlobalKeywordMask(savedKeywords_);
    SetGlobalFogMode(savedFog_);
    for (MaterialAsset* material : owned_) DestroyMaterialAndShader(material);
    GlDeviceTest::TearDown();
  }
  MaterialAsset* Load(const char* text) {
    MaterialAsset* material = MaterialAsset::CreateFromShaderText(text, 0);
    if (material != nullptr) owned_.push_back(material);
    return material;
  }
  // Draws the material's pass over the whole target with and without the
  // keyword under each fog mode (0 none, 1-3 the fog kinds); the centre
  // pixel of each draw.
  std::vector<Rgba> DrawEveryForm(MaterialAsset& material) {
    std::vector<Rgba> pixels;
    for (int32_t fog = 0; fog < 4; ++fog) {
      for (bool keyword : {false, true}) {
        SetGlobalFogMode(fog);
        SetGlobalKeywordMask(keyword ? green_ : 0);
        ClearTo(kBlack);
        material.ApplyPass(0, 0, false);
        DrawFullQuad(0.0f, kWhite);
        pixels.push_back(ReadPixel(kSize / 2, kSize / 2));
      }
    }
    return pixels;
  }
  ShaderKeywordMask green_ = 0;
  ShaderKeywordMask savedKeywords_ = 0;
  int32_t savedFog_ = 0;
  std::vector<MaterialAsset*> owned_;
};

TEST_F(GlShaderWarmUp, AfterTheWarmUpNoDrawOfALoadedShaderMakesAProgram) {
  MaterialAsset* first = Load(kFirstShader);
  MaterialAsset* second = Load(kSecondShader);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_GT(first->GetPassCount(), 0);
  const int64_t loaded = GetGlProgramsMadeCount();
  const ShaderWarmUpCounts counts = WarmupAllShaders();
  EXPECT_GE(counts.shaders, 2);
  EXPECT_GE(counts.variants, 4);  // two keyword variants in each
  const int64_t warmed = GetGlProgramsMadeCount();
  // Every variant of both shaders under the three fog modes.
  EXPECT_GE(warmed - loaded, 2 * 2 * 3);

  for (MaterialAsset* material : {first, second}) {
    const std::vector<Rgba> pixels = DrawEveryForm(*material);
    EXPECT_EQ(GetGlProgramsMadeCount(), warmed) << material->GetName();
    ASSERT_EQ(pixels.size(), 8u);
    // Without fog the keyword picks the colour; with fog the fog colour
    // shows, so every form drawn was a working program.
    EXPECT_TRUE(NearColor(pixels[0], {255, 0, 0, 255}));
    EXPECT_TRUE(NearColor(pixels[1], {0, 255, 0, 255}));
    for (size_t i = 2; i < pixels.size(); ++i) EXPECT_TRUE(NearColor(pixels[i], {128, 128, 128, 255}, 4)) << i;
  }
  // The warm-up put the device's matrices back.
  const float* projection = device->GetProjectionMatrix();
  EXPECT_FLOAT_EQ(projection[0], 1.0f);
  EXPECT_FLOAT_EQ(projection[12], 0.0f);
}

TEST_F(GlShaderWarmUp, AShaderLoadedAfterTheWarmUpMakesItsFogFormsAtItsFirstDraws) {
  Load(kFirstShader);
  WarmupAllShaders();
  MaterialAsset* late = Load(kLateShader);
  ASSERT_NE(late, nullptr);
  const int64_t before = GetGlProgramsMadeCount();
  DrawEveryForm(*late);
  EXPECT_GE(GetGlProgramsMadeCount() - before, 2 * 3);
}

}  // namespace
}  // namespace orrery::gl_shader_warm_up_test
