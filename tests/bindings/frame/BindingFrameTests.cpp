// The binding frame's conversions that need no running runtime.
#include <gtest/gtest.h>

#include <string>

#include "bindings/frame/BindingFrame.h"

namespace orrery::binding_frame_tests {
namespace {

// The argument slot is 32 bits wide, but only its lower half decides. 0x10000 and 0xFFFF0000 have
// a zero lower half and read as false, while 0x8000 is true although its lowest byte is zero, so
// testing the whole slot or just one byte would fail here.
TEST(BindingFrame, BooleanArgumentsReadOnlyTheLow16BitsOfTheirSlot) {
  struct Case {
    int32_t slot;
    bool expected;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{0x10000, false}, Case{0x8000, true},
                        Case{static_cast<int32_t>(0xFFFF0000u), false}, Case{-1, true}}) {
    EXPECT_EQ(ScriptBoolArgument(c.slot), c.expected) << std::hex << c.slot;
  }
}

TEST(BindingFrame, NameHashesAreTheStandardCrc32) {
  EXPECT_EQ(NameHashOfCString("123456789"), 0xCBF43926u);
  EXPECT_EQ(NameHashOfCString(""), 0u);
  const std::u16string units = u"123456789";
  EXPECT_EQ(NameHashOfUtf16LowBytes(units.data(), units.size()), 0xCBF43926u);
  // Longer than the hash's chunk: the pieces join up.
  const std::string longText(1000, 'q');
  const std::u16string longUnits(1000, u'q');
  EXPECT_EQ(NameHashOfUtf16LowBytes(longUnits.data(), longUnits.size()), NameHashOfCString(longText.c_str()));
  // Only the low byte of each unit counts.
  const std::u16string wide = {0x0141, 0x0142};
  // The units 0x0141 and 0x0142 shrink to the bytes 0x41 and 0x42. The closing 0 only ends the C
  // string and is not hashed.
  const char low[] = {0x41, 0x42, 0};
  EXPECT_EQ(NameHashOfUtf16LowBytes(wide.data(), wide.size()), NameHashOfCString(low));
}

TEST(BindingFrame, RegistrationTablesEndAtTheirNullName) {
  const char* const names[] = {"Orrery.A::One", "Orrery.A::Two", nullptr};
  const void* const entries[] = {nullptr, nullptr};
  // Counting goes by the names alone: the null entries do not shorten it, and the entries array
  // needs no terminator.
  EXPECT_EQ(CountBindingRows(BindingRegistrationTable{names, entries}), 2u);
}

}  // namespace
}  // namespace orrery::binding_frame_tests
