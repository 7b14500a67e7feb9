// Shader texts compiled into shader objects through the shader asset: the
// built-in fallback, properties and alternatives, keyword variants,
// fallbacks and reused passes by name, and what a malformed text leaves.
#include <gtest/gtest.h>

#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"

#include <cstring>
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/runtime/ShaderSourceCompiler.h"

namespace orrery {
namespace {

using namespace shader_test;

constexpr const char* kLitText = R"(shader "Test/Lit" {
  params {
    tint "Tint" color = (1, 0.5, 0.25, 1);
    gloss "Gloss" range(0, 1) = 0.75;
    albedo "Albedo" texture 2d = "white";
  }
  alternative {
    meta { order = "translucent"; }
    detail_level 300;
    pass {
      pass_name "base";
      blend src_alpha one_minus_src_alpha;
      color tint;
      stage albedo { combine texture * primary; }
    }
    pass {
      pass_name "shadow";
      meta { lightpass = "shadow_write"; }
    }
  }
  alternative {
    pass { color (1, 1, 1, 1); }
  }
})";

constexpr const char* kVariantText = R"(shader "Test/Variants" {
  alternative {
    pass {
      program vtx {
        variant { text `plain`; }
        variant { text `one`; keywords OMNI_LIGHTS; }
        variant { text `two`; keywords OMNI_LIGHTS CONES; }
      }
      program frg { variant { text `fragment`; } }
    }
  }
})";

class ShaderTexts : public ::testing::Test {
 protected:
  ShaderTexts() {
    StartShaderWorld();
    registry = ProduceObjectOfClass<ShaderNameRegistry>();
    SetManagerByIndex(kManagerSlotShaderNames, registry);
  }
  ~ShaderTexts() override {
    SetGlobalKeywordMask(0);
    SetManagerByIndex(kManagerSlotShaderNames, nullptr);
    DestroyObjectAndFree(registry);
    for (ShaderAsset* shader : shaders) DestroyObjectAndFree(shader);
  }
  ShaderAsset* Compile(const char* text, bool listed = false) {
    ShaderAsset* shader = ProduceObjectOfClass<ShaderAsset>();
    shader->SetName("asset");
    shader->SetTextAndCompile(text);
    if (listed) registry->SetEntry(shader->GetInstanceId(), shader->GetShaderNameText());
    shaders.push_back(shader);
    return shader;
  }

  ShaderNameRegistry* registry = nullptr;
  std::vector<ShaderAsset*> shaders;
};

TEST_F(ShaderTexts, TheBuiltInFallbackCompilesCleanlyOnTheNullDevice) {
  std::vector<ObjectRef> none;
  ShaderCompileErrorList errors;
  ShaderParseTree* tree = nullptr;
  const char* source = GetFallbackShaderSource();
  ShaderObject* shader = ShaderSourceCompiler(source, static_cast<int32_t>(std::strlen(source)), none, false, &tree,
                                              &errors, kRendererNull);
  DestroyShaderParseTree(tree);
  ASSERT_NE(shader, nullptr);
  EXPECT_TRUE(errors.Empty());
  EXPECT_EQ(shader->GetSubShaderCount(), 2);
  shader->SelectSubShader();
  EXPECT_NE(shader->GetActiveSubShader()->GetPass(0), nullptr);
  delete shader;
}

TEST_F(ShaderTexts, ADeviceWithFixedFunctionPassesDrawsTheFallbacksSecondAlternative) {
  testing::RecordingRenderDevice openGL(kRendererOpenGL);
  SetRenderDevice(&openGL);
  std::vector<ObjectRef> none;
  ShaderCompileErrorList errors;
  ShaderParseTree* tree = nullptr;
  const char* source = GetFallbackShaderSource();
  ShaderObject* shader = ShaderSourceCompiler(source, static_cast<int32_t>(std::strlen(source)), none, false, &tree,
                                              &errors, kRendererOpenGL);
  DestroyShaderParseTree(tree);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetSubShaderCount(), 1);
  EXPECT_EQ(shader->subShaders[0]->passes[0]->stages[1], nullptr);
  delete shader;
  SetRenderDevice(&Device());
}

TEST_F(ShaderTexts, ATextCompilesIntoPropertiesAlternativesAndPasses) {
  ShaderAsset* shader = Compile(kLitText);
  ASSERT_TRUE(shader->IsSupported());
  EXPECT_EQ(std::string(shader->GetShaderNameText()), "Test/Lit");
  const ShaderObject* compiled = shader->GetCompiled();
  EXPECT_EQ(compiled->GetSubShaderCount(), 2);
  EXPECT_EQ(compiled->GetRenderQueue(), 3000);
  EXPECT_EQ(compiled->GetActiveSubShader()->lod, 300);
  EXPECT_EQ(compiled->GetActiveSubShader()->GetPassCount(), 2);
  EXPECT_EQ(std::string(compiled->subShaders[0]->passes[0]->name.CStr()), "BASE");
  EXPECT_EQ(shader->GetLightMode8Pass(), compiled->subShaders[0]->passes[1]);
  const MaterialPropertySheet* defaults = compiled->GetDefaultProperties();
  EXPECT_TRUE(defaults->IsColorProperty(Id("tint")));
  EXPECT_FLOAT_EQ(defaults->GetFloat(Id("gloss")), 0.75f);
  EXPECT_NE(defaults->GetTextureBinding(Id("albedo")), nullptr);
  ChangeGlobalMaximumShaderLod(200);
  EXPECT_EQ(compiled->activeSubShader, 1) << "the first alternative is above the level of detail";
  ChangeGlobalMaximumShaderLod(1000);
}

TEST_F(ShaderTexts, KeywordListsChooseTheVariantDrawn) {
  ShaderAsset* shader = Compile(kVariantText);
  ASSERT_TRUE(shader->IsSupported());
  ProgramVariantSet* set = shader->GetCompiled()->subShaders[0]->passes[0]->stages[1];
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetCount(), 3);
  SetGlobalKeywordMask(KeywordBit(ShaderKeywordIndex("OMNI_LIGHTS")));
  EXPECT_EQ(KeywordVariantSelector(set), set->GetVariant(1));
  SetGlobalKeywordMask(KeywordBit(ShaderKeywordIndex("OMNI_LIGHTS")) | KeywordBit(ShaderKeywordIndex("CONES")));
  EXPECT_EQ(KeywordVariantSelector(set), set->GetVariant(2));
  SetGlobalKeywordMask(0);
  EXPECT_EQ(KeywordVariantSelector(set), set->GetVariant(0));
}

TEST_F(ShaderTexts, AMalformedTextIsReportedWithTheShadersNameAndFallsBack) {
  testing::ReportCapture reports;
  ShaderAsset* shader = Compile("shader \"Test/Broken\" {\n  alternative { pass { depth_test sideways; } }\n}\n");
  EXPECT_FALSE(shader->IsSupported());
  EXPECT_EQ(shader->GetCompiled(), GetFallbackShaderObject());
  EXPECT_GE(reports.CountContaining("Shader 'Test/Broken', line 2"), 1u);
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
  EXPECT_NE(material->ApplyPass(0, material->GetShader()->GetCompiled()->activeSubShader, true), nullptr)
      << "a material of a broken shader still draws";
  DestroyObjectAndFree(material);
}

TEST_F(ShaderTexts, FallbackShadersAndReusedPassesAreFoundByName) {
  ShaderAsset* base = Compile(kLitText, true);
  ShaderAsset* derived = Compile(R"(shader "Test/Derived" {
    alternative { reuse_pass "Test/Lit/BASE"; }
    fallback "Test/Lit";
  })");
  ASSERT_TRUE(derived->IsSupported());
  const ShaderObject* compiled = derived->GetCompiled();
  ASSERT_EQ(compiled->GetSubShaderCount(), 3) << "its own alternative and the fallback's two";
  EXPECT_EQ(compiled->subShaders[0]->passes[0], base->GetCompiled()->subShaders[0]->passes[0]);
  ASSERT_EQ(derived->Dependencies().size(), 1u);
  EXPECT_EQ(derived->Dependencies()[0].instanceId, base->GetInstanceId());
}

TEST_F(ShaderTexts, AFallbackChainThatComesBackToItselfEnds) {
  ShaderAsset* first = Compile(R"(shader "Test/Ping" { alternative { pass { } } fallback "Test/Pong"; })", true);
  ShaderAsset* second = Compile(R"(shader "Test/Pong" { alternative { pass { } } fallback "Test/Ping"; })", true);
  first->Unload();
  second->Unload();
  first->RecompileIfNeeded();
  EXPECT_TRUE(first->IsSupported());
  EXPECT_FALSE(second->NeedsCompile());
}

}  // namespace
}  // namespace orrery
