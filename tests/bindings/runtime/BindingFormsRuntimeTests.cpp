// The binding generator's row forms, run through real internal calls: both
// sides of tests/bindings/FormsProbe.bindings and
// ReportedFormsProbe.bindings are generated like the engine's modules and
// called from tests/bindings/managed/FormsProbeChecks.cs.
#include <gtest/gtest.h>

#include <string>

#include "script/ScriptNames.h"
#include "bindings/FormsProbe.h"
#include "core/math/Vector3.h"
#include "bindings/frame/BindingFrame.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery {

extern const BindingRegistrationTable kFormsProbeBindingTable;
extern const BindingRegistrationTable kReportedFormsProbeBindingTable;

namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;

void EnsureProbes() {
  ScriptTestRuntime::Manager();
  static bool registered = false;
  if (!registered) {
    RegisterBindingTable(kFormsProbeBindingTable);
    RegisterBindingTable(kReportedFormsProbeBindingTable);
  }
  registered = true;
}

class BindingForms : public ::testing::TestWithParam<const char*> {};

TEST_P(BindingForms, BehaveAsTheTablesSay) {
  EnsureProbes();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", GetParam())), "ok");
}

INSTANTIATE_TEST_SUITE_P(Forms, BindingForms,
                         ::testing::Values("NumberArrays", "Grids", "FilledArrays", "WrapperArrays",
                                           "OutStringsAndObjects", "ValuesHoldingReferences", "DeclaredChecks", "ExceptionBarrier",
                                           "ParameterListsAndComments", "KeptDelegates", "KeptDelegatesCallingEntries", "OwnedHandles",
                                           "ReturnedAndReleasedHandles"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Calls the kept delegate from a script, as scripts' calls reach it.
void CallKeptWith(int32_t count) {
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "CallKeptWith", {&count})), "ok");
}

// A reload replaces the scripts' code: a delegate kept from before names
// the replaced code and is no longer called.
TEST(BindingFormsReload, ADelegateKeptAcrossAReloadOfTheScriptsIsNoLongerCalled) {
  EnsureProbes();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "KeepRecorder")), "ok");
  ScriptTestRuntime::ClearReports();
  CallKeptWith(7);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("kept delegate ran with 7").size(), 1u);
  EXPECT_NE(forms_probe::Kept().Target(), nullptr);
  ScriptTestRuntime::MakeManager({kEngineAssemblyFileName, "", test::kTestAssemblyName});
  CallKeptWith(9);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("kept delegate ran with 9").size(), 0u);
  EXPECT_EQ(forms_probe::Kept().Target(), nullptr);
  // A delegate kept after the reload is called again.
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "KeepRecorder")), "ok");
  CallKeptWith(11);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("kept delegate ran with 11").size(), 1u);
  forms_probe::Kept() = ScriptCallback();
}

// The frame calls kept delegates from native code outside any engine
// entry: at once on the main thread, and the calls queued by other threads.
// The delegate's own engine calls work in both.
TEST(BindingFormsKept, ADelegateCallingEngineEntriesRunsWhenNativeCodeCallsIt) {
  EnsureProbes();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "KeepEntryCaller")), "ok");
  forms_probe::CallKept(2, 1.0f);
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "EntryCallerCalls")), "1");
  forms_probe::CallKeptFromThread(3, 2.0f);
  EXPECT_EQ(CountQueuedScriptCallbacks(), 1u);
  RunQueuedScriptCallbacks();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "EntryCallerCalls")), "2");
  forms_probe::Kept() = ScriptCallback();
}

// An allocation an entry makes for a script and cannot have is reported once
// and reaches the script as its out-of-memory exception; the process goes
// on. (Under AddressSanitizer a request of an exbibyte ends the process
// before the allocator could say no.)
TEST(BindingFormsMemory, AContainerThatCannotGrowForAScriptRaisesOutOfMemoryAndThePlayerGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on such a request";
#endif
  EnsureProbes();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "ContainerPastMemory")), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("Could not allocate memory: out of memory").size(), 2u);
}

TEST(BindingFormsReported, MisuseOfAReportingModuleIsReportedOnceEachAndRaisesNothing) {
  EnsureProbes();
  ScriptTestRuntime::ClearReports();
  EXPECT_EQ(TextOf(CallTestStatic("FormsProbeChecks", "ReportedChecks")), "ok");
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("ReportedFormsProbe.Pick: index 3 is out of range (0 to 2).").size(),
            1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("ReportedFormsProbe.Root: the value must not be negative").size(), 1u);
  EXPECT_EQ(
      ScriptTestRuntime::ReportsContaining("ReportedFormsProbe.OnMainThread can only be called from the main thread.")
          .size(),
      1u);
}

TEST(BindingValueLayouts, AValueTypeOfAnotherSizeIsReportedAndTheEngineModulesAgree) {
  EnsureProbes();
  ScriptTestRuntime::ClearReports();
  const BindingValueLayout agreeing[] = {{"Orrery", "Vector3", sizeof(Vector3)}, {"Orrery", "NoSuchValue", 3}};
  EXPECT_EQ(CheckBindingValueLayouts(agreeing, 2), 0u);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());

  const BindingValueLayout wrong[] = {{"Orrery", "Vector3", 16}};
  EXPECT_EQ(CheckBindingValueLayouts(wrong, 1), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining(
                "The value type Orrery.Vector3 is 12 bytes in the script library but 16 bytes natively")
                .size(),
            1u);

  size_t declared = 0;
  for (size_t index = 0; index < kCoreBindingModuleCount; ++index) {
    const BindingModule& module = kCoreBindingModules[index];
    declared += module.valueLayoutCount;
    EXPECT_EQ(CheckBindingValueLayouts(module.valueLayouts, module.valueLayoutCount), 0u) << module.name;
  }
  EXPECT_GT(declared, 5u);
}

}  // namespace
}  // namespace orrery
