/*
 * Tests the table of feature modules, where a module is a pair of callbacks: one that registers
 * classes and one that registers bindings. The callbacks append to one shared log, gCalls, so a
 * test can compare the whole order of calls with a single vector. The table and the default
 * registrar outlive a test, so the fixture clears them before and after it. Modules must be
 * registered before the two passes run, because a pass that finds the table empty calls the
 * default registrar first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ReportCapture.h"
#include "physics/FeatureModules.h"

namespace orrery::feature_modules_tests {
namespace {

using testing::ReportCapture;

std::vector<std::string> gCalls;
ClassInitTable* gSeenContext = nullptr;

// The stand-in of the navigation module: registers itself as a module.
void RegisterDefaultModule() {
  gCalls.push_back("default registers");
  RegisterFeatureModule(
      [](ClassInitTable& context) {
        gSeenContext = &context;
        gCalls.push_back("default classes");
      },
      [] { gCalls.push_back("default bindings"); });
}

class FeatureModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFeatureModules();
    gCalls.clear();
    gSeenContext = nullptr;
    SetDefaultFeatureModuleRegistrar(&RegisterDefaultModule);
  }
  void TearDown() override {
    ClearFeatureModules();
    SetDefaultFeatureModuleRegistrar(nullptr);
  }
  ClassInitTable table_;
};

TEST_F(FeatureModulesTest, AnEmptyTableGetsTheDefaultModuleExactlyOnce) {
  // This pass finds the table empty and calls the registrar; the bindings pass then finds one
  // module, so "default registers" is logged once.
  RegisterFeatureModuleClasses(table_);
  RegisterFeatureModuleBindings();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"default registers", "default classes", "default bindings"}));
  EXPECT_EQ(gSeenContext, &table_);
  EXPECT_EQ(GetFeatureModuleCount(), 1);
}

TEST_F(FeatureModulesTest, BindingsAloneAlsoRegisterTheDefaultFirst) {
  RegisterFeatureModuleBindings();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"default registers", "default bindings"}));
}

TEST_F(FeatureModulesTest, RegisteredModulesRunInTableOrderAndSkipMissingCallbacks) {
  EXPECT_EQ(RegisterFeatureModule([](ClassInitTable&) { gCalls.push_back("first classes"); }, nullptr), 1);
  // A missing callback still takes a slot: the return value is the new count, here 2.
  EXPECT_EQ(RegisterFeatureModule(nullptr, [] { gCalls.push_back("second bindings"); }), 2);
  EXPECT_EQ(RegisterFeatureModule([](ClassInitTable&) { gCalls.push_back("third classes"); },
                                  [] { gCalls.push_back("third bindings"); }),
            3);
  RegisterFeatureModuleClasses(table_);
  RegisterFeatureModuleBindings();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first classes", "third classes", "second bindings", "third bindings"}));
}

TEST_F(FeatureModulesTest, TheTableHoldsTenModulesAndRefusesMoreWithAReport) {
  for (int32_t i = 1; i <= kFeatureModuleCapacity; ++i) EXPECT_EQ(RegisterFeatureModule(nullptr, nullptr), i);
  ReportCapture capture;
  // A refused registration returns the unchanged count, the same value the tenth one gave, so the
  // report is what tells the two apart.
  EXPECT_EQ(RegisterFeatureModule([](ClassInitTable&) { gCalls.push_back("eleventh"); }, nullptr),
            kFeatureModuleCapacity);
  EXPECT_EQ(capture.Count(), 1u);
  RegisterFeatureModuleClasses(table_);
  EXPECT_TRUE(gCalls.empty());
}

TEST_F(FeatureModulesTest, WithoutADefaultRegistrarNothingIsRegistered) {
  SetDefaultFeatureModuleRegistrar(nullptr);
  RegisterFeatureModuleClasses(table_);
  RegisterFeatureModuleBindings();
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(GetFeatureModuleCount(), 0);
}

}  // namespace
}  // namespace orrery::feature_modules_tests
