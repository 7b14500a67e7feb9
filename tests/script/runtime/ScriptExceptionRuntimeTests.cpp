// Script exceptions raised by native code into the calling script (native
// frames unwind normally) and exceptions logged from the script side.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/objects/ManagerTable.h"
#include "core/log/Log.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptNames.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::script_exception_runtime_tests {
namespace {

using test::ScriptTestRuntime;

// Sends exceptions from native code into scripts and from scripts into the log. The script method
// CatchNativeRaise calls back into NativeRaise with a kind, catches what it raises and returns it
// as text, while this counter shows that the native frame was unwound on the way. NativeRaise has
// to be registered before a script calls it, so the raising tests begin with RegisterNativeRaise.
// The log tests take a caught exception or a stack text and check the entry or the text made from
// it.
int gGuardsDestroyed = 0;

// Its destructor is the only visible trace of the unwinding: if the raise skipped native frames,
// the counter would not move.
struct Guard {
  ~Guard() { ++gGuardsDestroyed; }
};

// Registered as ScriptTests.CallTargets::NativeRaise: raises the exception of
// the kind asked for, with a native object on its frame.
int32_t NativeRaise(int32_t kind) {
  // Stands before the switch, so it is destroyed once on every way out, by a raise or by a plain
  // return.
  Guard guard;
  switch (kind) {
    case 0: RaiseScriptException(); return 0;
    case 1: RaiseIndexScriptException("index %d is outside 0..%d", 9, 3); return 0;
    case 2: RaiseArgumentScriptException("the name is empty"); return 0;
    case 3: RaiseStateScriptException("not while %s", "loading"); return 0;
    case 4: RaiseEngineScriptException("engine failure %d", 7); return 0;
    // 6000 characters are more than a message may hold. The temporary string lives until the call
    // is over.
    case 5: RaiseArgumentScriptException("%s", std::string(6000, 'x').c_str()); return 0;
    default: return kind;
  }
}

void RegisterNativeRaise() {
  ScriptTestRuntime::Manager();
  // A static local is initialised once, so the function is registered a single time however many
  // tests come here.
  static bool registered = RegisterScriptNativeFunction("ScriptTests.CallTargets::NativeRaise",
                                                        reinterpret_cast<const void*>(&NativeRaise));
  ASSERT_TRUE(registered);
}

// A value argument is passed by its address, unlike an object argument, which is passed as the
// object pointer itself.
std::string CatchNativeRaise(int32_t kind) {
  return test::TextOf(test::CallTestStatic("CallTargets", "CatchNativeRaise", {&kind}));
}

struct RaiseCase {
  const char* name;
  int32_t kind;
  const char* caught;
};
// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const RaiseCase& c, std::ostream* out) { *out << c.name; }


class ScriptExceptionRaise : public ::testing::TestWithParam<RaiseCase> {};

TEST_P(ScriptExceptionRaise, ReachesTheCallingScriptAfterNativeFramesUnwound) {
  RegisterNativeRaise();
  // The counter runs on from test to test, so only its change is compared.
  const int destroyedBefore = gGuardsDestroyed;
  EXPECT_EQ(CatchNativeRaise(GetParam().kind), GetParam().caught);
  EXPECT_EQ(gGuardsDestroyed, destroyedBefore + 1);
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ScriptExceptionRaise,
    ::testing::Values(RaiseCase{"NullObject", 0, "NullReferenceException: Object reference not set to an instance of an object."},
                      RaiseCase{"Index", 1, "IndexOutOfRangeException: index 9 is outside 0..3"},
                      RaiseCase{"Argument", 2, "ArgumentException: the name is empty"},
                      RaiseCase{"State", 3, "InvalidOperationException: not while loading"},
                      RaiseCase{"Engine", 4, "EngineException: engine failure 7"},
                      RaiseCase{"NoRaise", 42, "returned 42"}),
    [](const ::testing::TestParamInfo<RaiseCase>& info) { return std::string(info.param.name); });

TEST(ScriptExceptionRaise, ALongMessageIsCutTo5119Characters) {
  RegisterNativeRaise();
  const std::string caught = CatchNativeRaise(5);
  // One byte of the limit is kept for the terminator: 5120 bytes hold 5119 characters, so 881 of
  // the 6000 are lost.
  EXPECT_EQ(caught, "ArgumentException: " + std::string(kScriptExceptionMessageBytes - 1, 'x'));
}

TEST(ScriptExceptionLog, APrefixGoesRightBeforeTheMessage) {
  ScriptTestRuntime::Manager();
  ScriptMethodCall call(ScriptTestRuntime::Manager().GetMethodCache().FindInClass(test::TestClass("CallTargets"),
                                                                                 "Throws", 0));
  // Logging is off for the call, so the report checked below comes from LogScriptException alone.
  call.logExceptions = 0;
  ScriptObject* exception = nullptr;
  call.InvokeWithException(&exception);
  ASSERT_NE(exception, nullptr);
  ScriptTestRuntime::ClearReports();
  LogScriptException(exception, 12, LabeledString("[prefix]"));
  ASSERT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  // A reverse search limited to position 0 returns 0 only if the text starts with the prefix and
  // message.
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].text.rfind("[prefix]InvalidOperationException: thrown on purpose", 0), 0u);
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].instanceId, 12);

  // Before the script manager exists no text method is called: the entry
  // has empty texts.
  ManagerBase* manager = GetManagerByIndex(kManagerSlotScripts);
  // The manager is taken out for one call only and put back before any check, because a failing
  // ASSERT leaves the test at once and would leave later tests without a manager.
  SetManagerByIndex(kManagerSlotScripts, nullptr);
  ScriptTestRuntime::ClearReports();
  LogScriptException(exception, 0, LabeledString());
  SetManagerByIndex(kManagerSlotScripts, manager);
  ASSERT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].text, "");
  // With no stack text to read, the entry has line -1.
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].line, -1);
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].flags, kReportScriptException);
}

TEST(ScriptExceptionLog, StackTextsAreRewrittenForDisplay) {
  ScriptTestRuntime::Manager();
  LabeledString rewritten;
  RewriteScriptStackText(
      "  at Game.Mover.OnFrame () [0x00012] in /src/Mover.cs:14 \n"
      "  at (wrapper runtime-invoke) object.runtime_invoke_void (object,intptr,intptr,intptr) [0x0001e] in "
      "<filename unknown>:0 \n",
      rewritten);
  // The leading "at", the bracketed offset and trailing spaces go, while a known file and line
  // stay. The unknown file name is dropped together with its "in" and ":0".
  EXPECT_EQ(rewritten, "Game.Mover.OnFrame () in /src/Mover.cs:14\n"
                       "(wrapper runtime-invoke) object.runtime_invoke_void (object,intptr,intptr,intptr)\n");
}

}  // namespace
}  // namespace orrery::script_exception_runtime_tests
