/*
 * Checks what the module registry falls back on: the default module runs when nothing was
 * registered, registered modules take its place and run in the order they came, and with no
 * provider nothing runs. The registry and the call log outlive a test, so the fixture resets list,
 * log and provider before each one and clears list and provider after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/ModuleRegistry.h"

using namespace orrery;

namespace {

std::vector<std::string> gCalls;

ModuleRegistration DefaultModule() {
  return ModuleRegistration{[] { gCalls.push_back("default classes"); }, [] { gCalls.push_back("default scripts"); }};
}

class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearModuleList();
    gCalls.clear();
    SetDefaultModuleProvider(&DefaultModule);
  }
  void TearDown() override {
    ClearModuleList();
    SetDefaultModuleProvider(nullptr);
  }
};

TEST_F(ModuleRegistryTest, EmptyListGetsTheDefaultModule) {
  RunModuleClassRegistrations();
  RunModuleScriptRegistrations();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"default classes", "default scripts"}));
}

TEST_F(ModuleRegistryTest, ModuleRegisteredFirstReplacesTheDefaultAndOrderIsKept) {
  // The null script hook must be skipped, so the script pass logs the second module alone.
  RegisterModule(ModuleRegistration{[] { gCalls.push_back("first"); }, nullptr});
  RegisterModule(ModuleRegistration{[] { gCalls.push_back("second"); }, [] { gCalls.push_back("second scripts"); }});
  RunModuleClassRegistrations();
  RunModuleScriptRegistrations();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"first", "second", "second scripts"}));
}

TEST_F(ModuleRegistryTest, WithoutAProviderNothingIsRegistered) {
  SetDefaultModuleProvider(nullptr);
  RunModuleClassRegistrations();
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
