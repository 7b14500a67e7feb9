/*
 * Runs ShaderScanner on short texts without a parser and checks the tokens, values, lines and
 * messages that come out. ScanText starts a scanner, pulls tokens until kind 0 and returns them
 * with the messages and the last line; Kinds, TextOf and Keyword make the result easy to compare.
 * Certain keywords switch the scanner into a mode in which the next words are read as values, so
 * one word can give different tokens in different places. Many texts therefore begin with a
 * keyword only to set up that mode.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ShaderGrammar.h"
#include "ShaderLanguageTestSupport.h"
#include "shader/language/ShaderLanguageTexts.h"
#include "shader/language/ShaderScanner.h"

namespace orrery::shader_scanner_test {
namespace {

namespace texts = language_texts;

// Outlives the scanner it came from. Tests read integer and number from value, but take words from
// the copied text.
struct Token {
  int kind;
  ShaderSemanticValue value;
  int32_t line;      // the scanner's line after the token
  std::string text;  // the token text, copied while the scanner lives
};

struct Scan {
  std::vector<Token> tokens;  // without the final 0
  ShaderCompileErrorList errors;
  // Read once the end is reached, so line breaks after the last token count as well.
  int32_t endLine = 0;
};

Scan ScanText(const std::string& text) {
  Scan scan;
  ShaderScanner scanner;
  // The size is passed along, so a text may hold NUL bytes.
  scanner.Start(text.data(), static_cast<int32_t>(text.size()), &scan.errors);
  // The bound keeps a scanner that never reports the end from hanging the test run. A text with
  // more than 10,000 tokens would be cut off here.
  for (int guard = 0; guard < 10000; ++guard) {
    Token token{};
    token.kind = scanner.NextShaderToken(&token.value);
    // Taken after the token was read, so a token that spans several lines reports its last one.
    token.line = scanner.ShaderParseLine();
    if (token.kind == 0) break;
    // Only these kinds have their text read; the others carry a number, an integer or nothing. The
    // range test relies on the keyword kinds being consecutive from TOK_KW_SHADER to TOK_KW_OFF.
    if (token.kind == TOK_IDENTIFIER || token.kind == TOK_QUOTED_TEXT || token.kind == TOK_PROGRAM_TEXT ||
        (token.kind >= TOK_KW_SHADER && token.kind <= TOK_KW_OFF)) {
      token.text = std::string(token.value.text.View());
    }
    scan.tokens.push_back(token);
  }
  // Asks once more past the end, this time with no place for a value, which the scanner has to
  // accept.
  EXPECT_EQ(scanner.NextShaderToken(nullptr), 0) << "the end stays the end";
  scan.endLine = scanner.ShaderParseLine();
  return scan;
}

std::vector<int> Kinds(const Scan& scan) {
  std::vector<int> kinds;
  for (const Token& token : scan.tokens) kinds.push_back(token.kind);
  return kinds;
}

const std::string& TextOf(const Token& token) { return token.text; }

// Relies on the token kinds following the order of ShaderKeyword. A keyword added to only one of
// the two lists would shift those after it.
int Keyword(texts::ShaderKeyword keyword) { return static_cast<int>(TOK_KW_SHADER) + static_cast<int>(keyword); }

// --- words -------------------------------------------------------------------

TEST(ShaderScanner, EveryKeywordSpellingIsItsKeyword) {
  for (int32_t keyword = 0; keyword < texts::kKeywordCount; ++keyword) {
    const Scan scan = ScanText(texts::kKeywordSpellings[keyword]);
    ASSERT_EQ(scan.tokens.size(), 1u) << texts::kKeywordSpellings[keyword];
    // Also ties the spelling table to the token order: entry n must scan as TOK_KW_SHADER + n.
    EXPECT_EQ(scan.tokens[0].kind, TOK_KW_SHADER + keyword) << texts::kKeywordSpellings[keyword];
    EXPECT_EQ(TextOf(scan.tokens[0]), texts::kKeywordSpellings[keyword]);
  }
}

TEST(ShaderScanner, OtherWordsAreIdentifiersWithTheirText) {
  // Keywords are matched by exact case, so Shader and PASS are plain names here.
  const Scan scan = ScanText("albedo _x orr_MatrixMVP Shader PASS less");
  EXPECT_EQ(Kinds(scan), std::vector<int>(6, TOK_IDENTIFIER));
  EXPECT_EQ(TextOf(scan.tokens[2]), "orr_MatrixMVP");
  EXPECT_EQ(TextOf(scan.tokens[5]), "less") << "value names mean nothing outside their setting";
}

// Each value class is recognised after its keyword: (keyword text, mode's
// names, token).
struct ValueModeCase {
  const char* name;
  // Text that brings the scanner into the mode under test; it can be longer than one keyword, as
  // in "vertex ->".
  const char* opener;
  // Points at a namespace-level table, so copies of a case stay valid.
  const texts::ValueName* names;
  size_t count;
  int token;
};

// Taking the array by reference lets N be deduced, so a case covers its whole table and names
// added later are tested without a change here.
template <size_t N>
ValueModeCase ModeCase(const char* name, const char* opener, const texts::ValueName (&names)[N], int token) {
  return ValueModeCase{name, opener, names, N, token};
}

class ShaderScannerValueModes : public ::testing::TestWithParam<ValueModeCase> {};

TEST_P(ShaderScannerValueModes, EveryNameGivesItsValueRightAfterItsKeyword) {
  const ValueModeCase& c = GetParam();
  for (size_t i = 0; i < c.count; ++i) {
    // The closing semicolon puts the value second from the end however long the opener is. "blend
    // one zero ;" gives four tokens, with the value at index 2.
    const Scan scan = ScanText(std::string(c.opener) + " " + c.names[i].text + " ;");
    // Has to stop the test, because with fewer than two tokens the unsigned subtraction below
    // would wrap around.
    ASSERT_GE(scan.tokens.size(), 2u) << c.names[i].text;
    const Token& value = scan.tokens[scan.tokens.size() - 2];
    EXPECT_EQ(value.kind, c.token) << c.opener << " " << c.names[i].text;
    EXPECT_EQ(value.value.integer, c.names[i].value) << c.names[i].text;
  }
}

// Some openers go past the keyword to reach a later position: "blend one" tests the second factor,
// and "combine texture" supplies the source that a scale or an operation follows.
INSTANTIATE_TEST_SUITE_P(
    Names, ShaderScannerValueModes,
    ::testing::Values(ModeCase("DepthTest", "depth_test", texts::kCompareNames, TOK_COMPARE),
                    ModeCase("AlphaTest", "alpha_test", texts::kCompareNames, TOK_COMPARE),
                    ModeCase("Cull", "cull", texts::kCullNames, TOK_CULL_FACE),
                    ModeCase("BindingTarget", "vertex ->", texts::kBindingTargetNames, TOK_BINDING_TARGET),
                    ModeCase("TextureDimension", "texture", texts::kTextureDimensionNames, TOK_DIMENSION),
                    ModeCase("TexGen", "texgen", texts::kTexGenNames, TOK_TEXGEN),
                    ModeCase("FogMode", "mode", texts::kFogModeNames, TOK_FOG_MODE),
                    ModeCase("ColorMaterial", "color_material", texts::kColorMaterialNames, TOK_COLOR_MATERIAL),
                    ModeCase("BlendFactor", "blend one", texts::kBlendFactorNames, TOK_BLEND_FACTOR),
                    ModeCase("BlendOperation", "blend_op add,", texts::kBlendOperationNames, TOK_BLEND_OPERATION),
                    ModeCase("CombineSource", "combine", texts::kCombinerSourceNames, TOK_COMBINE_SOURCE),
                    ModeCase("CombineScale", "combine texture", texts::kCombinerScaleNames, TOK_COMBINE_SCALE),
                    ModeCase("CombineOperation", "combine texture", texts::kCombinerOperationNames,
                             TOK_COMBINE_OPERATION),
                    ModeCase("CombineFunction", "combine", texts::kCombinerFunctionNames, TOK_COMBINE_FUNCTION)),
    [](const ::testing::TestParamInfo<ValueModeCase>& info) { return std::string(info.param.name); });

TEST(ShaderScanner, OneWordModesEndAfterOneTokenSettingModesAtTheSemicolon) {
  // After the compare name the scalar is an ordinary name, even if it is
  // spelled like a compare function.
  Scan scan = ScanText("alpha_test greater less;");
  EXPECT_EQ(Kinds(scan), (std::vector<int>{Keyword(texts::kKeywordAlphaTest), TOK_COMPARE, TOK_IDENTIFIER, ';'}));
  // The blend mode lasts across the comma and ends at the semicolon, so the last zero is a plain
  // name.
  scan = ScanText("blend one zero, src_alpha one_minus_src_alpha; zero");
  EXPECT_EQ(Kinds(scan), (std::vector<int>{Keyword(texts::kKeywordBlend), TOK_BLEND_FACTOR, TOK_BLEND_FACTOR, ',',
                                           TOK_BLEND_FACTOR, TOK_BLEND_FACTOR, ';', TOK_IDENTIFIER}));
  // A closing brace ends the combine mode too: texture is a source before it and the keyword after
  // it.
  scan = ScanText("combine one_minus texture.alpha x2 } texture");
  EXPECT_EQ(Kinds(scan), (std::vector<int>{Keyword(texts::kKeywordCombine), TOK_COMBINE_ONE_MINUS,
                                           TOK_COMBINE_SOURCE, '.', TOK_COMBINE_ALPHA, TOK_COMBINE_SCALE, '}',
                                           Keyword(texts::kKeywordTexture)}));
  // A keyword inside a setting's mode is still a keyword.
  scan = ScanText("depth_test off; cull off; blend off;");
  // Each setting is three tokens long, which puts the three off words at 1, 4 and 7.
  EXPECT_EQ(scan.tokens[1].kind, Keyword(texts::kKeywordOff));
  EXPECT_EQ(scan.tokens[4].kind, Keyword(texts::kKeywordOff));
  EXPECT_EQ(scan.tokens[7].kind, Keyword(texts::kKeywordOff));
  // Digit-led dimensions exist only after "texture".
  scan = ScanText("2d texture 2d");
  // Outside that mode 2d falls apart into the number 2 and the name d.
  EXPECT_EQ(Kinds(scan), (std::vector<int>{TOK_NUMBER, TOK_IDENTIFIER, Keyword(texts::kKeywordTexture),
                                           TOK_DIMENSION}));
  // The fog mode "off" is a value of its own.
  scan = ScanText("mode off");
  EXPECT_EQ(scan.tokens[1].kind, TOK_FOG_MODE);
  EXPECT_EQ(scan.tokens[1].value.integer, 0);
}

struct MaskCase {
  const char* word;
  // Sum of the bits of the letters present: a is 1 and r is 8, so rgb gives 14 and adding a makes
  // 15.
  int32_t bits;
};

class ShaderScannerColorMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ShaderScannerColorMask, LettersGiveTheirBits) {
  // Case is ignored, a repeated letter counts once, and other characters add nothing, so rx_y9
  // leaves the 8 of r. In this mode even 0 and off are mask words and not a number or a keyword.
  const Scan scan = ScanText(std::string("color_mask ") + GetParam().word + ";");
  ASSERT_EQ(scan.tokens.size(), 3u);
  EXPECT_EQ(scan.tokens[1].kind, TOK_COLOR_MASK_WORD);
  EXPECT_EQ(scan.tokens[1].value.integer, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Words, ShaderScannerColorMask,
                         ::testing::Values(MaskCase{"RGBA", 15}, MaskCase{"rgba", 15}, MaskCase{"aabbggrr", 15},
                                         MaskCase{"AbGr", 15}, MaskCase{"rgb", 14}, MaskCase{"A", 1},
                                         MaskCase{"rx_y9", 8}, MaskCase{"none", 0}, MaskCase{"0", 0},
                                         MaskCase{"off", 0}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           return std::string("Word_") + info.param.word;
                         });

// --- numbers and texts -----------------------------------------------------------

TEST(ShaderScanner, NumbersHaveNoExponent) {
  // 1e5 splits into the number 1 and the name e5. A sign belongs to a number only when it touches
  // it, so the lone minus is an invalid character and 4 a number of its own.
  const Scan scan = ScanText("-2.5 3 .25 0. +7 1e5 - 4");
  ASSERT_EQ(Kinds(scan), (std::vector<int>{TOK_NUMBER, TOK_NUMBER, TOK_NUMBER, TOK_NUMBER, TOK_NUMBER, TOK_NUMBER,
                                           TOK_IDENTIFIER, TOK_INVALID_CHARACTER, TOK_NUMBER}));
  // Exact comparison works because these values have exact binary forms.
  EXPECT_EQ(scan.tokens[0].value.number, -2.5f);
  EXPECT_EQ(scan.tokens[1].value.number, 3.0f);
  EXPECT_EQ(scan.tokens[2].value.number, 0.25f);
  EXPECT_EQ(scan.tokens[3].value.number, 0.0f);
  EXPECT_EQ(scan.tokens[4].value.number, 7.0f);
  EXPECT_EQ(scan.tokens[5].value.number, 1.0f);
  EXPECT_EQ(TextOf(scan.tokens[6]), "e5");
}

TEST(ShaderScanner, TextsLoseTheirDelimiters) {
  const Scan scan = ScanText("\"Sample/Lit\" \"\" `line one\n\"two\" {}`");
  ASSERT_EQ(Kinds(scan), (std::vector<int>{TOK_QUOTED_TEXT, TOK_QUOTED_TEXT, TOK_PROGRAM_TEXT}));
  EXPECT_EQ(TextOf(scan.tokens[0]), "Sample/Lit");
  EXPECT_EQ(TextOf(scan.tokens[1]), "");
  // Only the outer backquotes go; the line break, quotes and braces inside are kept as written.
  EXPECT_EQ(TextOf(scan.tokens[2]), "line one\n\"two\" {}");
}

TEST(ShaderScanner, UnclosedTextsAndStrayBytesAreSingleTokens) {
  // A delimiter without a partner becomes one invalid character and scanning resumes right behind
  // it, so open is an ordinary name. The last two bytes form one UTF-8 letter but give two tokens,
  // since the scanner works on bytes.
  const Scan scan = ScanText("\"open\nx` # \xC3\xA9");
  EXPECT_EQ(Kinds(scan), (std::vector<int>{TOK_INVALID_CHARACTER, TOK_IDENTIFIER, TOK_IDENTIFIER,
                                           TOK_INVALID_CHARACTER, TOK_INVALID_CHARACTER, TOK_INVALID_CHARACTER,
                                           TOK_INVALID_CHARACTER}));
}

TEST(ShaderScanner, PunctuationIsItsOwnCharacterAndTheArrowOneToken) {
  const Scan scan = ScanText("{}()[],;:=.@*->");
  EXPECT_EQ(Kinds(scan),
            (std::vector<int>{'{', '}', '(', ')', '[', ']', ',', ';', ':', '=', '.', '@', '*', TOK_ARROW}));
}

TEST(ShaderScanner, ANulInsideTheTextIsNotItsEnd) {
  // The length of 9 is given because the constructor would otherwise stop at the NUL byte.
  const std::string text("pass\0pass", 9);
  const Scan scan = ScanText(text);
  EXPECT_EQ(Kinds(scan), (std::vector<int>{Keyword(texts::kKeywordPass), TOK_INVALID_CHARACTER,
                                           Keyword(texts::kKeywordPass)}));
}

// --- lines -------------------------------------------------------------------

TEST(ShaderScanner, LinesCountEveryBreakStyleOnce) {
  EXPECT_EQ(ScanText("a b c").endLine, 1);
  EXPECT_EQ(ScanText("a\nb\rc\r\nd").endLine, 4);
  EXPECT_EQ(ScanText("a\n\n\r\r\n").endLine, 5);
  const Scan scan = ScanText("`one\ntwo\nthree` \"quoted\" x");
  EXPECT_EQ(scan.tokens[0].line, 3) << "a program text over three lines adds 2";
  EXPECT_EQ(scan.tokens[1].line, 3) << "a quoted text adds nothing";
}

TEST(ShaderScanner, CommentsNestAndCountTheirLines) {
  Scan scan = ScanText("a /* one /* two \n */ still \r\n comment */ b // rest */ \n c");
  EXPECT_EQ(Kinds(scan), std::vector<int>(3, TOK_IDENTIFIER));
  EXPECT_EQ(scan.tokens[1].line, 3);
  EXPECT_EQ(scan.tokens[2].line, 4);
  scan = ScanText("/* done */ */");
  EXPECT_EQ(Kinds(scan), (std::vector<int>{'*', TOK_INVALID_CHARACTER}))
      << "a closing pair after the comment ended is two characters";
}

TEST(ShaderScanner, AnOpenCommentAtTheEndIsAnErrorAndTheEnd) {
  const Scan scan = ScanText("a\n/* /* */ never closed\n");
  EXPECT_EQ(scan.tokens.size(), 1u);
  EXPECT_EQ(Messages(scan.errors), (std::vector<std::string>{std::string("3: ") + texts::kUnterminatedCommentMessage}));
}

TEST(ShaderScanner, LineDirectiveNumbersTheNextLine) {
  for (const char* lineBreak : {"\n", "\r", "\r\n"}) {
    const Scan scan = ScanText(std::string("a\n%line 100") + lineBreak + "b\nc");
    ASSERT_EQ(scan.tokens.size(), 3u) << lineBreak;
    EXPECT_EQ(scan.tokens[1].line, 100);
    EXPECT_EQ(scan.tokens[2].line, 101);
  }
  EXPECT_EQ(ScanText("%line 1 2\t3\nx").tokens[0].line, 123) << "blanks are skipped anywhere";
  EXPECT_EQ(ScanText("%line\nx").tokens[0].line, 0);
  // The limit has to hold twice, while the digits are read and again when the break after x would
  // add one; a signed 32-bit line would overflow in either place.
  EXPECT_EQ(ScanText("%line 99999999999999999999\nx\ny").endLine, INT32_MAX)
      << "large numbers and later lines stay at the largest line";
}

TEST(ShaderScanner, MessageDirectivesAddTheirMessageAtTheirLine) {
  // Directives give no token. Blanks before the message and the line break after it are dropped,
  // and Messages marks a warning with (w).
  const Scan scan = ScanText("a\n%warning  check this one\nb\n%error broken here\r\nc");
  EXPECT_EQ(Kinds(scan), std::vector<int>(3, TOK_IDENTIFIER));
  EXPECT_EQ(scan.tokens[1].line, 3);
  EXPECT_EQ(scan.tokens[2].line, 5);
  EXPECT_EQ(Messages(scan.errors), (std::vector<std::string>{"2: check this one (w)", "4: broken here"}));
}

TEST(ShaderScanner, EmptyOrUnterminatedMessageDirectivesEndTheText) {
  // Scanning stops at the directive, so b on the next line is never delivered.
  Scan scan = ScanText("a %warning\nb");
  EXPECT_EQ(scan.tokens.size(), 1u);
  EXPECT_EQ(Messages(scan.errors),
            (std::vector<std::string>{std::string("1: ") + texts::kEmptyWarningDirectiveMessage}));
  // This directive has words but no line break after them, and it gets the same message as an
  // empty one.
  scan = ScanText("a\n%error at the very end");
  EXPECT_EQ(scan.tokens.size(), 1u);
  EXPECT_EQ(Messages(scan.errors),
            (std::vector<std::string>{std::string("2: ") + texts::kEmptyErrorDirectiveMessage}));
}

TEST(ShaderScanner, EmptyAndNullTextsEndAtOnce) {
  EXPECT_TRUE(ScanText("").tokens.empty());
  ShaderScanner scanner;
  EXPECT_TRUE(scanner.Start(nullptr, 12, nullptr));
  ShaderSemanticValue value;
  EXPECT_EQ(scanner.NextShaderToken(&value), 0);
  // Starts the same scanner a second time; a negative length is taken as an empty text.
  EXPECT_TRUE(scanner.Start("x", -5, nullptr));
  EXPECT_EQ(scanner.NextShaderToken(&value), 0);
}

}  // namespace
}  // namespace orrery::shader_scanner_test
