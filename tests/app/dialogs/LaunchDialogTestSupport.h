// What the launch-dialog tests share: the managers the dialog reads (the
// content's settings, input axes and quality levels) in their slots, and a
// settings store of its own product name inside the test program's private
// folders, emptied before every test.
#pragma once

#include <gtest/gtest.h>

#include "app/input/InputAxisManager.h"
#include "app/platform/ApplicationIdentitySource.h"
#include "app/settings/AppSettingsManager.h"
#include "app/settings/QualityLevelManager.h"
#include "app/settings/RegistrySettings.h"
#include "core/objects/ManagerTable.h"
#include "../settings/SettingsManagersTestSupport.h"

namespace orrery::testing {

inline bool LaunchDialogTestIdentity(LabeledString& company, LabeledString& product) {
  company = "Orrery Tests";
  product = "Launch Dialog Tests";
  return true;
}

class LaunchDialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationIdentityProvider(&LaunchDialogTestIdentity);
    RegistryDeleteAll();
    levels->Reset();
    settings->defaultScreenWidth = 1280;
    settings->defaultScreenHeight = 720;
    settings->defaultFullScreen = false;
    input->axes.clear();
  }
  void TearDown() override {
    RegistryDeleteAll();
    SetApplicationIdentityProvider(nullptr);
  }

  InputAxisRecord& AddKeyAxis(const char* name, int32_t positive, int32_t negative, int32_t altPositive = 0,
                              int32_t altNegative = 0) {
    InputAxisRecord& axis = input->axes.emplace_back(name);
    axis.kind = kInputAxisKeys;
    axis.positiveKey = positive;
    axis.negativeKey = negative;
    axis.altPositiveKey = altPositive;
    axis.altNegativeKey = altNegative;
    return axis;
  }
  InputAxisRecord& AddOtherAxis(const char* name, int32_t kind, int32_t joystick, int32_t axisIndex) {
    InputAxisRecord& axis = input->axes.emplace_back(name);
    axis.kind = kind;
    axis.joystickNumber = joystick;
    axis.axisIndex = axisIndex;
    return axis;
  }

  ScopedManager<AppSettingsManager> settings{kManagerSlotAppSettings};
  ScopedManager<InputAxisManager> input{kManagerSlotInputAxes};
  ScopedManager<QualityLevelManager> levels{kManagerSlotQualityLevels};
};

}  // namespace orrery::testing
