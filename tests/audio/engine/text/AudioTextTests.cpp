/*
 * Checks the audio engine's text, memory and list helpers against literal results, mostly on small
 * stack buffers. Where a function must stop writing, the buffer is first filled with 'x', so a
 * stray terminator or padding byte shows up as a changed 'x'. The duplicate test also reads the
 * shared engine pool's byte count before and after, so it must give its block back.
 */
#include "audio/engine/text/AudioText.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/engine/memory/AudioPool.h"

namespace orrery::audio_text_tests {
namespace {

TEST(AudioText, CopyNLeavesTheResultUnterminatedWhenNBytesWereCopied) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  TextCopyN(buffer, "abc", 3);
  EXPECT_EQ(std::memcmp(buffer, "abcx", 4), 0);
  std::memset(buffer, 'x', sizeof(buffer));
  TextCopyN(buffer, "abc", 6);  // stops after the terminator, no padding
  // Unlike strncpy, which would zero bytes 4 and 5, the copy must leave both as 'x'.
  EXPECT_EQ(std::memcmp(buffer, "abc\0xx", 6), 0);
}

TEST(AudioText, CopyAppendAndBoundedAppend) {
  char buffer[16];
  TextCopy(buffer, "ab");
  TextAppend(buffer, "cd");
  EXPECT_STREQ(buffer, "abcd");
  TextAppendN(buffer, "efgh", 2);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(TextLength(buffer), 6u);
  EXPECT_EQ(TextLengthBounded("abcdef", 3), 3u);
}

TEST(AudioText, ComparisonsAndCaseFolding) {
  EXPECT_LT(TextCompare("abc", "abd"), 0);
  EXPECT_GT(TextCompare("abd", "abc"), 0);
  EXPECT_LT(TextCompare("ab", "abc"), 0);
  EXPECT_EQ(TextCompareNoCase("ABC", "abc"), 0);
  EXPECT_EQ(TextCompareN("abcX", "abcY", 3), 0);
  EXPECT_NE(TextCompareN("abcX", "abcY", 4), 0);
  EXPECT_EQ(TextCompareNoCaseN("HELLOx", "helloy", 5), 0);
  EXPECT_EQ(TextAsciiToLower('Q'), 'q');
  EXPECT_EQ(TextAsciiToLower(0xC4), 0xC4);  // only ASCII letters fold
  // 0xC3 is 195 unsigned, above 'e' at 101, but would be -61 as a signed char and flip the order.
  EXPECT_GT(TextCompare("\xC3\xA9", "e"), 0);  // bytes compare unsigned
  EXPECT_LT(MemoryCompare("a\x01", "a\x02", 2), 0);
  EXPECT_EQ(MemoryCompare("same", "same", 4), 0);
}

TEST(AudioText, MemoryMoveIsOverlapSafeBothWays) {
  char forward[] = "abcdefgh";
  // The destination starts inside the source, so a plain front-to-back copy would reread bytes it
  // had just written and give "abababah".
  MemoryMove(forward + 2, forward, 5);
  EXPECT_STREQ(forward, "ababcdeh");
  char backward[] = "abcdefgh";
  MemoryMove(backward, backward + 2, 5);
  EXPECT_STREQ(backward, "cdefgfgh");
}

TEST(AudioText, FindSkipAndFormat) {
  const char* text = "abcabc";
  EXPECT_EQ(FindText(text, "ca"), text + 2);
  EXPECT_EQ(FindText(text, ""), text);
  EXPECT_EQ(FindText(text, "zz"), nullptr);
  EXPECT_STREQ(SkipWhitespace(" \t\n x"), "x");
  // A carriage return does not count as whitespace here, so the pointer stays put.
  EXPECT_STREQ(SkipWhitespace("\r x"), "\r x");
  char small[8];
  // The full text "longer-12345" needs 12 characters; 8 bytes hold 7 and the terminator.
  FormatText(small, sizeof(small), "%s-%d", "longer", 12345);
  EXPECT_STREQ(small, "longer-");
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST(AudioText, DuplicateComesFromTheEnginePool) {
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  char* copy = TextDuplicate("plug-in name");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "plug-in name");
  // 13 is the 12 characters plus the terminator; the pool counts its own header on top.
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before + 13 + kAudioPoolHeaderSize);
  GetEnginePool().Free(copy, __FILE__, __LINE__);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

TEST(AudioText, WideHelpers) {
  const char16_t name[] = u"Speaker OUT";
  EXPECT_EQ(WideTextLength(name), 11u);
  EXPECT_EQ(WideAsciiToLower(u'O'), u'o');
  EXPECT_EQ(WideCompareNoCaseN(name, u"speaker out", 11), 0);
  EXPECT_NE(WideCompareNoCaseN(name, u"speaker in", 11), 0);
  char16_t copy[4] = {u'x', u'x', u'x', u'x'};
  WideTextCopyN(copy, u"ab", 4);
  EXPECT_EQ(copy[2], 0);
  EXPECT_EQ(copy[3], u'x');
}

TEST(AudioText, WideNamesBecomeUtf8NotLowBytes) {
  // Letters beyond ASCII, a symbol and a character outside the basic plane.
  const char16_t name[] = u"K\u00e4nguru \u266a \U0001F3B5";
  char buffer[64];
  const uint32_t written = WideToNarrowText(name, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "K\xC3\xA4nguru \xE2\x99\xAA \xF0\x9F\x8E\xB5");
  // The returned count leaves out the terminator: 17 bytes here.
  EXPECT_EQ(written, std::strlen(buffer));
  // A character that does not fit is left out whole.
  char tight[3];
  // 'a' takes one byte, the next letter two and the terminator one, which is 4 against 3
  // available.
  WideToNarrowText(u"a\u00e4", tight, sizeof(tight));
  EXPECT_STREQ(tight, "a");
}

TEST(AudioText, ListNodeAtWalksACircularList) {
  AudioListNode head;
  AudioListNode nodes[3];
  // Appends at the tail; the first pass works only because a fresh node links to itself, making
  // head.previous the head.
  for (AudioListNode& node : nodes) {
    node.previous = head.previous;
    node.next = &head;
    head.previous->next = &node;
    head.previous = &node;
  }
  EXPECT_EQ(ListNodeAt(&head, 0), &nodes[0]);
  EXPECT_EQ(ListNodeAt(&head, 2), &nodes[2]);
  EXPECT_EQ(ListNodeAt(&head, 3), nullptr);
  EXPECT_EQ(ListNodeAt(&head, -1), nullptr);
  AudioListNode empty;
  EXPECT_EQ(ListNodeAt(&empty, 0), nullptr);
}

}  // namespace
}  // namespace orrery::audio_text_tests
