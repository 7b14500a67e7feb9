// The fog code the shared patch adds to OpenGL ES program texts, under
// Mesa's OpenGL ES 2: the patched stages of each fog kind compile and link,
// and a quad whose vertices lie at different distances draws the colours
// the fog formulas give, worked out here from the fog settings alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/LabeledString.h"
#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "gfx/gl/gles/GlesTestSupport.h"
#include "gfx/gl/gles2/Gles2Calls.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::gles2_fog_patch_test {
namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
// Distances of the quad's left and right edges, and the fog settings.
constexpr float kNear = 1.0f;
constexpr float kFar = 9.0f;
constexpr float kDensity = 0.2f;
constexpr float kStart = 2.0f;
constexpr float kEnd = 8.0f;
constexpr float kColour[3] = {0.9f, 0.2f, 0.1f};
constexpr float kFogColour[4] = {0.1f, 0.4f, 0.8f, 1.0f};

constexpr const char* kVertex =
    "attribute vec4 orr_Place;\n"
    "void main() {\n"
    "  gl_Position = orr_Place;\n"
    "}\n";
constexpr const char* kFragment =
    "void main() {\n"
    "  gl_FragColor = vec4(0.9, 0.2, 0.1, 1.0);\n"
    "}\n";
constexpr const char* kPrecision = "precision mediump float;\n";

GLuint Compile(GLenum stage, const std::string& text) {
  const GLuint shader = ORRERY_ES(glCreateShader)(stage);
  const char* source = text.c_str();
  ORRERY_ES(glShaderSource)(shader, 1, &source, nullptr);
  ORRERY_ES(glCompileShader)(shader);
  GLint done = 0;
  ORRERY_ES(glGetShaderiv)(shader, GL_COMPILE_STATUS, &done);
  if (done == 0) {
    char log[2048] = {};
    ORRERY_ES(glGetShaderInfoLog)(shader, sizeof(log) - 1, nullptr, log);
    ADD_FAILURE() << log << "\n" << text;
  }
  return shader;
}

// The fog factor of a distance, as the fixed-function fog defines it.
float FogFactor(int32_t kind, float distance) {
  float f = 1.0f;
  if (kind == 1) f = (kEnd - distance) / (kEnd - kStart);
  if (kind == 2) f = std::exp(-kDensity * distance);
  if (kind == 3) f = std::exp(-(kDensity * distance) * (kDensity * distance));
  return std::clamp(f, 0.0f, 1.0f);
}

class Gles2FogPatch : public ::testing::TestWithParam<int32_t> {};

TEST_P(Gles2FogPatch, DrawsTheFogFormulasColours) {
  const int32_t kind = GetParam();
  ASSERT_TRUE(LoadGlesLibraryPair());
  OffscreenWindowService window(kWidth, kHeight);
  auto* device = static_cast<Gles2RenderDevice*>(CreateGles2RenderDevice());
  ASSERT_NE(device, nullptr);
  LabeledString vertex(kVertex);
  LabeledString fragment(kFragment);
  ASSERT_TRUE(PatchProgramFogCode(vertex, fragment, kind, true));
  const GLuint program = ORRERY_ES(glCreateProgram)();
  ORRERY_ES(glAttachShader)(program, Compile(GL_VERTEX_SHADER, std::string(vertex.View())));
  ORRERY_ES(glAttachShader)(program, Compile(GL_FRAGMENT_SHADER, kPrecision + std::string(fragment.View())));
  ORRERY_ES(glBindAttribLocation)(program, 0, "orr_Place");
  ORRERY_ES(glLinkProgram)(program);
  GLint linked = 0;
  ORRERY_ES(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
  ASSERT_NE(linked, 0);
  ORRERY_ES(glUseProgram)(program);
  const float params[4] = {kDensity / std::log(2.0f), kDensity / std::sqrt(std::log(2.0f)), -1.0f / (kEnd - kStart),
                           kEnd / (kEnd - kStart)};
  ORRERY_ES(glUniform4fv)(ORRERY_ES(glGetUniformLocation)(program, glsltext::kFogParamsUniform), 1, params);
  ORRERY_ES(glUniform4fv)(ORRERY_ES(glGetUniformLocation)(program, glsltext::kFogColorUniform), 1, kFogColour);

  // A screen-filling quad, its left edge at distance kNear, its right at kFar.
  const float places[4][4] = {{-kNear, -kNear, 0, kNear}, {kFar, -kFar, 0, kFar},
                              {-kNear, kNear, 0, kNear},  {kFar, kFar, 0, kFar}};
  ORRERY_ES(glBindBuffer)(GL_ARRAY_BUFFER, 0);
  ORRERY_ES(glViewport)(0, 0, kWidth, kHeight);
  ORRERY_ES(glDisable)(GL_DEPTH_TEST);
  ORRERY_ES(glDisable)(GL_CULL_FACE);
  ORRERY_ES(glDisable)(GL_BLEND);
  ORRERY_ES(glColorMask)(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  ORRERY_ES(glClearColor)(0, 0, 0, 0);
  ORRERY_ES(glClear)(GL_COLOR_BUFFER_BIT);
  ORRERY_ES(glEnableVertexAttribArray)(0);
  ORRERY_ES(glVertexAttribPointer)(0, 4, GL_FLOAT, GL_FALSE, 0, places);
  ORRERY_ES(glDrawArrays)(GL_TRIANGLE_STRIP, 0, 4);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  ORRERY_ES(glReadPixels)(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  ORRERY_ES(glDisableVertexAttribArray)(0);

  // The per-vertex factors reach a pixel interpolated with perspective.
  const float nearFactor = FogFactor(kind, kNear);
  const float farFactor = FogFactor(kind, kFar);
  int32_t off = 0;
  int32_t worst = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const float s = (static_cast<float>(x) + 0.5f) / kWidth;
      const float f = ((1 - s) * nearFactor / kNear + s * farFactor / kFar) / ((1 - s) / kNear + s / kFar);
      for (int32_t c = 0; c < 3; ++c) {
        const float expected = kFogColour[c] + (kColour[c] - kFogColour[c]) * f;
        const int32_t got = pixels[(static_cast<size_t>(y) * kWidth + x) * 4 + c];
        const int32_t difference = std::abs(got - static_cast<int32_t>(std::lround(expected * 255.0f)));
        worst = std::max(worst, difference);
        off += difference > 3;
      }
    }
  }
  EXPECT_EQ(off, 0) << "worst difference " << worst;
  // The fog changes across the quad, so the test sees it.
  EXPECT_GT(std::abs(nearFactor - farFactor), 0.3f);
  ORRERY_ES(glUseProgram)(0);
  ORRERY_ES(glDeleteProgram)(program);
  device->Destroy(true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Gles2FogPatch, ::testing::Values(1, 2, 3), [](const auto& info) {
  return std::string(info.param == 1 ? "Linear" : info.param == 2 ? "Exponential" : "ExponentialSquared");
});

}  // namespace
}  // namespace orrery::gles2_fog_patch_test
