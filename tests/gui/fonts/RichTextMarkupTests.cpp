// Rich-text markup: which tags a text carries (or none when they do not
// nest), tint values, and the inline box's attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/fonts/RichTextMarkup.h"
#include "gui/fonts/TextLayout.h"

namespace orrery::rich_text_markup_tests {
namespace {

// Checks the markup parser, the tint reader and the format stack from outside, through the records
// they hand back. Parse passes a UTF-16 text to ParseRichText and returns its runs; Tags cuts each
// run down to start, length and flags, so that the tables can list what they expect. An opening
// and its closing are separate records that differ in the 0x8000 flag. The work tests also read a
// running step counter before and after a parse, and the last tests look at the values that runs
// carry and at their effect on a TextFormatStack.
struct Tag {
  int32_t start;
  int32_t length;
  uint32_t flags;
  bool operator==(const Tag& o) const { return start == o.start && length == o.length && flags == o.flags; }
};
// googletest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Tag. Flags print in hexadecimal to match the notation of the tables.
void PrintTo(const Tag& t, std::ostream* os) { *os << "{" << t.start << ", " << t.length << ", 0x" << std::hex << t.flags << "}"; }

// Starts and lengths count UTF-16 code units, so the string's size() is passed as it is, not a
// byte count.
std::vector<TextFormatRun> Parse(const std::u16string& text) {
  std::vector<TextFormatRun> tags;
  ParseRichText(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()), tags);
  return tags;
}

// Tint, size, material and box values are left out here; the MarkupValues tests check those on the
// full runs.
std::vector<Tag> Tags(const std::u16string& text) {
  std::vector<Tag> out;
  for (const TextFormatRun& r : Parse(text)) out.push_back(Tag{r.start, r.length, r.flags});
  return out;
}

struct MarkupCase {
  const char* label;
  std::u16string text;
  // Left empty when the whole text is to be treated as plain.
  std::vector<Tag> tags;
};

class MarkupParsing : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupParsing, FindsTheTagsOrDropsThemAll) { EXPECT_EQ(Tags(GetParam().text), GetParam().tags); }

// Positions can be counted by hand. In BoldSpan 'a' is unit 0, <bold> covers units 1 to 6, 'b' is
// unit 7 and </bold> starts at 8 with length 7; its flags are 0x8000 | 0x01. A box has no closing
// tag in the text, so its closing copy repeats the start with length 0. In
// BoxAttributesAddTheirKinds 0x3C is the box (0x20) plus tint (0x04), px (0x08) and mat (0x10); ux
// adds no flag of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkupParsing,
    ::testing::Values(
        MarkupCase{"BoldSpan", u"a<bold>b</bold>c", {{1, 6, 0x01}, {8, 7, 0x8001}}},
        MarkupCase{"NestedSpans", u"<italic><tint=red>x</tint></italic>", {{0, 8, 0x02}, {8, 10, 0x04}, {19, 7, 0x8004},
                                                                          {26, 9, 0x8002}}},
        MarkupCase{"ClosingThatIsNotInnermostDropsAll", u"<bold><italic>x</bold></italic>", {}},
        MarkupCase{"UnclosedTagDropsAll", u"<bold>x", {}},
        MarkupCase{"ClosingWithoutOpeningDropsAll", u"x</bold>", {}},
        MarkupCase{"NameFollowedByOtherCharacterIsText", u"<bold!>x</bold!>", {}},
        MarkupCase{"NameWithoutItsEndIsText", u"<bold", {}},
        MarkupCase{"LessThanAtTheEndIsText", u"ab<", {}},
        MarkupCase{"SpaceAfterANameOtherThanTheBoxIsText", u"<bold x>y</bold x>", {}},
        MarkupCase{"NamesInAnyLetterCase", u"<BoLd>x</BOLD>", {{0, 6, 0x01}, {7, 7, 0x8001}}},
        MarkupCase{"ValueOnAClosingTagIsText", u"<px=3>x</px=3>", {}},
        MarkupCase{"BoxClosesItself", u"a<box>b", {{1, 5, 0x20}, {1, 0, 0x8020}}},
        MarkupCase{"BoxAttributesAddTheirKinds", u"<box tint=red px=20 mat=2 ux=0.5>",
                   {{0, 33, 0x3C}, {0, 0, 0x803C}}},
        MarkupCase{"AttributeNameUsedAsTagDropsAll", u"<ux>", {}},
        MarkupCase{"NonAsciiBetweenTags", u"\u00e9<px=12>\u3042</px>", {{1, 7, 0x08}, {9, 5, 0x8008}}}),
    [](const auto& info) { return std::string(info.param.label); });

struct TintCase {
  const char* label;
  std::u16string value;
  ColorRGBA32 expected;
};

class MarkupTints : public ::testing::TestWithParam<TintCase> {};

TEST_P(MarkupTints, ReadAsTheTableSays) {
  const ColorRGBA32 got =
      ParseMarkupTint(reinterpret_cast<const uint16_t*>(GetParam().value.data()), static_cast<int32_t>(GetParam().value.size()));
  const ColorRGBA32& e = GetParam().expected;
  // The channels are compared one by one, so a failure shows which of them is off.
  EXPECT_EQ(got.r, e.r);
  EXPECT_EQ(got.g, e.g);
  EXPECT_EQ(got.b, e.b);
  EXPECT_EQ(got.a, e.a);
}

// Three and four digits stand for doubled ones: 'a' becomes 0xAA. Without alpha digits the alpha
// is 0xFF. Digit counts such as 5 and 7, and names that are not matched in full and in the same
// case, fall back to white rather than to a partial reading.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkupTints,
    ::testing::Values(TintCase{"ThreeDigitsDouble", u"#abc", ColorRGBA32(0xAA, 0xBB, 0xCC, 0xFF)},
                      TintCase{"FourDigitsDouble", u"#abcd", ColorRGBA32(0xAA, 0xBB, 0xCC, 0xDD)},
                      TintCase{"SixDigitsAreOpaque", u"#0A0B0C", ColorRGBA32(0x0A, 0x0B, 0x0C, 0xFF)},
                      TintCase{"LowerCaseDigitsAlike", u"#0a0b0c", ColorRGBA32(0x0A, 0x0B, 0x0C, 0xFF)},
                      TintCase{"EightDigits", u"#11223344", ColorRGBA32(0x11, 0x22, 0x33, 0x44)},
                      TintCase{"FiveDigitsAreWhite", u"#12345", ColorRGBA32::White()},
                      TintCase{"SevenDigitsAreWhite", u"#1234567", ColorRGBA32::White()},
                      TintCase{"HashAloneIsWhite", u"#", ColorRGBA32::White()},
                      TintCase{"NameMatchesExactly", u"red", ColorRGBA32(0xE0, 0x20, 0x20, 0xFF)},
                      TintCase{"NameInOtherCaseIsWhite", u"Red", ColorRGBA32::White()},
                      TintCase{"PrefixOfANameIsWhite", u"re", ColorRGBA32::White()},
                      TintCase{"LastName", u"clear", ColorRGBA32(0, 0, 0, 0)}),
    [](const auto& info) { return std::string(info.param.label); });

// Texts that open tags without closing them, as long as a layout takes:
// the parse looks at each code unit a bounded number of times (each tag's
// end is found once, and a box's attributes are read up to its end only).
struct WorkCase {
  const char* label;
  std::u16string prefix;
  std::u16string unit;  // repeated up to the layout's length
  std::u16string suffix;
  // Counts records, not pairs: a closed tag or a box adds two.
  size_t tags;          // tags found in the whole text
};

// Keeps failure output to the label; by default googletest would dump the bytes of the struct.
void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.label; }

class MarkupWork : public ::testing::TestWithParam<WorkCase> {};

// The budget grows with the text's length, so a parse that rescans fails by a wide margin. For
// 10,000 units of "<box " it allows 320,000 steps, while searching from each of the 2,000 openings
// to the end of the text would take about 10 million.
constexpr uint64_t kStepsPerCodeUnit = 32;

TEST_P(MarkupWork, StaysWithinAFewStepsPerCodeUnitAtTheLayoutsLength) {
  std::u16string text = GetParam().prefix;
  // Room for the suffix is set aside first, so that the finished text does not exceed the layout's
  // limit. Only whole units are added, so it may end a little short of it.
  const size_t room = static_cast<size_t>(kMaxLaidOutCharacters) - GetParam().suffix.size();
  while (text.size() + GetParam().unit.size() <= room) text += GetParam().unit;
  text += GetParam().suffix;
  // The counter keeps running across parses, so only the difference belongs to this text. No other
  // parse may come between the two readings.
  const uint64_t before = CountMarkupScanSteps();
  const std::vector<TextFormatRun> tags = Parse(text);
  const uint64_t steps = CountMarkupScanSteps() - before;
  EXPECT_LE(steps, kStepsPerCodeUnit * text.size()) << text.size() << " code units";
  EXPECT_EQ(tags.size(), GetParam().tags);
}

// The closed cases rely on integer division giving the same number of units as the loop that adds
// whole ones: with a limit of 25, two boxes of 10 units would fit and 2 * (25 / 10) gives 4
// records. Texts in which nothing closes expect 0, however many openings they hold.
INSTANTIATE_TEST_SUITE_P(
    Table, MarkupWork,
    ::testing::Values(WorkCase{"UnclosedBoxesWithAttributes", u"", u"<box ux=1 ", u"", 0},
                      WorkCase{"UnclosedBoxes", u"", u"<box ", u"", 0},
                      WorkCase{"UnclosedValueTags", u"", u"<tint=red ", u"", 0},
                      WorkCase{"UnclosedSizeTags", u"", u"<px=", u"", 0},
                      WorkCase{"OneBoxOfEndlessAttributes", u"<box", u" uw=2 uh=3 ux uy tint px", u"", 0},
                      WorkCase{"OpeningSignsOnly", u"", u"<", u"", 0},
                      WorkCase{"ClosingNamesOnly", u"", u"</box", u"", 0},
                      // Boxes of 10 code units, each with its closing copy.
                      WorkCase{"ClosedBoxes", u"", u"<box ux=1>", u"", 2 * (kMaxLaidOutCharacters / 10)},
                      // Pairs of 13 code units.
                      WorkCase{"ClosedTagPairs", u"", u"<bold></bold>", u"", 2 * (kMaxLaidOutCharacters / 13)},
                      // One box whose end comes last.
                      WorkCase{"OneLongBox", u"<box", u" ux=0.5", u">", 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(MarkupValues, QuotesAreDroppedAndBoxAttributesRead) {
  const std::vector<TextFormatRun> quoted = Parse(u"<tint=\"#00ff00\">x</tint><px='24'>y</px>");
  // Indexes 0 and 2 are the opening records of tint and px, 1 and 3 their closings.
  ASSERT_EQ(quoted.size(), 4u);
  EXPECT_EQ(quoted[0].tint.g, 0xFF);
  // Red is what tells the parsed colour from the white fallback, since green is 0xFF in both.
  EXPECT_EQ(quoted[0].tint.r, 0x00);
  EXPECT_EQ(quoted[2].size, 24);
  // Each attribute has a different value, so two fields filled the wrong way round would show.
  const std::vector<TextFormatRun> box = Parse(u"<box ux=0.5 uy=0.25 uw=0.125 uh=2 mat=3 px=30 tint=#102030>");
  ASSERT_EQ(box.size(), 2u);
  EXPECT_FLOAT_EQ(box[0].boxX, 0.5f);
  EXPECT_FLOAT_EQ(box[0].boxY, 0.25f);
  EXPECT_FLOAT_EQ(box[0].boxWidth, 0.125f);
  EXPECT_FLOAT_EQ(box[0].boxHeight, 2.0f);
  EXPECT_EQ(box[0].material, 3);
  EXPECT_EQ(box[0].size, 30);
  EXPECT_EQ(box[0].tint.b, 0x30);
}

// Box attributes that are not finite numbers keep their defaults.
TEST(MarkupValues, NonFiniteBoxAttributesAreRefused) {
  // 1e999 is spelled as an ordinary number but lies beyond the range of a double, so looking for
  // the words nan and inf would not be enough. The box itself still counts and yields its two
  // records.
  const std::vector<TextFormatRun> box = Parse(u"<box ux=nan uy=inf uw=1e999 uh=-nan>");
  ASSERT_EQ(box.size(), 2u);
  EXPECT_EQ(box[0].boxX, 0.0f);
  EXPECT_EQ(box[0].boxY, 0.0f);
  EXPECT_EQ(box[0].boxWidth, 1.0f);
  EXPECT_EQ(box[0].boxHeight, 1.0f);
}

// The stack: a box's own attributes apply between its record and its
// closing copy; the bottom record never pops.
TEST(MarkupValues, TheFormatStackPushesAndPops) {
  // The records are bold, box, the box's closing copy and the closing of bold, in that order.
  const std::vector<TextFormatRun> tags = Parse(u"<bold><box px=40 tint=red>x</bold>");
  ASSERT_EQ(tags.size(), 4u);
  // The bottom record has style 0 and size 12, the values the stack must come back to.
  TextFormatStack stack(0, 12);
  stack.Apply(tags[0]);
  EXPECT_EQ(stack.Top().fontStyle, 1u);
  stack.Apply(tags[1]);
  EXPECT_EQ(stack.Top().fontSize, 40);
  // 0x20 is the green of the name red in the tint table; the untinted record below has 0xFF.
  EXPECT_EQ(stack.Top().tint.g, 0x20);
  stack.Apply(tags[2]);
  EXPECT_EQ(stack.Top().fontSize, 12);
  EXPECT_EQ(stack.Top().tint.g, 0xFF);
  stack.Apply(tags[3]);
  // The first closing pops bold. The second finds just the bottom record and must leave it, or
  // Top() would have nothing to return.
  stack.Apply(tags[3]);
  EXPECT_EQ(stack.Depth(), 1u);
  EXPECT_EQ(stack.Top().fontStyle, 0u);
}

}  // namespace
}  // namespace orrery::rich_text_markup_tests
