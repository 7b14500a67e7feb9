#include <gtest/gtest.h>

#include "ShaderLanguageTestSupport.h"

namespace orrery {
namespace {

TEST(ShaderDocument, EveryExampleDefinitionParsesWithoutMessages) {
  const std::vector<std::string> examples = DocumentExamples();
  ASSERT_GE(examples.size(), 3u);
  for (const std::string& example : examples) {
    ParseResult result = Parse(example);
    EXPECT_NE(result.tree, nullptr) << example;
    EXPECT_TRUE(result.errors.Empty()) << testing::PrintToString(Messages(result.errors)) << "\n" << example;
  }
}

}  // namespace
}  // namespace orrery
