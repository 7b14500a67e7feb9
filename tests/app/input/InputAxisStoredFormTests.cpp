/*
 * Checks how the input axis list is turned into stored bytes and back, by reading the bytes
 * directly, by field name and in the other byte order. Well-formed axes make the round trip
 * through a real manager. Records with odd or out-of-range values are instead written from a
 * stand-alone image of the stored form, under the manager's type name, and then read into a
 * manager. Log messages raised during a read are gathered by a listener, so a test can tell that a
 * dropped axis was also reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../settings/SettingsManagersTestSupport.h"
#include "app/input/InputAxisManager.h"
#include "app/input/InputNames.h"
#include "core/log/Log.h"

namespace input_axis_stored_form_tests {

using namespace orrery;
using namespace orrery::testing;

namespace {

// The reports raised while a test runs.
std::vector<std::string>* gReports = nullptr;

// Once added, the listener stays for the rest of the process, so it must do nothing while no
// capture is alive. Text beyond 1023 characters is cut off by the buffer.
void ListenForReports(LogMessageKind, const char* format, va_list arguments) {
  if (gReports == nullptr) return;
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, arguments);
  gReports->push_back(text);
}

// Only one capture may be alive at a time: the destructor clears the shared pointer and does not
// restore an earlier one. The static initialiser adds the listener once, since adding it per
// capture would record each message several times.
struct ReportCapture {
  ReportCapture() {
    static const bool added = [] {
      AddLogListener(&ListenForReports);
      return true;
    }();
    (void)added;
    gReports = &reports;
  }
  ~ReportCapture() { gReports = nullptr; }
  // Both fragments must occur in the same report; one in each of two reports does not count.
  bool Mentions(const std::string& a, const std::string& b) const {
    for (const std::string& text : reports) {
      if (text.find(a) != std::string::npos && text.find(b) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> reports;
};

// The stored form of the manager: its base part stores nothing, then the
// axes.
struct StoredAxesImage {
  std::vector<StoredInputAxis> axes;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The field name and flags are the manager's own, so the image's bytes and layout can stand in
    // for those of a real manager.
    transfer.Transfer(axes, kInputAxesFieldName, InputAxisManager::kAxisListMetaFlags);
  }
};

// A record the reader accepts, so a test that changes one field knows that field alone causes the
// outcome.
StoredInputAxis Stored(const char* name) {
  StoredInputAxis axis;
  axis.name = name;
  axis.positiveKey = "UP";
  axis.negativeKey = "DOWN";
  axis.gravity = 3.0f;
  axis.sensitivity = 3.0f;
  return axis;
}

void ExpectSameAxes(const std::vector<InputAxisRecord>& a, const std::vector<InputAxisRecord>& b) {
  // A size mismatch leaves this helper before the loop could index past the shorter list, but the
  // calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, b[i].name) << i;
    EXPECT_EQ(a[i].descriptiveName, b[i].descriptiveName) << i;
    EXPECT_EQ(a[i].descriptiveNegativeName, b[i].descriptiveNegativeName) << i;
    EXPECT_EQ(a[i].positiveKey, b[i].positiveKey) << i;
    EXPECT_EQ(a[i].negativeKey, b[i].negativeKey) << i;
    EXPECT_EQ(a[i].altPositiveKey, b[i].altPositiveKey) << i;
    EXPECT_EQ(a[i].altNegativeKey, b[i].altNegativeKey) << i;
    EXPECT_EQ(a[i].joystickNumber, b[i].joystickNumber) << i;
    EXPECT_EQ(a[i].kind, b[i].kind) << i;
    EXPECT_EQ(a[i].axisIndex, b[i].axisIndex) << i;
    EXPECT_EQ(a[i].gravity, b[i].gravity) << i;
    EXPECT_EQ(a[i].deadZone, b[i].deadZone) << i;
    EXPECT_EQ(a[i].sensitivity, b[i].sensitivity) << i;
    EXPECT_EQ(a[i].snap, b[i].snap) << i;
    EXPECT_EQ(a[i].invert, b[i].invert) << i;
  }
}

TEST(InputAxisStoredForm, TheAxesSurviveEveryArchiveKind) {
  ScopedObject<InputAxisManager> written;
  // Relies on a new manager starting with at least four default axes.
  written->axes[3].descriptiveName = "Jump";
  written->axes[3].descriptiveNegativeName = "Duck";
  written->axes[3].joystickNumber = 4;
  written->axes[3].invert = true;
  written->axes.emplace_back("Extra").altNegativeKey = JoystickButtonKeyCode(11, 19);
  const std::vector<uint8_t> bytes = WriteObjectBytes(*written);

  ScopedObject<InputAxisManager> native;
  // Emptied first, because a new manager's own defaults could otherwise pass for axes that were
  // read.
  native->axes.clear();
  EXPECT_EQ(ReadObjectBytes(*native, bytes), bytes.size());
  ExpectSameAxes(native->axes, written->axes);

  // The same bytes as a file of the other byte order stores them.
  StoredAxesImage image;
  for (const InputAxisRecord& axis : written->axes) image.axes.push_back(ToStoredInputAxis(axis));
  FieldLayoutNode layout;
  std::vector<uint8_t> imageBytes;
  WriteRecordAsObject(image, "InputAxisManager", layout, imageBytes);
  // Equal bytes justify the next step, where the layout taken from the image describes bytes
  // written by the manager.
  EXPECT_EQ(imageBytes, bytes);

  ScopedObject<InputAxisManager> named;
  named->axes.clear();
  ReadObjectBytesByName(*named, layout, bytes);
  ExpectSameAxes(named->axes, written->axes);
}

TEST(InputAxisStoredForm, ASwappedFileReadsTheSameAxes) {
  // Byte-swap every 32-bit value of a record with no strings but the keys'
  // and the name's lengths: built by hand from the stored order.
  StoredImage swapped(true);
  // The list starts with its element count, here one record.
  swapped.Int(1);
  // The negative key is stored before the positive one, so "a" is negative and "d" positive.
  swapped.String("Yaw").String("").String("").String("a").String("d").String("").String("");
  // Gravity, dead zone and sensitivity, then snap and invert as single bytes; the padding brings
  // the following integers back to their boundary.
  swapped.Float(2.0f).Float(0.25f).Float(1.5f).Byte(1).Byte(0).Align();
  // Kind, axis index and joystick number, in that order.
  swapped.Int(2).Int(3).Int(5);
  ScopedObject<InputAxisManager> input;
  EXPECT_EQ(ReadObjectBytesSwapped(*input, swapped.Bytes()), swapped.Bytes().size());
  ASSERT_EQ(input->axes.size(), 1u);
  const InputAxisRecord& axis = input->axes[0];
  EXPECT_EQ(axis.name, "Yaw");
  EXPECT_EQ(axis.negativeKey, 'a');
  EXPECT_EQ(axis.positiveKey, 'd');
  EXPECT_EQ(axis.gravity, 2.0f);
  EXPECT_EQ(axis.deadZone, 0.25f);
  EXPECT_EQ(axis.sensitivity, 1.5f);
  EXPECT_TRUE(axis.snap);
  EXPECT_EQ(axis.kind, kInputAxisJoystick);
  EXPECT_EQ(axis.axisIndex, 3);
  EXPECT_EQ(axis.joystickNumber, 5);
}

// A stored record that is out of range, and the words its report names.
struct BadAxisCase {
  const char* name;
  void (*spoil)(StoredInputAxis&);
  const char* reason;
};

class BadStoredAxis : public ::testing::TestWithParam<BadAxisCase> {};

TEST_P(BadStoredAxis, IsReportedWithItsNameAndSkippedWhileTheOthersStay) {
  const BadAxisCase& c = GetParam();
  StoredAxesImage image;
  image.axes = {Stored("First"), Stored("Spoilt"), Stored("Last")};
  // The bad record sits in the middle, so a reader that lost its place while skipping it would
  // garble "Last".
  c.spoil(image.axes[1]);
  FieldLayoutNode layout;
  std::vector<uint8_t> bytes;
  WriteRecordAsObject(image, "InputAxisManager", layout, bytes);

  for (bool byName : {false, true}) {
    // A fresh capture for each pass keeps a report from the direct read from satisfying the check
    // of the read by name.
    ReportCapture capture;
    ScopedObject<InputAxisManager> input;
    if (byName) {
      ReadObjectBytesByName(*input, layout, bytes);
    } else {
      // The full size is expected even here: a skipped record's bytes are still consumed.
      EXPECT_EQ(ReadObjectBytes(*input, bytes), bytes.size());
    }
    ASSERT_EQ(input->axes.size(), 2u) << byName;
    EXPECT_EQ(input->axes[0].name, "First");
    EXPECT_EQ(input->axes[1].name, "Last");
    // 273 is the key code that the stored name "UP" resolves to.
    EXPECT_EQ(input->axes[1].positiveKey, 273);
    EXPECT_TRUE(capture.Mentions("\"Spoilt\"", c.reason)) << byName;
  }
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits. An infinite value is expected to be reported in the same words as a NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStoredAxis,
    ::testing::Values(
        BadAxisCase{"UnknownKeyName", [](StoredInputAxis& a) { a.altPositiveKey = "F99"; }, "F99"},
        BadAxisCase{"KindOutOfRange", [](StoredInputAxis& a) { a.kind = 3; }, "kind 3"},
        BadAxisCase{"NegativeKind", [](StoredInputAxis& a) { a.kind = -1; }, "kind -1"},
        BadAxisCase{"JoystickNumberTooHigh", [](StoredInputAxis& a) { a.joystickNumber = 12; }, "joystick number 12"},
        BadAxisCase{"JoystickNumberNegative", [](StoredInputAxis& a) { a.joystickNumber = -3; }, "joystick number -3"},
        BadAxisCase{"JoystickAxisOutOfRange",
                    [](StoredInputAxis& a) {
                      // The kind has to be set as well, because the index limit depends on it: 20
                      // is refused for a joystick axis, while a mouse axis may hold 99.
                      a.kind = kInputAxisJoystick;
                      a.axisIndex = 20;
                    },
                    "joystick axis 20"},
        BadAxisCase{"NotANumber",
                    [](StoredInputAxis& a) { a.sensitivity = std::numeric_limits<float>::quiet_NaN(); },
                    "not a number"},
        BadAxisCase{"Infinite", [](StoredInputAxis& a) { a.gravity = std::numeric_limits<float>::infinity(); },
                    "not a number"},
        BadAxisCase{"NegativeGravity", [](StoredInputAxis& a) { a.gravity = -1.0f; }, "negative"},
        BadAxisCase{"DeadZoneOfOne", [](StoredInputAxis& a) { a.deadZone = 1.0f; }, "dead zone"}),
    [](const ::testing::TestParamInfo<BadAxisCase>& info) { return std::string(info.param.name); });

TEST(InputAxisStoredForm, AMouseAxisMayUseAnyIndexAndAnEmptyKeyIsNoKey) {
  StoredAxesImage image;
  image.axes = {Stored("Wheel")};
  image.axes[0].kind = kInputAxisMouse;
  image.axes[0].axisIndex = 99;
  image.axes[0].positiveKey = "";
  FieldLayoutNode layout;
  std::vector<uint8_t> bytes;
  WriteRecordAsObject(image, "InputAxisManager", layout, bytes);
  ScopedObject<InputAxisManager> input;
  ReadObjectBytes(*input, bytes);
  ASSERT_EQ(input->axes.size(), 1u);
  EXPECT_EQ(input->axes[0].axisIndex, 99);
  EXPECT_EQ(input->axes[0].positiveKey, 0);
}

TEST(InputAxisStoredForm, ACountBeyondTheBytesReadsNoAxes) {
  StoredImage image;
  // Claims 1,073,741,824 records with no bytes after the count. The list must end up empty,
  // without the manager's default axes either.
  image.Int(0x40000000);
  ReportCapture capture;
  ScopedObject<InputAxisManager> input;
  ReadObjectBytes(*input, image.Bytes());
  EXPECT_TRUE(input->axes.empty());
}

TEST(InputAxisStoredForm, MoreAxesThanTheLimitKeepTheFirst) {
  StoredAxesImage image;
  // 1024 + 3 = 1027 records, all with the same name; keeping 1024 of them also shows that
  // duplicates are not merged.
  image.axes.assign(InputAxisManager::kMaxStoredAxes + 3, Stored("Many"));
  FieldLayoutNode layout;
  std::vector<uint8_t> bytes;
  WriteRecordAsObject(image, "InputAxisManager", layout, bytes);
  ReportCapture capture;
  ScopedObject<InputAxisManager> input;
  ReadObjectBytes(*input, bytes);
  EXPECT_EQ(input->axes.size(), InputAxisManager::kMaxStoredAxes);
  // The report gives both the stored count and the limit.
  EXPECT_TRUE(capture.Mentions("1027", "1024"));
}

}  // namespace

}  // namespace input_axis_stored_form_tests
