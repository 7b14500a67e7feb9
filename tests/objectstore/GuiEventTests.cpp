/*
 * Checks that a GUI event owns its text: a copy or an assignment must hold equal characters in a
 * buffer of its own, and Init must drop the text and leave the kind that marks a skipped event.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "objectstore/GuiEvent.h"

namespace orrery::gui_event_tests {
namespace {

TEST(GuiEvent, CopiesOwnTheirTextAndAssignmentReplacesIt) {
  GuiEvent event;
  event.kind = 4;
  event.pointerPosition = Vector2(3, 4);
  event.character = u'x';
  event.keyCode = -2;
  event.SetText("command");
  GuiEvent copy(event);
  EXPECT_EQ(copy.kind, 4u);
  EXPECT_EQ(copy.pointerPosition.y, 4.0f);
  EXPECT_EQ(copy.character, u'x');
  EXPECT_EQ(copy.keyCode, -2);
  ASSERT_NE(copy.eventText, nullptr);
  // Equal characters alone would also pass with a shared pointer, so the addresses must differ
  // too.
  EXPECT_NE(copy.eventText, event.eventText);
  EXPECT_STREQ(copy.eventText, "command");

  GuiEvent other;
  other.SetText("old");
  other = event;
  EXPECT_STREQ(other.eventText, "command");
  EXPECT_NE(other.eventText, event.eventText);
  other = GuiEvent();  // an event without text
  EXPECT_EQ(other.eventText, nullptr);
}

TEST(GuiEvent, InitMakesAnEventThatNothingReactsTo) {
  GuiEvent event;
  event.kind = 1;
  event.button = 2;
  event.SetText("x");
  event.Init();
  EXPECT_EQ(event.kind, kGuiEventKindSkip);
  EXPECT_EQ(event.button, 0);
  EXPECT_EQ(event.eventText, nullptr);
}

}  // namespace
}  // namespace orrery::gui_event_tests
