/*
 * Checks two platform services against the real system. The clock test reads the elapsed time from
 * four threads at once and counts each step back, and the clipboard test writes text through SDL's
 * video side and reads it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "app/platform/Clipboard.h"
#include "app/platform/MonotonicClock.h"

namespace clock_and_clipboard_tests {

using namespace orrery;

namespace {

TEST(MonotonicClock, StartsNearZeroAndNeverRunsBackwardsOnAnyThread) {
  double first = ElapsedRealtimeSeconds();
  EXPECT_GE(first, 0.0);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock; they are read after the
  // joins.
  std::vector<int> backwards(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &backwards] {
      double previous = ElapsedRealtimeSeconds();
      for (int i = 0; i < 20000; ++i) {
        double now = ElapsedRealtimeSeconds();
        if (now < previous) ++backwards[static_cast<size_t>(t)];
        previous = now;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : backwards) EXPECT_EQ(count, 0);
  EXPECT_GE(ElapsedRealtimeSeconds(), first);
}

TEST(Clipboard, KeepsUnicodeTextRoundTrip) {
  // The last argument 0 keeps a video driver that the environment already names.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // The escapes are UTF-8 sequences of two, three and four bytes, so each longer encoded length is
  // covered.
  SetClipboardText("Orbit \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D");
  EXPECT_EQ(GetClipboardText().View(), "Orbit \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x8D");
  // An embedded zero ends the text, as on the system clipboard.
  SetClipboardText(std::string_view("cut\0here", 8));
  EXPECT_EQ(GetClipboardText().View(), "cut");
  SetClipboardText("");
  EXPECT_TRUE(GetClipboardText().Empty());
}

}  // namespace

}  // namespace clock_and_clipboard_tests
