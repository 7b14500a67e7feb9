// A script calls a plain C function of a native plug-in module through the
// runtime's native interop: the runtime cannot load the library itself, so
// it asks the player, which finds it in the data folder's plug-in folder,
// loads and registers it. Libraries that are missing or whose names are
// refused fail in the script as missing libraries do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/PluginModules.h"
#include "script/ScriptManager.h"
#include "script/ScriptNames.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::native_plugin_runtime_tests {
namespace {

using test::CallTestStatic;
using test::IntOf;
using test::ScriptTestRuntime;

TEST(NativePluginRuntime, AScriptCallsAPlainFunctionOfAPluginFromThePluginFolder) {
  ScriptTestRuntime::Start();
  ASSERT_TRUE(InstallNativeLibraryResolver());
  const size_t before = GetPluginModuleCount();
  int32_t a = 12;
  int32_t b = 34;
  ScriptObject* result = CallTestStatic("NativePluginCalls", "Combine", {&a, &b});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(IntOf(result), 12034);
  // Loaded once, registered with both of its event functions.
  ASSERT_EQ(GetPluginModuleCount(), before + 1);
  const PluginModule entry = GetPluginModule(before);
  EXPECT_NE(entry.deviceEvent, nullptr);
  EXPECT_NE(entry.renderEvent, nullptr);
  a = 5;
  b = 6;
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "Combine", {&a, &b})), 5006);
  EXPECT_EQ(GetPluginModuleCount(), before + 1);
}

TEST(NativePluginRuntime, MissingAndRefusedLibrariesFailAsMissingOnesDo) {
  ScriptTestRuntime::Start();
  ASSERT_TRUE(InstallNativeLibraryResolver());
  ScriptTestRuntime::ClearReports();
  const size_t before = GetPluginModuleCount();
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "CallMissing")), -1);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("no-such-plugin").size(), 0u);
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "CallEscaping")), -1);
  // One report, though the runtime asks under several spellings.
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("not a plain file name").size(), 1u);
  EXPECT_EQ(GetPluginModuleCount(), before);
}

// A library named by an absolute or a relative path would be opened by the
// runtime itself; the player routes such names through the plug-in rules,
// which take only bare names: the call fails as for a missing library, with
// one report for each path.
TEST(NativePluginRuntime, LibrariesNamedByAPathAreRefusedWithOneReportEach) {
  ScriptTestRuntime::Start();
  ASSERT_TRUE(InstallNativeLibraryResolver());
  // The assemblies loaded again now that the player's loader is in, as the
  // player installs it before it loads any.
  ScriptReloadResult loaded = kScriptReloadEngineMissing;
  ScriptTestRuntime::MakeManager({kEngineAssemblyFileName, "", test::kTestAssemblyName}, &loaded);
  ASSERT_EQ(loaded, kScriptReloadAllLoaded);
  ScriptTestRuntime::ClearReports();
  const size_t before = GetPluginModuleCount();
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "CallAbsolutePath")), -1);
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "CallAbsolutePath")), -1);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("/lib/x86_64-linux-gnu/libc").size(), 1u);
  EXPECT_EQ(IntOf(CallTestStatic("NativePluginCalls", "CallRelativePath")), -1);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("../NativeModules/orrery-test-plugin").size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("not a plain file name").size(), 2u);
  EXPECT_EQ(GetPluginModuleCount(), before);
}

}  // namespace
}  // namespace orrery::native_plugin_runtime_tests
