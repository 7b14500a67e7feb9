// What replacement-shader rendering asks of compiled shaders through the
// render loop's services: the value a material's shader declares for a tag
// key in its active alternative, and the first alternative of the
// replacement shader that declares that value (tag texts compared without
// regard to letter case).
#include <gtest/gtest.h>

#include <vector>

#include "render/loop/RenderLoopServices.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAssetTestSupport.h"

namespace orrery::replacement_tag_services_test {
namespace {

using namespace shader_test;

constexpr const char* kSolidText = R"(shader "Test/Solid Stone" {
  alternative { meta { surface_kind = "Solid"; } pass { color (1, 1, 1, 1); } }
})";
constexpr const char* kFenceText = R"(shader "Test/Fence" {
  alternative { meta { surface_kind = "holes"; } pass { color (1, 1, 1, 1); } }
})";
constexpr const char* kUntaggedText = R"(shader "Test/Untagged" {
  alternative { pass { color (1, 1, 1, 1); } }
})";
constexpr const char* kReplacementText = R"(shader "Test/Depth Only" {
  alternative { meta { surface_kind = "holes"; } pass { color (0, 0, 0, 1); } pass { color (0, 0, 1, 1); } }
  alternative { meta { surface_kind = "solid"; } pass { color (1, 0, 0, 1); } }
})";

class ReplacementTags : public ::testing::Test {
 protected:
  ReplacementTags() {
    StartShaderWorld();
    saved_ = GetRenderLoopServices();
    InstallRenderLoopMaterialServices();
  }
  ~ReplacementTags() override {
    SetRenderLoopServices(saved_);
    for (ShaderAsset* shader : shaders_) DestroyObjectAndFree(shader);
  }
  ShaderAsset* Compile(const char* text) {
    ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetName("asset");
    shader->SetTextAndCompile(text);
    shaders_.push_back(shader);
    return shader;
  }

  RenderLoopServices saved_;
  std::vector<ShaderAsset*> shaders_;
};

TEST_F(ReplacementTags, EachShaderFindsTheReplacementAlternativeOfItsTagValue) {
  const RenderLoopServices& services = GetRenderLoopServices();
  ASSERT_NE(services.shaderTagId, nullptr);
  ShaderAsset* replacement = Compile(kReplacementText);
  const int32_t key = services.shaderTagId("SURFACE_KIND");
  ASSERT_GE(key, 0);

  const int32_t solid = services.shaderTagValue(Compile(kSolidText), key);
  const int32_t holes = services.shaderTagValue(Compile(kFenceText), key);
  ASSERT_GE(solid, 0);
  ASSERT_GE(holes, 0);
  EXPECT_EQ(services.findTechniqueByTag(replacement, key, solid), 1);
  EXPECT_EQ(services.findTechniqueByTag(replacement, key, holes), 0);
  EXPECT_EQ(services.techniquePassCount(replacement, 0), 2);

  // No value for the key, or a value no alternative declares: none.
  EXPECT_LT(services.shaderTagValue(Compile(kUntaggedText), key), 0);
  EXPECT_EQ(services.findTechniqueByTag(replacement, key, services.shaderTagId("glass")), -1);
  EXPECT_LT(services.shaderTagValue(replacement, services.shaderTagId("no_such_key")), 0);
}

}  // namespace
}  // namespace orrery::replacement_tag_services_test
