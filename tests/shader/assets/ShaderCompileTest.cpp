// Shader texts compiled into shader objects through the shader asset: the
// built-in fallback, properties and alternatives, keyword variants,
// fallbacks and reused passes by name, and what a malformed text leaves.
#include <gtest/gtest.h>

#include "core/objects/ManagerTable.h"
#include "core/objects/ReportCapture.h"

#include <cstring>
#include <string>
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/runtime/ShaderKeywords.h"
#include "shader/properties/ShaderNameBudget.h"
#include "shader/runtime/ShaderRuntimeNames.h"
#include "shader/runtime/ShaderSourceCompiler.h"

namespace orrery::shader_compile_test {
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

// The keyword table and the share of it that shader texts may fill last
// for the whole process. A test that uses the share up starts from a table
// of the built-in names alone and frees the table when it ends, so that the
// texts of later tests in the same process still get their keywords.
class KeywordTableOfItsOwn {
 public:
  KeywordTableOfItsOwn() {
    ReleaseShaderKeywordTable();
    BuiltinKeywordTable();
  }
  ~KeywordTableOfItsOwn() { ReleaseShaderKeywordTable(); }
  KeywordTableOfItsOwn(const KeywordTableOfItsOwn&) = delete;
  KeywordTableOfItsOwn& operator=(const KeywordTableOfItsOwn&) = delete;
};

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

// Twenty shaders, each falling back to the next, all waiting to be
// compiled again (after a device change): compiling the first compiles the
// chain in nested calls. The one past the nesting limit keeps its own name
// and is compiled when it is next used, not left broken.
TEST_F(ShaderTexts, AShaderPastTheNestingLimitKeepsItsNameAndCompilesWhenNextUsed) {
  constexpr int kChain = 20;
  std::vector<ShaderAsset*> chain;
  auto name = [](int i) { return "Test/Chain" + std::to_string(i); };
  for (int i = 0; i < kChain; ++i) {
    std::string text = "shader \"" + name(i) + "\" { alternative { pass { color (1, 0, 0, 1); } }";
    if (i + 1 < kChain) text += " fallback \"" + name(i + 1) + "\";";
    text += " }";
    chain.push_back(Compile(text.c_str(), true));
  }
  for (ShaderAsset* shader : chain) {
    ASSERT_TRUE(shader->IsSupported());
    shader->Unload();
  }
  chain.front()->RecompileIfNeeded();
  int waiting = 0;
  for (int i = 0; i < kChain; ++i) {
    EXPECT_EQ(std::string(chain[static_cast<size_t>(i)]->GetShaderNameText()), name(i)) << i;
    if (chain[static_cast<size_t>(i)]->NeedsCompile()) ++waiting;
  }
  EXPECT_GT(waiting, 0) << "the chain is longer than the nesting limit";
  for (int i = 0; i < kChain; ++i) {
    ShaderAsset* shader = chain[static_cast<size_t>(i)];
    shader->RecompileIfNeeded();
    EXPECT_TRUE(shader->IsSupported()) << i;
    EXPECT_FALSE(shader->NeedsCompile()) << i;
    EXPECT_EQ(std::string(shader->GetShaderNameText()), name(i)) << i;
  }
}

}  // namespace
}  // namespace orrery::shader_compile_test

namespace orrery::shader_compile_test {
namespace {

using namespace shader_test;

// One text naming 60 new keywords, 3,000 new property names and 600 new
// tags: the tables keep room for every other shader of the run.
std::string GreedyText(const char* prefix) {
  std::string text = "shader \"Test/Greedy\" {\n  params {\n";
  for (int i = 0; i < 3000; ++i) text += "    " + std::string(prefix) + "p" + std::to_string(i) + " \"P\" float = 1;\n";
  text += "  }\n  alternative {\n    meta {";
  for (int i = 0; i < 300; ++i) {
    text += " " + std::string(prefix) + "t" + std::to_string(i) + " = \"" + prefix + "v" + std::to_string(i) + "\";";
  }
  text += " }\n    pass {\n      program vtx {\n        variant { text `plain`; }\n        variant { text `many`; keywords";
  for (int i = 0; i < 60; ++i) text += " " + std::string(prefix) + "K" + std::to_string(i);
  text += "; }\n      }\n      program frg { variant { text `fragment`; } }\n    }\n  }\n}\n";
  return text;
}

TEST_F(ShaderTexts, OneTextCannotFillTheProcessWideNameTables) {
  const KeywordTableOfItsOwn keywords;  // the two greedy texts use up the texts' share
  // The shared fallback and the built-in keywords exist first: what is
  // counted below is the greedy text's alone.
  Compile(kVariantText);
  const int32_t keywordsBefore = ShaderKeywordCount();
  const int32_t propertyBefore = MakePropertyNameId("greedy_probe_before");
  const int32_t tagBefore = ShaderTagId("greedy_probe_before");
  testing::ReportCapture reports;
  ShaderAsset* greedy = Compile(GreedyText("g_").c_str());
  EXPECT_TRUE(greedy->IsSupported()) << "the text still compiles, without the names beyond its share";
  const int32_t propertyAfter = MakePropertyNameId("greedy_probe_after");
  const int32_t tagAfter = ShaderTagId("greedy_probe_after");
  EXPECT_LE(ShaderKeywordCount() - keywordsBefore, kNewKeywordsPerText);
  EXPECT_LE(propertyAfter - propertyBefore - 1, kNewPropertyNamesPerText);
  EXPECT_LE(tagAfter - tagBefore - 1, kNewTagsPerText);
  EXPECT_EQ(reports.CountContaining(shader_names::kNameBudgetExceededMessage), 1u) << "one report for the text";

  // The next shader of the run still gets its keywords and names.
  ShaderAsset* later = Compile(kVariantText);
  EXPECT_TRUE(later->IsSupported());
  EXPECT_LT(ShaderKeywordIndex("later_keyword"), kMaxShaderKeywords);
  EXPECT_NE(MakePropertyNameId("later_property"), kNoPropertyId);
  // A second greedy text gets its own share, not more.
  const int32_t keywordsBeforeSecond = ShaderKeywordCount();
  Compile(GreedyText("h_").c_str());
  EXPECT_LE(ShaderKeywordCount() - keywordsBeforeSecond, kNewKeywordsPerText);
}

// Texts named "Test/Hungry<n>", each naming 16 new keywords of its own: each
// stays within its own share, together they would fill the table.
std::string HungryText(int n) {
  std::string text = "shader \"Test/Hungry" + std::to_string(n) + "\" {\n  alternative {\n    pass {\n";
  text += "      program vtx {\n        variant { text `plain`; }\n        variant { text `many`; keywords";
  for (int i = 0; i < kNewKeywordsPerText; ++i) text += " H" + std::to_string(n) + "_K" + std::to_string(i);
  text += "; }\n      }\n      program frg { variant { text `fragment`; } }\n    }\n  }\n}\n";
  return text;
}

TEST_F(ShaderTexts, TextsTogetherCannotFillTheKeywordTableAndTheRefusedTextIsNamed) {
  const KeywordTableOfItsOwn keywords;  // count this run's texts from an empty table
  const int32_t before = ShaderKeywordCount();
  testing::ReportCapture reports;
  constexpr int kTexts = 4;
  for (int n = 0; n < kTexts; ++n) EXPECT_TRUE(Compile(HungryText(n).c_str())->IsSupported()) << n;
  EXPECT_EQ(ShaderKeywordCount() - before, kNewKeywordsForAllTexts);
  EXPECT_LE(before + kNewKeywordsForAllTexts, kMaxShaderKeywords - 8) << "room is left for names outside texts";
  // The texts beyond the share are named, once each; the first ones are not.
  const int refusedFrom = kNewKeywordsForAllTexts / kNewKeywordsPerText;
  for (int n = 0; n < kTexts; ++n) {
    const std::string name = "Test/Hungry" + std::to_string(n);
    size_t named = 0;
    for (const testing::ReportCapture::Report& report : reports.Reports())
      if (report.text.find(shader_names::kKeywordShareOfRunUsedMessage) != std::string::npos &&
          report.text.find(name) != std::string::npos)
        ++named;
    EXPECT_EQ(named, n >= refusedFrom ? 1u : 0u) << name;
  }
  // Names asked for outside a text (the engine, scripts) still get a bit.
  EXPECT_LT(ShaderKeywordIndex("asked_by_a_script"), kMaxShaderKeywords);
}

}  // namespace
}  // namespace orrery::shader_compile_test
