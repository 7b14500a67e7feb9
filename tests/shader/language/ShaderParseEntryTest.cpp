/*
 * Parses whole shader definitions and checks what a call hands back: the tree or null, the
 * messages, and the name of the last parsed shader. Most cases go through the helper Parse, which
 * bundles tree and error list; a few call ParseShaderDefinition directly to control the length,
 * the null text or the null list. Expected messages are written as line number, colon and text.
 * The name outlives the call and is replaced by the next parse, so it is read right after the
 * parse it belongs to.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ShaderLanguageTestSupport.h"
#include "shader/language/ShaderLanguageTexts.h"

namespace orrery::shader_parse_entry_test {
namespace {

namespace texts = language_texts;

const std::string kSyntax = texts::kSyntaxErrorMessage;

TEST(ShaderDocument, EveryExampleDefinitionParsesWithoutMessages) {
  const std::vector<std::string> examples = DocumentExamples();
  // Without this an empty list would let the loop below pass while checking nothing.
  ASSERT_GE(examples.size(), 4u);
  for (const std::string& example : examples) {
    ParseResult result = Parse(example);
    EXPECT_NE(result.tree, nullptr) << example;
    EXPECT_TRUE(result.errors.Empty()) << ::testing::PrintToString(Messages(result.errors)) << "\n" << example;
  }
}

TEST(ShaderParseEntry, AnEmptyTextIsASyntaxErrorWithoutAName) {
  // Plants a stale name, so the check below proves that the parse cleared it and not merely that
  // none was set.
  SetLastParsedShaderName("left from before");
  ParseResult result = Parse("");
  EXPECT_EQ(result.tree, nullptr);
  EXPECT_EQ(Messages(result.errors), std::vector<std::string>{"1: " + kSyntax});
  EXPECT_TRUE(LastParsedShaderName().Empty());
  ShaderCompileErrorList errors;
  EXPECT_EQ(ParseShaderDefinition(nullptr, 100, 4, &errors), nullptr) << "a null text is the empty text";
  EXPECT_EQ(ParseShaderDefinition("shader \"x\" { }", -1, 4, &errors), nullptr) << "so is a negative length";
}

TEST(ShaderParseEntry, OnlyLengthBytesAreRead) {
  const char text[] = "shader \"a\" { }garbage that is not read";
  ParseResult result;
  // The definition up to its closing brace is 14 bytes long; the words after it would be a syntax
  // error if they were read.
  result.tree.reset(ParseShaderDefinition(text, 14, 4, &result.errors));
  EXPECT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty());
}

TEST(ShaderParseEntry, AFailedParseKeepsTheNameItRead) {
  ParseResult result = Parse("shader \"Broken/One\" {\n alternative {\n pass {\n");
  EXPECT_EQ(result.tree, nullptr);
  EXPECT_EQ(Messages(result.errors), std::vector<std::string>{"4: " + kSyntax});
  EXPECT_EQ(LastParsedShaderName(), "Broken/One");
}

TEST(ShaderParseEntry, TwoParsesInARowStartAfresh) {
  // Breaks off with five scopes open and a cull setting made, so that anything kept for the next
  // parse would show up there.
  ParseResult first = Parse("shader \"First\" {\n group {\n alternative {\n pass { cull off; program vtx { "
                            "variant { text \"x\";\n");
  EXPECT_EQ(first.tree, nullptr);
  ParseResult second = Parse("shader \"Second\" { alternative { pass { } } }");
  ASSERT_NE(second.tree, nullptr);
  EXPECT_TRUE(second.errors.Empty());
  EXPECT_EQ(LastParsedShaderName(), "Second");
  const auto* pass = static_cast<const NormalPassDecl*>(second.tree->subShaders[0]->passes[0]);
  // 2 is the cull mode of a pass that sets none.
  EXPECT_EQ(pass->state.cullMode, 2) << "nothing of the first parse's open scopes remains";
  EXPECT_EQ(pass->programStages[1], nullptr);
  ParseResult third = Parse("shader \"Third\" {\n\n cull; }");
  EXPECT_EQ(Messages(third.errors), std::vector<std::string>{"3: " + kSyntax}) << "lines start at 1 again";
}

TEST(ShaderParseEntry, ABindingErrorWithCorrectSyntaxReturnsTheTree) {
  // The grammar accepts this line and only the pairing is refused, so a tree that is not null does
  // not mean that there were no errors.
  ParseResult result = Parse("shader \"a\" { alternative { pass { inputs { normal -> position; } } } }");
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(result.errors.Size(), 1u);
  EXPECT_TRUE(HasShaderCompileErrors(&result.errors));
}

std::string Nested(int depth) {
  return "shader \"deep\" { alternative { pass { stage t { combine " + std::string(depth, '(') + "texture" +
         std::string(depth, ')') + "; } } } }";
}

TEST(ShaderParseEntry, NestingBeyondTheStackLimitIsRefused) {
  // The two depths bracket the limit without pinning it: 9,000 must fit, and 20,000 must end in a
  // message and no tree.
  ParseResult fits = Parse(Nested(9000));
  ASSERT_NE(fits.tree, nullptr);
  EXPECT_TRUE(fits.errors.Empty());
  ParseResult deep = Parse(Nested(20000));
  EXPECT_EQ(deep.tree, nullptr);
  EXPECT_EQ(Messages(deep.errors), std::vector<std::string>{"1: " + std::string(texts::kStackExhaustedMessage)});
}

TEST(ShaderParseEntry, StateCopiesAreBoundedByTheTextLength) {
  // Every pass copies the tags in force: 2,000 tags copied into 2,000 passes
  // would be millions of entries from 30 KB of text. The parse stops with a
  // message instead, after about one copied entry per byte.
  std::string text = "shader \"tags\" { alternative { meta {";
  for (int i = 0; i < 2000; ++i) text += " t" + std::to_string(i) + "=v;";
  text += " }";
  // Each pass adds only 7 bytes of text but would copy 2,000 tags.
  for (int i = 0; i < 2000; ++i) text += " pass{}";
  text += " } }";
  ParseResult result = Parse(text);
  EXPECT_EQ(result.tree, nullptr);
  ASSERT_EQ(result.errors.Size(), 1u);
  EXPECT_EQ(result.errors.begin()->message, texts::kTooManyStatesMessage);
}

TEST(ShaderParseEntry, TagsInManyPassesStayWithinTheBoundWhenTheTextJustifiesThem) {
  std::string text = "shader \"tags\" { alternative { meta {";
  for (int i = 0; i < 20; ++i) text += " t" + std::to_string(i) + "=v;";
  text += " }";
  // 20 tags in 400 passes make 8,000 copies, while the passes alone are 51 bytes each, or 20,400
  // bytes.
  for (int i = 0; i < 400; ++i) text += " pass { cull off; depth_test less; blend one one; }";
  text += " } }";
  ParseResult result = Parse(text);
  ASSERT_NE(result.tree, nullptr);
  EXPECT_TRUE(result.errors.Empty());
}

TEST(ShaderParseEntry, ManyPlainPassesStayWithinTheBound) {
  std::string text = "shader \"passes\" { alternative { meta { a = b; c = d; }";
  for (int i = 0; i < 5000; ++i) text += " pass { }";
  text += " } }";
  ParseResult result = Parse(text);
  ASSERT_NE(result.tree, nullptr);
  EXPECT_EQ(result.tree->subShaders[0]->passes.Size(), 5000u);
}

TEST(ShaderParseEntry, ThreadsParseAtTheSameTimeAndSeeTheirOwnNames) {
  const std::vector<std::string> examples = DocumentExamples();
  std::vector<std::thread> threads;
  // One counter for each thread, sized before the threads start, so no two threads write the same
  // element and no lock is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the vectors are captured by
    // reference and outlive the threads, which are joined below.
    threads.emplace_back([t, &examples, &failures] {
      for (int round = 0; round < 50; ++round) {
        for (const std::string& example : examples) {
          ParseResult result = Parse(example, t == 0 ? 0 : 8);
          if (result.tree == nullptr || !result.errors.Empty()) ++failures[t];
          if (result.tree != nullptr && LastParsedShaderName() != result.tree->name) ++failures[t];
        }
        ParseResult own = Parse("shader \"thread " + std::to_string(t) + "\" { }");
        if (LastParsedShaderName() != "thread " + std::to_string(t)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ShaderParseEntry, ANulByteInsideTheTextIsASyntaxError) {
  // The length is given because the constructor would otherwise stop at the NUL byte.
  const std::string text("shader \"a\" {\n\0 }", 16);
  ParseResult result = Parse(text);
  EXPECT_EQ(Messages(result.errors), std::vector<std::string>{"2: " + kSyntax});
}

TEST(ShaderParseEntry, MessagesWithoutAListAreDropped) {
  EXPECT_EQ(ParseShaderDefinition("oops", 4, 4, nullptr), nullptr);
  // Returns a raw pointer that the caller has to destroy.
  ShaderParseTree* tree = ParseShaderDefinition("shader \"a\" { }", 14, 4, nullptr);
  EXPECT_NE(tree, nullptr);
  DestroyShaderParseTree(tree);
  DestroyShaderParseTree(nullptr);
}

}  // namespace
}  // namespace orrery::shader_parse_entry_test
