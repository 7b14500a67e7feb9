// The GLSL text helpers both OpenGL devices share: the search primitives at
// the ends of a text and across CR/LF runs, the section split, the fog
// patches with and without their markers, the array uniform test and the
// compiler messages' lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/gl/GlslTextNames.h"
#include "gfx/gl/GlslTextPatches.h"
#include "shader/language/ShaderCompileErrorList.h"

namespace orrery::glsl_text_patches_test {
namespace {

// Advances by one character after a match, so overlapping matches would count too ("aa" occurs
// twice in "aaa").
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// from is the starting position, result the position afterwards. inside is the return value: true
// only if text is left at the new position.
struct StatementEndCase {
  const char* name;
  const char* text;
  size_t from;
  bool inside;
  size_t result;
};

class StatementEnds : public ::testing::TestWithParam<StatementEndCase> {};

TEST_P(StatementEnds, MovePastTheSemicolonAndItsLineBreaks) {
  const StatementEndCase& c = GetParam();
  // The position is passed by reference, both start and result, so the test checks it as well as
  // the return value.
  size_t position = c.from;
  EXPECT_EQ(FindStatementEnd(position, LabeledString(c.text)), c.inside);
  EXPECT_EQ(position, c.result);
}

// In CrLfRun the semicolon is at 5 and the breaks fill 6 to 9, so the result is 10. Only line
// breaks are skipped: in BlankAfterIsKept the position stays on the blank at 6. Without a
// semicolon it goes to the end of the text, and a start past the end is left alone at 9.
// SecondStatement starts at 2, finds the semicolon at 3, skips the break at 4 and stops at 5.
INSTANTIATE_TEST_SUITE_P(Texts, StatementEnds,
                         ::testing::Values(StatementEndCase{"PlainLineFeed", "a = 1;\nb", 0, true, 7},
                                           StatementEndCase{"CrLfRun", "a = 1;\r\n\r\nb", 0, true, 10},
                                           StatementEndCase{"BlankAfterIsKept", "a = 1; b", 0, true, 6},
                                           StatementEndCase{"LastCharacterIsTheSemicolon", "a = 1;", 0, false, 6},
                                           StatementEndCase{"OnlyLineBreaksAfter", "a;\n\n", 0, false, 4},
                                           StatementEndCase{"NoSemicolon", "a = 1", 0, false, 5},
                                           StatementEndCase{"FromPastTheEnd", "a;b", 9, false, 9},
                                           StatementEndCase{"SecondStatement", "a;b;\nc", 2, true, 5}),
                         [](const auto& info) { return info.param.name; });

// from lies inside a statement, and the search runs backwards from there; result is the first
// character of that statement.
struct StatementStartCase {
  const char* name;
  const char* text;
  size_t from;
  size_t result;
};

class StatementStarts : public ::testing::TestWithParam<StatementStartCase> {};

TEST_P(StatementStarts, StopAfterTheSemicolonOrBraceAndBlanks) {
  const StatementStartCase& c = GetParam();
  size_t position = c.from;
  FindStatementStart(position, LabeledString(c.text));
  EXPECT_EQ(position, c.result);
}

// In AfterSemicolon the search goes back from 9 to the semicolon at 1, then forward over the CR,
// LF, tab and blank at 2 to 5, and stops at 6. With no semicolon or brace before it, the statement
// starts at the text's beginning after its blanks, so AtTheStart gives 2. NearestOfTwo must stop
// at the semicolon at 4, not at the brace at 2.
INSTANTIATE_TEST_SUITE_P(Texts, StatementStarts,
                         ::testing::Values(StatementStartCase{"AfterSemicolon", "a;\r\n\t b = c", 9, 6},
                                           StatementStartCase{"AfterBrace", "{ \vx = 1", 6, 3},
                                           StatementStartCase{"AtTheStart", "  x = 1", 4, 2},
                                           StatementStartCase{"FromZero", "x", 0, 0},
                                           StatementStartCase{"NearestOfTwo", "a;{b; c", 6, 6}),
                         [](const auto& info) { return info.param.name; });

// result is the offset of the first character after the marker's line, or -1 if there is no marker
// or no line break after it.
struct LineAfterCase {
  const char* name;
  const char* marker;
  const char* text;
  int64_t result;
};

class LinesAfterMarkers : public ::testing::TestWithParam<LineAfterCase> {};

TEST_P(LinesAfterMarkers, StartAfterTheLineBreakRun) {
  const LineAfterCase& c = GetParam();
  EXPECT_EQ(FindLineAfterMarker(c.marker, LabeledString(c.text)), c.result);
}

// The rest of the marker's line is skipped with it: in LineFeed the marker is at 2, the break at 6
// and the result 7. BreakIsTheLastCharacter gives 3, the length of the text, and not -1, so a
// caller can get a position with no character behind it.
INSTANTIATE_TEST_SUITE_P(Texts, LinesAfterMarkers,
                         ::testing::Values(LineAfterCase{"LineFeed", "#m", "x #m y\nz", 7},
                                           LineAfterCase{"CrLfRuns", "#m", "#m\r\n\r\nz", 6},
                                           LineAfterCase{"FirstOccurrence", "#m", "#m\na\n#m\nb", 3},
                                           LineAfterCase{"MarkerMissing", "#m", "abc\n", -1},
                                           LineAfterCase{"MarkerOnTheLastLine", "#m", "a\n#m x", -1},
                                           LineAfterCase{"BreakIsTheLastCharacter", "#m", "#m\n", 3}),
                         [](const auto& info) { return info.param.name; });

// common is what remains once both sections have been taken out.
struct SectionCase {
  const char* name;
  const char* text;
  const char* vertex;
  const char* fragment;
  const char* common;
};

class Sections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(Sections, SplitIntoStagesAndCommonText) {
  const SectionCase& c = GetParam();
  // The same object is source and remainder in both calls, so ExtractGlslSection must cope with
  // its output replacing its input. The second call works on what the first one left.
  LabeledString common(c.text);
  const LabeledString vertex = ExtractGlslSection(glsltext::kVertexWord, common, &common);
  const LabeledString fragment = ExtractGlslSection(glsltext::kFragmentWord, common, &common);
  EXPECT_EQ(vertex.View(), c.vertex);
  EXPECT_EQ(fragment.View(), c.fragment);
  EXPECT_EQ(common.View(), c.common);
}

// A section runs from just after its stage word to just before the matching #endif, so it keeps
// the line break after the opening. The cut takes the two directives but not the break behind
// #endif, which is why BothSections leaves "C\n" + "\nD\n" + "\nE". In NestedIfdefCountsOnce the
// inner #ifdef also contains "#if"; counted twice, it would leave the section open and the result
// empty. A section that is not closed leaves the common text untouched.
INSTANTIATE_TEST_SUITE_P(
    Texts, Sections,
    ::testing::Values(
        SectionCase{"BothSections", "C\n#ifdef VERTEX\nV\n#endif\nD\n#ifdef FRAGMENT\nF\n#endif\nE", "\nV\n", "\nF\n",
                    "C\n\nD\n\nE"},
        SectionCase{"NoVertexSection", "C\n#ifdef FRAGMENT\nF\n#endif\n", "", "\nF\n", "C\n\n"},
        SectionCase{"CommonTextOnly", "uniform vec4 c;\n", "", "", "uniform vec4 c;\n"},
        SectionCase{"NestedOpeningNeedsItsOwnEnd", "#ifdef VERTEX\n#if A\nx\n#endif\ny\n#endif\nz", "\n#if A\nx\n#endif\ny\n",
                    "", "\nz"},
        SectionCase{"NestedIfdefCountsOnce", "#ifdef VERTEX\n#ifdef B\n#endif\n#endif", "\n#ifdef B\n#endif\n", "", ""},
        SectionCase{"UnbalancedGivesEmpty", "#ifdef VERTEX\n#if A\n#endif\n", "", "", "#ifdef VERTEX\n#if A\n#endif\n"},
        SectionCase{"NeverClosed", "#ifdef FRAGMENT\nF", "", "", "#ifdef FRAGMENT\nF"}),
    [](const auto& info) { return info.param.name; });

// 200000 openings against 1000 ends never balance. No clock is read: a search that started over
// for each nested opening would show up as a test that takes far too long. The failed search must
// also leave the remainder argument as it was.
TEST(GlslSections, EndlesslyNestedTextGivesAnEmptySectionInLinearTime) {
  std::string text = "#ifdef VERTEX\n";
  for (int i = 0; i < 200000; ++i) text += "#if X\n";
  for (int i = 0; i < 1000; ++i) text += "#endif\n";
  LabeledString remaining("unchanged");
  EXPECT_TRUE(ExtractGlslSection(glsltext::kVertexWord, LabeledString(text), &remaining).Empty());
  EXPECT_EQ(remaining.View(), "unchanged");
}

// The tests rely on this layout: the first #endif closes the vertex section and the last one the
// fragment section, and each output is written once.
constexpr const char* kDesktopProgram =
    "uniform mat4 mvp;\n"
    "#ifdef VERTEX\n"
    "attribute vec4 pos;\n"
    "void main() {\n"
    "  gl_Position = mvp * pos;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() {\n"
    "  gl_FragColor = vec4(1.0);\n"
    "}\n"
    "#endif\n";

// Each stage's entry function is wrapped inside its own section: the
// program's writes all stay, and the fog works on what they left.
TEST(DesktopFogPatch, WrapsEachStagesEntryFunctionInsideItsSection) {
  // Kinds start at 1, while the table of openings starts at 0, hence kind - 1 below.
  for (int32_t kind = 1; kind <= 3; ++kind) {
    LabeledString text(kDesktopProgram);
    ASSERT_TRUE(PatchDesktopFogCode(text, kind)) << kind;
    const std::string_view view = text.View();
    EXPECT_EQ(view.find(glsltext::kDesktopFogDeclarations), 0u);
    EXPECT_EQ(Count(view, "void orr_UnfoggedMain() {"), 2u);
    // Two new entry functions, one per section, each calling the renamed one before anything else.
    EXPECT_EQ(Count(view, "void main() {\n  orr_UnfoggedMain();"), 2u);
    const size_t vertexEnd = view.find("#endif");
    const size_t fragmentStart = view.find("#ifdef FRAGMENT");
    const size_t coordinate = view.find(glsltext::kDesktopFogCoordStatement);
    // A missing text gives npos, the largest size_t, which would pass this check; the upper bound
    // on the next line is what catches it.
    EXPECT_GT(coordinate, view.find("gl_Position = mvp * pos;\n"));
    EXPECT_LT(coordinate, vertexEnd);
    const size_t fog = view.find(glsltext::kDesktopFogOpenings[kind - 1]);
    EXPECT_GT(fog, fragmentStart);
    EXPECT_GT(fog, view.find("gl_FragColor = vec4(1.0);\n"));
    EXPECT_LT(fog, view.rfind("#endif"));
    // The program writes only the whole gl_FragColor, so both mentions of .rgb come from the
    // inserted fog.
    EXPECT_EQ(Count(view, "gl_FragColor.rgb"), 2u);
    EXPECT_EQ(Count(view, "gl_FragColor = vec4(1.0);"), 1u);
  }
}

// Covers two separate rules: fog goes to gl_FragData[0] when the program writes that, and kind 0
// succeeds without inserting a fog mix.
TEST(DesktopFogPatch, PrefersTheFirstTargetOutputAndKindsOutsideTheRangeInsertNothing) {
  std::string program(kDesktopProgram);
  // 12 is the length of "gl_FragColor".
  program.replace(program.find("gl_FragColor"), 12, "gl_FragData[0]");
  LabeledString text(program);
  ASSERT_TRUE(PatchDesktopFogCode(text, 2));
  EXPECT_EQ(Count(text.View(), "gl_FragData[0].rgb"), 2u);
  LabeledString unchanged(kDesktopProgram);
  EXPECT_TRUE(PatchDesktopFogCode(unchanged, 0));
  EXPECT_EQ(Count(unchanged.View(), glsltext::kDesktopFogMiddle), 0u);
}

// removed is replaced wherever it occurs in the desktop program; replacement keeps the rest of the
// text well formed.
struct MissingMarkerCase {
  const char* name;
  const char* removed;
  const char* replacement;
};

class DesktopFogMissingMarkers : public ::testing::TestWithParam<MissingMarkerCase> {};

TEST_P(DesktopFogMissingMarkers, ReturnFalse) {
  std::string program(kDesktopProgram);
  // Searches from the start after each replacement. This ends because no replacement contains the
  // text it replaces; a new case must keep to that.
  for (size_t at = program.find(GetParam().removed); at != std::string::npos; at = program.find(GetParam().removed)) {
    program.replace(at, std::string_view(GetParam().removed).size(), GetParam().replacement);
  }
  LabeledString text(program);
  EXPECT_FALSE(PatchDesktopFogCode(text, 1));
}

// The section openings become "#if 1", so that each #endif still has its partner and the missing
// stage word alone causes the failure.
INSTANTIATE_TEST_SUITE_P(Markers, DesktopFogMissingMarkers,
                         ::testing::Values(MissingMarkerCase{"VertexSection", "#ifdef VERTEX", "#if 1"},
                                           MissingMarkerCase{"Position", "gl_Position", "gl_PointSize"},
                                           MissingMarkerCase{"FragmentSection", "#ifdef FRAGMENT", "#if 1"},
                                           MissingMarkerCase{"ColourOutput", "gl_FragColor", "discardedOut"}),
                         [](const auto& info) { return info.param.name; });

// Unlike the desktop program, each stage is a whole text of its own, without sections.
constexpr const char* kEsVertex =
    "attribute vec4 pos;\nuniform mat4 mvp;\nvoid main() {\n  gl_Position = mvp * pos;\n}\n";
// One write sits inside a block and the other after an else without braces, so a statement
// inserted after either would miss the other path or break the syntax.
constexpr const char* kEsFragment =
    "uniform vec4 tint;\nvoid main() {\n  if (tint.a < 0.5) { gl_FragColor = tint; } else gl_FragColor = vec4(1.0);\n}\n";

// The program's own entry function is renamed and a new one calls it and
// then fogs what it left, so writes inside blocks and later writes all
// count (putting the mix after the first write would lose both).
TEST(ProgramFogPatch, WrapsTheEntryFunctionAndFogsWhatItLeft) {
  for (int32_t kind = 1; kind <= 3; ++kind) {
    // precise also serves as an index into the declaration and statement tables: false picks entry
    // 0, true entry 1.
    for (bool precise : {false, true}) {
      LabeledString vertex(kEsVertex);
      LabeledString fragment(kEsFragment);
      ASSERT_TRUE(PatchProgramFogCode(vertex, fragment, kind, precise));
      const std::string_view v = vertex.View();
      const std::string_view f = fragment.View();
      // The program's text comes first, unchanged but for the name.
      EXPECT_EQ(v.find("attribute vec4 pos;\nuniform mat4 mvp;\nvoid orr_UnfoggedMain() {\n  gl_Position = mvp * pos;"), 0u);
      EXPECT_EQ(f.find("uniform vec4 tint;\nvoid orr_UnfoggedMain() {\n  if (tint.a < 0.5) { gl_FragColor = tint; } "
                       "else gl_FragColor = vec4(1.0);\n}\n"), 0u);
      // Then the declarations and the new entry, which calls the old one
      // before it works out the fog.
      const size_t vertexDeclarations = v.find(glsltext::kVertexFogDeclarations[precise]);
      const size_t fragmentDeclarations = f.find(glsltext::kFragmentFogDeclarations[precise]);
      // These must be found before the order checks below, since a comparison with npos says
      // nothing about order.
      ASSERT_NE(vertexDeclarations, std::string_view::npos);
      ASSERT_NE(fragmentDeclarations, std::string_view::npos);
      EXPECT_LT(v.find("void main() {\n  orr_UnfoggedMain();"), v.find(glsltext::kVertexFogStatements[kind - 1][precise]));
      EXPECT_GT(v.find("void main()"), vertexDeclarations);
      EXPECT_NE(f.find("  orr_UnfoggedMain();\n  gl_FragColor.rgb = mix(orr_FogColor.rgb, gl_FragColor.rgb, orr_FogFactor);\n}\n"),
                std::string_view::npos);
      EXPECT_GT(f.find("void main()"), fragmentDeclarations);
      // Every write the program makes stays where it was.
      EXPECT_EQ(Count(f, "gl_FragColor = "), 2u);
      // The old definition was renamed and the call reads orr_UnfoggedMain, so only the new entry
      // matches.
      EXPECT_EQ(Count(f, "void main("), 1u);
      EXPECT_EQ(Count(v, "void main("), 1u);
    }
  }
}

struct EntryRenameCase {
  const char* name;
  const char* fragment;
  const char* expectedStart;  // the patched text starts with it
};

// Calls the fragment patch directly, with a text for each way in which "main" can appear.
class ProgramFogEntryNames : public ::testing::TestWithParam<EntryRenameCase> {};

TEST_P(ProgramFogEntryNames, RenameOnlyTheEntryFunction) {
  LabeledString fragment(GetParam().fragment);
  ASSERT_TRUE(PatchFragmentFogCode(fragment, true));
  // Finding the text at offset 0 makes this a prefix test; what the patch appends is left out of
  // it.
  EXPECT_EQ(fragment.View().find(GetParam().expectedStart), 0u) << fragment.View();
}

// Only the whole word "main" followed by a parenthesis, with or without blanks between, is
// renamed. mainColour and domain contain the word inside a longer name, and main_tint goes on
// after it, so all three must stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, ProgramFogEntryNames,
    ::testing::Values(
        EntryRenameCase{"BlanksBeforeTheParenthesis", "void main (void) { gl_FragColor = vec4(1.0); }\n",
                        "void orr_UnfoggedMain (void) { gl_FragColor"},
        EntryRenameCase{"LongerNamesStay", "vec4 mainColour() { return vec4(1.0); }\nfloat domain = 1.0;\n"
                        "void main() { gl_FragColor = mainColour() * domain; }\n",
                        "vec4 mainColour() { return vec4(1.0); }\nfloat domain = 1.0;\nvoid orr_UnfoggedMain() {"},
        EntryRenameCase{"NameWithoutCallStays", "#define main_tint 1.0\nvoid main() { gl_FragColor = vec4(main_tint); }\n",
                        "#define main_tint 1.0\nvoid orr_UnfoggedMain() {"},
        EntryRenameCase{"FirstTargetOutput", "void main() { gl_FragData[0] = vec4(1.0); }\n",
                        "void orr_UnfoggedMain() { gl_FragData[0] = vec4(1.0); }\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramFogPatch, TheFirstTargetOutputIsTheOneFogged) {
  LabeledString fragment("void main() { gl_FragData[0] = vec4(1.0); }\n");
  ASSERT_TRUE(PatchFragmentFogCode(fragment, false));
  EXPECT_NE(fragment.View().find("gl_FragData[0].rgb = mix(orr_FogColor.rgb, gl_FragData[0].rgb, orr_FogFactor);"),
            std::string_view::npos);
}

// Each call lacks one thing the patch needs: the position write, the colour output or the entry
// function. The last call is the opposite case: kind 0 asks for no fog, so it returns true and
// leaves the text alone.
TEST(ProgramFogPatch, MissingMarkersReturnFalse) {
  LabeledString vertex("void main() { gl_PointSize = 1.0; }\n");
  LabeledString fragment(kEsFragment);
  EXPECT_FALSE(PatchProgramFogCode(vertex, fragment, 1, true));
  // The vertex stage failed, so the fragment stage is left as it was.
  EXPECT_EQ(fragment.View(), kEsFragment);
  LabeledString noOutput("void main() { }\n");
  EXPECT_FALSE(PatchFragmentFogCode(noOutput, true));
  // An output but no entry function to wrap.
  LabeledString noEntry("vec4 f() { gl_FragColor = vec4(1.0); return vec4(0.0); }\n");
  EXPECT_FALSE(PatchFragmentFogCode(noEntry, true));
  LabeledString vertexOnly(kEsVertex);
  EXPECT_TRUE(PatchVertexFogCode(vertexOnly, true, 0));
  EXPECT_EQ(vertexOnly.View(), kEsVertex);
}

TEST(ProgramFogPatch, CostGrowsLinearlyWithTheNumberOfMentions) {
  std::string body = "void main() {\n";
  // Each pass adds an output write and a "main" followed by blanks and a parenthesis, so both
  // searches meet 100000 matches in about three million characters. Moving the rest of the text at
  // each rename would make the cost quadratic.
  for (int i = 0; i < 100000; ++i) body += "gl_FragColor=vec4(0.0); main  (";
  body += "}\n";
  LabeledString fragment(body);
  ASSERT_TRUE(PatchFragmentFogCode(fragment, true));
  EXPECT_EQ(Count(fragment.View(), glsltext::kWrappedEntryName), 100000u + 2u);  // the definition and the call
}

// size is the element count reported for the uniform; hasSuffix says whether the name ends in
// "[0]".
struct ArrayNameCase {
  const char* name;
  const char* uniform;
  int32_t size;
  bool isArray;
  bool hasSuffix;
};

class ArrayUniformNames : public ::testing::TestWithParam<ArrayNameCase> {};

TEST_P(ArrayUniformNames, AreArraysBySizeOrSuffix) {
  const ArrayNameCase& c = GetParam();
  // Starts as the opposite of the expected value, so the check fails if the function leaves the
  // flag unwritten, also where false is expected.
  bool suffix = !c.hasSuffix;
  const std::string_view name = c.uniform;
  EXPECT_EQ(IsArrayUniformName(c.uniform, static_cast<int32_t>(name.size()), c.size, &suffix), c.isArray);
  EXPECT_EQ(suffix, c.hasSuffix);
}

// Either sign is enough: "one[0]" is an array of size 1 by its suffix, "lights" with size 3 by its
// size. The suffix needs at least one character before it, so "[0]" alone does not count and
// "a[0]" is the shortest that does. Only element 0 marks an array, so "a[1]" with size 1 is none.
INSTANTIATE_TEST_SUITE_P(Names, ArrayUniformNames,
                         ::testing::Values(ArrayNameCase{"TwelveWithSuffix", "lights[0]", 12, true, true},
                                           ArrayNameCase{"SizeOneWithSuffix", "one[0]", 1, true, true},
                                           ArrayNameCase{"SizeAboveOneWithoutSuffix", "lights", 3, true, false},
                                           ArrayNameCase{"Plain", "tint", 1, false, false},
                                           ArrayNameCase{"SuffixAloneIsTooShort", "[0]", 1, false, false},
                                           ArrayNameCase{"ShortestWithSuffix", "a[0]", 1, true, true},
                                           ArrayNameCase{"OtherElement", "a[1]", 1, false, false}),
                         [](const auto& info) { return info.param.name; });

// kind picks the message prefix; line is the expected line, with 0 for none found.
struct MessageCase {
  const char* name;
  const char* message;
  int32_t kind;
  int32_t line;
};

class CompilerMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CompilerMessages, GoToTheListWithTheirLine) {
  const MessageCase& c = GetParam();
  ShaderCompileErrorList errors;
  AddShaderCompilerMessage(c.message, c.kind, &errors);
  // Stops the test here if the list is empty, because the next line dereferences begin().
  ASSERT_EQ(errors.Size(), 1u);
  const ShaderCompileError& entry = *errors.begin();
  EXPECT_EQ(entry.line, c.line);
  EXPECT_EQ(entry.message.View(), std::string(glsltext::kCompilerMessagePrefixes[c.kind]) + c.message);
  EXPECT_EQ(entry.warning, 0);
}

// The line is the number in the first parentheses. CloseBeforeOpen gives 0: the search does not go
// on to the 7. Mesa writes source:line(column), so "0:14(5)" must give 14 and not the column 5.
// Kind 2, the link message, gets 0 even though its text holds "(12)".
INSTANTIATE_TEST_SUITE_P(
    Messages, CompilerMessages,
    ::testing::Values(MessageCase{"VertexLineInParentheses", "shader(12) : error: x", 0, 12},
                      MessageCase{"CloseBeforeOpen", "a) b (7) c", 0, 0},
                      MessageCase{"FragmentLineInParentheses", "f(3): bad", 1, 3},
                      MessageCase{"NotANumber", "(twelve) bad", 0, 0},
                      MessageCase{"NoParentheses", "error", 1, 0},
                      MessageCase{"MesaSourceLineColumn", "0:14(5): error: syntax error", 0, 14},
                      MessageCase{"LinkAlwaysLineZero", "shader(12): link", 2, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orrery::glsl_text_patches_test
