// Conversion of parse trees into shader objects: properties, passes,
// program variants, fallbacks, pass references, dependencies and the
// messages each kind of fault leaves.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/ManagerTable.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/runtime/ShaderTreeConversion.h"

namespace orrery::shader_tree_conversion_test {
namespace {

using namespace shader_test;

// The tests assemble parse trees node by node, without running the parser, compile them and
// inspect the shader, the messages and the dependency list. Helpers add declarations to the tree;
// other shaders are registered by name, or put in the dependency list, before the compile that
// refers to them. The fixture holds the tree, the result and the helper shaders and destroys them
// at the end. A tree whose sub-shaders are all dropped compiles to null, so most tests add at
// least one plain pass.
NormalPassDecl* AddNormalPass(SubShaderDecl& subShader, const char* name = "") {
  NormalPassDecl* pass = new NormalPassDecl;
  pass->state.passName = LabeledString(name);
  subShader.passes.PushBack(pass);
  return pass;
}

SubShaderDecl* AddSubShader(ShaderParseTree& tree) {
  SubShaderDecl* subShader = new SubShaderDecl;
  tree.subShaders.PushBack(subShader);
  return subShader;
}

// The reference is a shader name, a slash and a pass name. The shader name may itself contain
// slashes: "a/b/C" means pass C of shader "a/b".
void AddUsePass(SubShaderDecl& subShader, const char* reference) {
  UsePassDecl* pass = new UsePassDecl;
  pass->reference = LabeledString(reference);
  subShader.passes.PushBack(pass);
}

// The stage declaration is made on first use, so later variants for the same stage join the same
// list instead of replacing it.
ProgramVariantDecl* AddVariant(NormalPassDecl& pass, int32_t stage, const char* text) {
  if (pass.programStages[stage] == nullptr) pass.programStages[stage] = new ProgramStageDecl;
  ProgramVariantDecl* variant = new ProgramVariantDecl;
  variant->text = LabeledString(text);
  pass.programStages[stage]->variants.PushBack(variant);
  return variant;
}

// The text needs to match only at its start, but the line and the warning flag must match exactly,
// so an error with the right words doesn't pass for a warning.
bool HasMessage(const ShaderCompileErrorList& errors, const std::string& start, int32_t line, bool warning) {
  for (const ShaderCompileError& error : errors) {
    if (error.line == line && (error.warning != 0) == warning && error.message.View().substr(0, start.size()) == start)
      return true;
  }
  return false;
}

class TreeConversion : public ::testing::Test {
 protected:
  TreeConversion() {
    StartShaderWorld();
    tree = new ShaderParseTree;
    tree->name = LabeledString("Test/Converted");
  }
  // The result goes before the helper shaders, whose passes it may share through reference counts.
  ~TreeConversion() override {
    DestroyShaderParseTree(tree);
    delete result;
    for (ShaderAsset* shader : shaders) DestroyObjectAndFree(shader);
    if (registry != nullptr) {
      // The slot is cleared first so that the manager table never points at a destroyed registry.
      SetManagerByIndex(kManagerSlotShaderNames, nullptr);
      DestroyObjectAndFree(registry);
    }
    GetGraphicsCapabilities().fixedFunctionPasses = 1;
    // A test may have installed a device that lives on its own stack; restoring the shared one
    // keeps the global pointer valid.
    SetRenderDevice(&Device());
  }
  // The result is overwritten without being deleted, so a test that compiles twice must delete the
  // first one itself. Errors and dependencies are not cleared and carry over from one call to the
  // next.
  ShaderObject* Compile(bool fromDependencies = false) {
    result = nullptr;
    result = CompileShaderTree(fromDependencies, dependencies, *tree, &errors);
    return result;
  }
  // A compiled shader with one sub-shader whose passes carry the names.
  ShaderAsset* MakeNamedShader(const char* name, std::initializer_list<const char*> passNames) {
    ShaderObject* object = MakeShaderObject();
    // The object already comes with one pass, named FIRST here, so the names passed in begin at
    // index 1.
    object->subShaders[0]->passes[0]->name = LabeledString("FIRST");
    for (const char* passName : passNames) {
      ShaderPass* pass = new ShaderPass;
      pass->name = LabeledString(passName);
      // Called for its side effect: it gives the pass its combiner state before the pass is
      // shared.
      pass->IsSupported(object->defaultProperties);
      object->subShaders[0]->AppendPass(pass);
    }
    ShaderAsset* shader = MakeShaderAsset(name, object);
    shaders.push_back(shader);
    return shader;
  }
  // The registry is made on the first registration, so tests that register nothing run without
  // one. The entry links the shader's instance id to its name, which is how a fallback or pass
  // reference finds it.
  void Register(ShaderAsset* shader) {
    if (registry == nullptr) {
      registry = ProduceObjectOfClass<ShaderNameRegistry>();
      SetManagerByIndex(kManagerSlotShaderNames, registry);
    }
    registry->SetEntry(shader->GetInstanceId(), shader->GetShaderNameText());
  }

  ShaderParseTree* tree = nullptr;
  ShaderObject* result = nullptr;
  ShaderCompileErrorList errors;
  // Both input and output: Compile(true) looks up names in this list, and shaders resolved during
  // conversion are added to it.
  std::vector<ObjectRef> dependencies;
  // Helper shaders to be destroyed by the fixture; the registry refers to them by instance id.
  std::vector<ShaderAsset*> shaders;
  ShaderNameRegistry* registry = nullptr;
};

TEST_F(TreeConversion, PropertiesBecomeTheDefaultSheet) {
  const float red[4] = {1, 0, 0, 1};
  AddVectorPropertyDecl(tree->properties, "conv_color", "Colour", kShaderPropertyColor, 0, red);
  // The same four numbers are used for the colour and the vector, so the declared type alone
  // decides what IsColorProperty answers.
  AddVectorPropertyDecl(tree->properties, "conv_vector", "Vector", kShaderPropertyVector, 0, red);
  AddFloatPropertyDecl(tree->properties, "conv_float", "Float", 0, 0.5f);
  AddRangePropertyDecl(tree->properties, "conv_range", "Range", 0, 0.25f, 0.0f, 1.0f);
  TextureDefaultDecl texture;
  texture.defaultTextureName = LabeledString("white");
  AddTexturePropertyDecl(tree->properties, "conv_texture", "Texture", 0, texture);
  // The properties alone would not compile, because a shader needs a usable sub-shader.
  AddNormalPass(*AddSubShader(*tree));
  ASSERT_NE(Compile(), nullptr);
  const MaterialPropertySheet& sheet = *result->defaultProperties;
  EXPECT_TRUE(sheet.IsColorProperty(Id("conv_color")));
  EXPECT_FALSE(sheet.IsColorProperty(Id("conv_vector")));
  EXPECT_FLOAT_EQ(sheet.GetVector(Id("conv_vector"))[0], 1.0f);
  EXPECT_FLOAT_EQ(sheet.GetFloat(Id("conv_float")), 0.5f);
  EXPECT_FLOAT_EQ(sheet.GetFloat(Id("conv_range")), 0.25f);
  EXPECT_NE(sheet.GetTextureBinding(Id("conv_texture")), nullptr);
  EXPECT_TRUE(errors.Empty());
}

TEST_F(TreeConversion, PassesTakeTheirStateAndCollectThePropertiesTheyRead) {
  NormalPassDecl* pass = AddNormalPass(*AddSubShader(*tree), "OUTLINE");
  pass->state.srcBlend = 5;
  pass->state.dstBlend = 6;
  pass->state.srcBlendAlpha = 5;
  pass->state.dstBlendAlpha = 6;
  // Truncation goes towards zero, so -2.7 becomes -2; rounding down would give -3.
  pass->state.offsetUnits = -2.7f;
  pass->state.offsetFactor = 1.5f;
  pass->state.lighting = 1;
  pass->state.diffuse.vectorPropertyId = Id("conv_diffuse");
  // The pair holds a literal and a property id; with an id set, the property must appear in the
  // sub-shader's list.
  pass->state.alphaReference = {0.0f, Id("conv_cutoff")};
  pass->state.color.components[2] = {0.0f, Id("conv_blue")};
  TextureCombinerStage stage;
  stage.textureProperty = Id("conv_albedo");
  stage.matrixProperty = Id("conv_matrix");
  pass->textureStages.PushBack(stage);
  ASSERT_NE(Compile(), nullptr);
  const ShaderPass* built = result->subShaders[0]->passes[0];
  EXPECT_EQ(std::string(built->name.CStr()), "OUTLINE");
  EXPECT_EQ(built->lighting, 1);
  EXPECT_EQ(built->blendDesc.sourceBlend, 5);
  EXPECT_EQ(built->textureStages.size(), 1u);
  // The raster state is seen through the device, whose last recorded description belongs to the
  // pass just built.
  ASSERT_FALSE(Device().rasterDescs.empty());
  EXPECT_FLOAT_EQ(Device().rasterDescs.back().depthBias, -2.0f) << "the depth bias is truncated";
  EXPECT_FLOAT_EQ(Device().rasterDescs.back().slopeScaledDepthBias, 1.5f);
  // The ids are gathered on the sub-shader, not on the pass, and come from vectors, single values,
  // one colour component and a stage matrix.
  const std::vector<int32_t>& ids = result->subShaders[0]->propertyIds;
  for (const char* name : {"conv_diffuse", "conv_cutoff", "conv_blue", "conv_matrix"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), Id(name)), ids.end()) << name;
  EXPECT_EQ(std::find(ids.begin(), ids.end(), Id("conv_albedo")), ids.end()) << "stage textures are not listed";
}

TEST_F(TreeConversion, AShaderThatFallsBackToItselfGetsAWarningAndNoFallback) {
  tree->fallbackName = tree->name;
  AddNormalPass(*AddSubShader(*tree));
  ASSERT_NE(Compile(), nullptr);
  EXPECT_TRUE(result->fallbackName.Empty());
  EXPECT_TRUE(HasMessage(errors, "Shader 'Test/Converted' names itself", 0, true));
}

TEST_F(TreeConversion, AMissingFallbackIsLoggedAndConversionGoesOn) {
  tree->fallbackName = LabeledString("Test/Nowhere");
  AddNormalPass(*AddSubShader(*tree));
  // Nothing was registered, so the lookup fails, yet the shader's own sub-shader is kept and the
  // result is not null.
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(result->GetSubShaderCount(), 1);
}

TEST_F(TreeConversion, FallbackSubShadersAreAppendedAsSharedCopies) {
  ShaderAsset* fallback = MakeNamedShader("Test/Base", {"EXTRA"});
  Register(fallback);
  tree->fallbackName = LabeledString("Test/Base");
  AddNormalPass(*AddSubShader(*tree));
  ASSERT_NE(Compile(), nullptr);
  ASSERT_EQ(result->GetSubShaderCount(), 2);
  // The shader's own sub-shader is index 0 and the fallback's follows at 1. Pass 0 there is FIRST
  // and pass 1 is EXTRA; equal pointers show that the passes are shared and not rebuilt.
  EXPECT_EQ(result->subShaders[1]->passes[1], fallback->GetCompiled()->subShaders[0]->passes[1]);
  EXPECT_EQ(dependencies.size(), 1u) << "the fallback joins the dependency list";
  EXPECT_EQ(dependencies[0].instanceId, fallback->GetInstanceId());
}

struct BadReferenceCase {
  const char* name;
  const char* reference;
};

// Combines the conversion fixture with a parameter, so each malformed reference gets a fresh tree
// and error list.
class BadPassReferences : public TreeConversion, public ::testing::WithParamInterface<BadReferenceCase> {};

TEST_P(BadPassReferences, AddAnErrorAndDropTheirSubShader) {
  AddUsePass(*AddSubShader(*tree), GetParam().reference);
  EXPECT_EQ(Compile(), nullptr);
  // The malformed reference is an error; losing the last sub-shader then adds a separate warning.
  // Both carry line -1.
  EXPECT_TRUE(HasMessage(errors, "Pass reference is not of the form", -1, false));
  EXPECT_TRUE(HasMessage(errors, "No sub-shader", -1, true));
}

// "nopass" has no slash to split at, and "/PASS" leaves the shader name empty.
INSTANTIATE_TEST_SUITE_P(Table, BadPassReferences,
                         ::testing::Values(BadReferenceCase{"NoSlash", "nopass"},
                                           BadReferenceCase{"LeadingSlash", "/PASS"}),
                         [](const ::testing::TestParamInfo<BadReferenceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TreeConversion, PassReferencesShareThePassesOfTheNamedShader) {
  ShaderAsset* source = MakeNamedShader("a/b", {"C", "C", "D"});
  Register(source);
  AddUsePass(*AddSubShader(*tree), "a/b/C");
  ASSERT_NE(Compile(), nullptr);
  const SubShader* subShader = result->subShaders[0];
  // The source holds FIRST, C, C and D. Both passes named C are taken, from indices 1 and 2, and
  // the others are left out.
  ASSERT_EQ(subShader->passes.size(), 2u);
  EXPECT_EQ(subShader->passCount, 2);
  EXPECT_EQ(subShader->passes[0], source->GetCompiled()->subShaders[0]->passes[1]);
  // One reference belongs to the source shader and one to the new sub-shader.
  EXPECT_EQ(subShader->passes[0]->referenceCount, 2);
}

TEST_F(TreeConversion, AReferenceWrittenInLowerCaseOrToAMissingShaderDropsTheSubShaderSilently) {
  Register(MakeNamedShader("a/b", {"C"}));
  // The shader is found but its pass is named "C", and the comparison respects case.
  AddUsePass(*AddSubShader(*tree), "a/b/c");
  AddUsePass(*AddSubShader(*tree), "Test/Missing/C");
  // Without this flag the loss of both sub-shaders would leave the "No sub-shader" warning in the
  // list.
  tree->quietWhenUnsupported = 1;
  EXPECT_EQ(Compile(), nullptr);
  EXPECT_TRUE(errors.Empty()) << "no entry for a missing pass, and a quiet shader adds no warning";
}

TEST_F(TreeConversion, ReferencesResolveAmongTheDependenciesOnlyWhenAsked) {
  // The shader is deliberately not registered by name, so the dependency list is the sole way to
  // find it.
  ShaderAsset* source = MakeNamedShader("Test/Listed", {"P"});
  AddUsePass(*AddSubShader(*tree), "Test/Listed/P");
  EXPECT_EQ(Compile(true), nullptr) << "an empty dependency list finds nothing";
  delete result;
  dependencies.push_back(ObjectRef(source->GetInstanceId()));
  ASSERT_NE(Compile(true), nullptr);
  // The shader was already listed, so resolving the reference must not add it again.
  EXPECT_EQ(dependencies.size(), 1u);
}

TEST_F(TreeConversion, ConstantBuffersAreRoundedToSixteenBytesAndFindTheirBindPoints) {
  NormalPassDecl* pass = AddNormalPass(*AddSubShader(*tree));
  ProgramVariantDecl* variant = AddVariant(*pass, 1, "!!GLSL void main() {}");
  // Sizes round up to the next multiple of 16: 20 becomes 32, 32 stays as it is, and the negative
  // size below becomes 0.
  AddConstantBufferDecl(*variant, "conv_buffer_a", 20);
  AddProgramValueParam(*variant, 0, 4, "conv_in_buffer");
  AddConstantBufferDecl(*variant, "conv_buffer_b", 32);
  AddConstantBufferDecl(*variant, "conv_buffer_c", -5);
  // Buffer b is bound twice to show that the later bind point, 4, replaces 3; buffer a has no bind
  // and keeps -1.
  AddConstantBufferBind(*variant, "conv_buffer_b", 3);
  AddConstantBufferBind(*variant, "conv_buffer_b", 4);
  AddVariant(*pass, 2, "!!GLSL void main() {}");
  ASSERT_NE(Compile(), nullptr);
  // Stages keep the index they were declared with, so the variant added to stage 1 is read back
  // from stage 1.
  ProgramVariantSet* set = result->subShaders[0]->passes[0]->stages[1];
  ASSERT_NE(set, nullptr);
  const ProgramVariant* built = set->GetVariant(0);
  ASSERT_EQ(built->constantBuffers.size(), 3u);
  EXPECT_EQ(built->constantBuffers[0].byteSize, 32);
  EXPECT_EQ(built->constantBuffers[0].bindIndex, -1);
  EXPECT_EQ(built->constantBuffers[1].byteSize, 32);
  EXPECT_EQ(built->constantBuffers[1].bindIndex, 4) << "the last equal bind point wins";
  EXPECT_EQ(built->constantBuffers[2].byteSize, 0);
  EXPECT_EQ(built->channels.slots[kBatchSlotPosition], 0) << "a variant with no bindings reads positions";
}

TEST_F(TreeConversion, AVariantForAnotherDeviceLeavesItsStageFailedAndThePassUnsupported) {
  testing::RecordingRenderDevice openGL(kRendererOpenGL);
  // This device is local to the test; the fixture's destructor puts the shared one back.
  SetRenderDevice(&openGL);
  NormalPassDecl* pass = AddNormalPass(*AddSubShader(*tree));
  // The GLES program can't be used on the OpenGL device, so the pass is unsupported. It is the
  // only pass of the only sub-shader, and the whole compile yields null.
  AddVariant(*pass, 1, "!!GLES void main() {}");
  EXPECT_EQ(Compile(), nullptr);
  EXPECT_TRUE(HasMessage(errors, "No sub-shader", -1, true));
}

TEST_F(TreeConversion, ANamedDependencyIsResolvedAndListed) {
  ShaderAsset* helper = MakeNamedShader("Test/Helper", {});
  Register(helper);
  ShaderDependencyDecl dependency;
  dependency.dependencyName = LabeledString("outline");
  dependency.shaderName = LabeledString("Test/Helper");
  tree->dependencies.push_back(dependency);
  AddNormalPass(*AddSubShader(*tree));
  ASSERT_NE(Compile(), nullptr);
  EXPECT_EQ(std::string(result->FindDependency("outline")->CStr()), "Test/Helper");
  // The lookup goes by the dependency's own name, not the shader's, and an unknown name gives
  // null.
  EXPECT_EQ(result->FindDependency("other"), nullptr);
  ASSERT_EQ(dependencies.size(), 1u);
  // Compile would overwrite the pointer and leak the first result. The dependency list is kept on
  // purpose, so a duplicate entry would raise its size to 2.
  delete result;
  Compile();  // resolving again lists the shader once
  EXPECT_EQ(dependencies.size(), 1u);
}

}  // namespace
}  // namespace orrery::shader_tree_conversion_test
