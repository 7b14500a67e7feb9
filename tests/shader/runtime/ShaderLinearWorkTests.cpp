// Converting a pass whose texture stages name many properties grows in step
// with the stages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LinearGrowth.h"
#include "shader/assets/ShaderAssetTestSupport.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderTreeConversion.h"

namespace orrery::shader_linear_work_tests {
namespace {

// The test converts a parsed shader at two stage counts and compares the times, so that work which
// grows faster than the stages is noticed. The prepare step parses the text and keeps the tree,
// and the run step converts that tree and deletes the result, so parsing stays out of run. The
// trees live until the checks are done.
TEST(ShaderLinearWork, APassOfManyStagesConvertsInLinearTime) {
  shader_test::StartShaderWorld();
  std::vector<ShaderParseTree*> trees(2, nullptr);
  // A count of 2000 uses slot 0 and anything larger uses slot 1, so a third size would wrongly
  // share a tree.
  auto treeFor = [&](int64_t n) -> ShaderParseTree*& { return trees[n > 2000 ? 1 : 0]; };
  auto prepare = [&](int64_t n) {
    ShaderParseTree*& tree = treeFor(n);
    if (tree != nullptr) return;
    std::string text = "shader \"Test/Stages\" { alternative { pass {\n";
    for (int64_t i = 0; i < n; ++i) {
      const std::string name = "linear_stage_colour_" + std::to_string(i);
      MakePropertyNameId(name.c_str());
      text += "  stage surface_map { combine texture * constant; constant_color " + name + "; }\n";
    }
    text += "} } }\n";
    ShaderCompileErrorList errors;
    tree = ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), 0, &errors);
  };
  size_t converted = 0;
  auto run = [&](int64_t n) {
    ShaderParseTree* tree = treeFor(n);
    if (tree == nullptr) return;
    std::vector<ObjectRef> dependencies;
    ShaderCompileErrorList errors;
    ShaderObject* shader = BuildShaderObject(*tree, dependencies, true, &errors);
    // Counting the shaders shows that conversion really produced something; a quick failure could
    // otherwise pass as good timing.
    converted += shader != nullptr ? 1 : 0;
    delete shader;
  };
  const double ratio = testing::GrowthRatio(2000, prepare, run);
  ASSERT_NE(trees[0], nullptr);
  ASSERT_NE(trees[1], nullptr);
  EXPECT_GT(converted, 0u);
  EXPECT_LT(ratio, testing::kLinearGrowthBound) << testing::kGrowthFactor << "x the stages took " << ratio << "x the time";
  for (ShaderParseTree* tree : trees) DestroyShaderParseTree(tree);
}

}  // namespace
}  // namespace orrery::shader_linear_work_tests
