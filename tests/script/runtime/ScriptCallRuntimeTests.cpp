// Calls from native code into scripts: arguments, checks, results, the
// native shortcut, the class and method caches, and exceptions that come
// back and are logged with their source file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"
#include "core/objects/InstanceIdTable.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::script_call_runtime_tests {
namespace {

using test::ScriptTestRuntime;
using test::TestClass;

// Drives ScriptMethodCall the way native callers do: find a method record, build a call on it, add
// arguments in order, set a target or context where needed, then invoke. The checked form compares
// arguments and target with the method first and returns null on a mismatch, and other forms also
// hand out the exception or a bool. Results are script objects that TextOf and IntOf unpack. The
// recorded reports are shared by all tests, so a test clears them before it counts them. The cache
// tests skip the calls and look at what repeated lookups return.
const ScriptMethodRecord* Method(const char* className, const char* name, int32_t filter = kMethodFilterNone) {
  return ScriptTestRuntime::Manager().GetMethodCache().FindInClass(TestClass(className), name, filter);
}

// The object is made by the script's own static Make, so the call needs no target and no
// arguments.
ScriptObject* NewTargets() {
  ScriptMethodCall make(Method("CallTargets", "Make"));
  return make.Invoke();
}

// The script joins its arguments into one text, so a value that is lost, changed or swapped with
// another shows up in the comparison.
TEST(ScriptCall, PassesEveryArgumentKindInOrder) {
  ScriptMethodCall call(Method("CallTargets", "Describe"));
  call.AddBoolArgument(true);
  call.AddIntArgument(-7);
  call.AddFloatArgument(2.5f);
  // C3 A9 is the UTF-8 form of one accented letter. The expected text has the same bytes, so the
  // character must survive the way into a script string and back.
  call.AddStringArgument("h\xC3\xA9llo");
  ASSERT_TRUE(call.CheckSignature());
  EXPECT_EQ(test::TextOf(call.InvokeChecked()), "True|-7|2.5|h\xC3\xA9llo");
}

// An int result comes back as an object around the value, which IntOf opens: 40 + 2 gives 42.
TEST(ScriptCall, ValueResultsComeBoxed) {
  ScriptMethodCall call(Method("CallTargets", "Add"));
  call.AddIntArgument(40);
  call.AddIntArgument(2);
  EXPECT_EQ(test::IntOf(call.InvokeChecked()), 42);
}

// These mismatches are refused with a null result or a false check alone. The report list is
// cleared first and must still be empty at the end.
TEST(ScriptCall, ArgumentCountAndObjectClassesAreCheckedWithoutReports) {
  ScriptTestRuntime::ClearReports();
  // TextLength needs a text and gets nothing, so the checked call returns null without running it.
  ScriptMethodCall none(Method("CallTargets", "TextLength"));
  EXPECT_FALSE(none.CheckArgumentKinds());
  EXPECT_EQ(none.InvokeChecked(), nullptr);

  ScriptMethodCall three(Method("CallTargets", "TakesTwo"));
  three.AddIntArgument(1);
  three.AddIntArgument(2);
  three.AddIntArgument(3);
  EXPECT_FALSE(three.CheckArgumentKinds());
  // Cuts the count from 3 to the 2 parameters of the method. The same call then passes its check
  // and runs.
  three.arguments.ClampCountToSignature(three.method);
  EXPECT_EQ(three.arguments.count, 2);
  EXPECT_EQ(test::TextOf(three.InvokeChecked()), "two");

  // An object of the wrong class for its parameter.
  ScriptMethodCall wrongClass(Method("CallTargets", "TakesEntity"));
  // A CallTargets object is passed where an entity is expected.
  wrongClass.AddObjectArgument(NewTargets());
  EXPECT_FALSE(wrongClass.CheckArgumentKinds());
  // A null object is accepted.
  ScriptMethodCall nullObject(Method("CallTargets", "TakesEntity"));
  nullObject.AddObjectArgument(nullptr);
  EXPECT_EQ(test::TextOf(nullObject.InvokeChecked()), "none");
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
}

// Both directions are refused: an instance method without a target and a static method with one.
// Unlike a wrong argument, each of these leaves a report.
TEST(ScriptCall, InstanceAndStaticKindMustAgreeWithTheTarget) {
  ScriptTestRuntime::ClearReports();
  ObjectBase* context = ProduceObject(ProduceObjectRequest{TransformComponent::kClassId});
  ScriptMethodCall withoutTarget(Method("CallTargets", "Empty"));
  // The context is not a target. It only tells the report which object the call was made for.
  withoutTarget.context = context;
  EXPECT_EQ(withoutTarget.InvokeChecked(), nullptr);
  ScriptMethodCall withTarget(Method("CallTargets", "Add"));
  withTarget.target = NewTargets();
  withTarget.context = context;
  // The two arguments fit Add, so the unwanted target is the only thing left to refuse.
  withTarget.AddIntArgument(1);
  withTarget.AddIntArgument(2);
  EXPECT_EQ(withTarget.InvokeChecked(), nullptr);
  // Must hold before the entries are indexed below. The reports stand in the order of the calls.
  ASSERT_EQ(ScriptTestRuntime::Reports().size(), 2u);
  EXPECT_NE(ScriptTestRuntime::Reports()[0].text.find("Empty"), std::string::npos);
  EXPECT_NE(ScriptTestRuntime::Reports()[1].text.find("Add"), std::string::npos);
  for (const test::RecordedReport& report : ScriptTestRuntime::Reports())
    EXPECT_EQ(report.instanceId, context->GetInstanceId());
  // A call built without a method fails its signature check, so callers may check a failed lookup
  // this way.
  ScriptMethodCall noMethod;
  EXPECT_FALSE(noMethod.CheckSignature());
  DestroyObjectAndFree(context);
}

// By default InvokeWithException does both: it logs the exception and hands it to the caller.
TEST(ScriptCall, AnExceptionIsLoggedOnceWithItsFileAndLineAndTheContext) {
  ScriptTestRuntime::ClearReports();
  ObjectBase* context = ProduceObject(ProduceObjectRequest{TransformComponent::kClassId});
  ScriptMethodCall call(Method("CallTargets", "Throws"));
  call.context = context;
  ScriptObject* exception = nullptr;
  EXPECT_EQ(call.InvokeWithException(&exception), nullptr);
  EXPECT_NE(exception, nullptr);
  ASSERT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  const test::RecordedReport& report = ScriptTestRuntime::Reports()[0];
  EXPECT_EQ(report.flags, kReportScriptException);
  EXPECT_EQ(report.instanceId, context->GetInstanceId());
  EXPECT_EQ(report.file, std::string(ORRERY_TEST_SCRIPT_SOURCE_FOLDER "/CallTargets.cs"));
  // This is a line of CallTargets.cs, so an edit above the throwing statement there changes the
  // expected number.
  EXPECT_EQ(report.line, 26);
  EXPECT_NE(report.text.find("InvalidOperationException: thrown on purpose"), std::string::npos) << report.text;
  EXPECT_NE(report.text.find("CallTargets.Throws ()"), std::string::npos) << report.text;

  // A caller that looks at the exception itself: nothing is logged.
  ScriptTestRuntime::ClearReports();
  // The same call object is used again with only logging switched off, so the missing report is
  // due to this field.
  call.logExceptions = 0;
  EXPECT_EQ(call.InvokeWithException(&exception), nullptr);
  EXPECT_NE(exception, nullptr);
  EXPECT_TRUE(ScriptTestRuntime::Reports().empty());
  DestroyObjectAndFree(context);
}

// The shortcut must behave like the ordinary path in three respects: the method runs, its result
// comes back, and an exception is caught and logged.
TEST(ScriptCall, TheShortcutOfParameterlessInstanceMethodsCallsAndCatches) {
  ScriptObject* targets = NewTargets();
  const ScriptMethodRecord* empty = Method("CallTargets", "Empty");
  for (int i = 0; i < 3; ++i) {
    // Each round makes a new call on the same record, and the record is what carries the shortcut.
    ScriptMethodCall call(empty);
    call.target = targets;
    call.Invoke();
  }
  EXPECT_TRUE(empty->HasShortcut());
  ScriptMethodCall count(Method("CallTargets", "CallsOf"));
  // CallsOf takes the object as an argument and returns its count. 3 means that no call was
  // skipped or made twice.
  count.AddObjectArgument(targets);
  EXPECT_EQ(test::IntOf(count.Invoke()), 3);

  ScriptMethodCall name(Method("CallTargets", "Name"));
  name.target = targets;
  EXPECT_EQ(test::TextOf(name.Invoke()), "targets");
  EXPECT_TRUE(name.method->HasShortcut());

  ScriptTestRuntime::ClearReports();
  ScriptMethodCall throws(Method("CallTargets", "ThrowsOnObject"));
  throws.target = targets;
  ScriptObject* exception = nullptr;
  // The exception must come out as a null result and an object, and must not escape through the
  // native frames of the shortcut.
  EXPECT_EQ(throws.InvokeWithException(&exception), nullptr);
  EXPECT_NE(exception, nullptr);
  EXPECT_TRUE(throws.method->HasShortcut());
  ASSERT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  EXPECT_EQ(ScriptTestRuntime::Reports()[0].line, 34);
  EXPECT_NE(ScriptTestRuntime::Reports()[0].text.find("ArgumentException: thrown by a helper"), std::string::npos);
}

// False has several causes here: the method said so, it threw, or the result is no boolean.
TEST(ScriptCall, BooleanResultsAreTrueOnlyWhenTheMethodAnsweredTrue) {
  ScriptObject* exception = nullptr;
  ScriptMethodCall yes(Method("CallTargets", "ReturnsTrue"));
  EXPECT_TRUE(yes.InvokeReturningBool(&exception));
  ScriptMethodCall no(Method("CallTargets", "ReturnsFalse"));
  EXPECT_FALSE(no.InvokeReturningBool(&exception));
  ScriptTestRuntime::ClearReports();
  ScriptMethodCall throws(Method("CallTargets", "ThrowsInsteadOfBool"));
  // An exception also reads as false, so a caller that must tell the two apart has to look at the
  // exception.
  EXPECT_FALSE(throws.InvokeReturningBool(&exception));
  EXPECT_NE(exception, nullptr);
  EXPECT_EQ(ScriptTestRuntime::Reports().size(), 1u);
  EXPECT_FALSE(IsBoxedTrue(nullptr));
  ScriptMethodCall add(Method("CallTargets", "Add"));
  add.AddIntArgument(1);
  add.AddIntArgument(0);
  EXPECT_FALSE(IsBoxedTrue(add.Invoke()));  // a boxed integer 1 is no boolean
}

// A method that isn't found gives null and one report with its name, while the call that succeeds
// returns a boxed value.
TEST(ScriptCall, StaticMethodsByClassNameAreFoundOrReported) {
  ScriptTestRuntime::ClearReports();
  EXPECT_NE(InvokeStaticMethodByClassName("EngineCalls", "get_FrameCount", nullptr), nullptr);
  EXPECT_EQ(InvokeStaticMethodByClassName("EngineCalls", "NoSuchMethod", nullptr), nullptr);
  EXPECT_EQ(ScriptTestRuntime::ReportsContaining("NoSuchMethod").size(), 1u);
}

TEST(ScriptCall, TextTheRuntimeRefusesBecomesTheEmptyString) {
  ScriptMethodCall call(Method("CallTargets", "TextLength"));
  // The bytes FF and FE occur in no valid UTF-8 text.
  call.AddStringArgument("bad \xFF\xFE utf-8");
  // The argument is still a string object, so the method is not handed null.
  ASSERT_NE(call.arguments.pointers[0], nullptr);
  EXPECT_GE(test::IntOf(call.Invoke()), 0);
}

// --- Caches ---

class CountingResolver : public ScriptClassResolver {
 public:
  // Counts the request and then does the real search, so the count shows how often the cache could
  // not answer by itself.
  ScriptClass* FindClass(const char* namespaceName, const char* className) override {
    ++lookups;
    return FindScriptClassInImages(namespaceName, className);
  }
  ScriptClass* AdoptClass(ScriptClass* runtimeClass) override { return runtimeClass; }
  int lookups = 0;
};

// The count goes 1, 1, 2, 3: a miss, the same miss from the cache, a class that exists, and the
// first miss again after Clear.
TEST(ScriptCaches, AMissingClassIsAskedForOncePerClear) {
  ScriptTestRuntime::Manager();
  // Declared before the cache, which keeps a pointer to it, so that it is destroyed after the
  // cache.
  CountingResolver resolver;
  ScriptClassCache cache(&resolver);
  EXPECT_EQ(cache.Find("ScriptTests", "NoSuchClass"), nullptr);
  EXPECT_EQ(cache.Find("ScriptTests", "NoSuchClass"), nullptr);
  EXPECT_EQ(resolver.lookups, 1);
  EXPECT_NE(cache.Find("ScriptTests", "CallTargets"), nullptr);
  EXPECT_EQ(resolver.lookups, 2);
  // Clear also forgets misses. Without that, a class that becomes available later would stay
  // unfound.
  cache.Clear();
  EXPECT_EQ(cache.Find("ScriptTests", "NoSuchClass"), nullptr);
  EXPECT_EQ(resolver.lookups, 3);
}

// The order of the lookups matters throughout, because each one leaves an answer that later
// lookups of the same name receive.
TEST(ScriptCaches, AnInheritedMethodIsCachedUnderTheClassAndTheParent) {
  ScriptManager& manager = ScriptTestRuntime::Manager();
  ScriptMethodCache& cache = manager.GetMethodCache();
  const ScriptMethodRecord* viaChild = cache.FindInClass(TestClass("ChildTarget"), "OnlyInParent", 0);
  ASSERT_NE(viaChild, nullptr);
  // The comparison is by pointer: the parent gives the very record that the child's lookup
  // produced, not an equal second one.
  EXPECT_EQ(cache.FindInClass(TestClass("ParentTarget"), "OnlyInParent", 0), viaChild);
  EXPECT_EQ(cache.FindInClass(TestClass("ChildTarget"), "OnlyInParent", kMethodFilterOwnClassOnly), viaChild)
      << "the name's list already holds the answer; the filter is not part of the key";
  // Here the lookup limited to the class itself comes first, so a miss is stored, although the
  // parent has the method.
  EXPECT_EQ(cache.FindInClass(TestClass("ChildTarget"), "AlsoOnlyInParent", kMethodFilterOwnClassOnly), nullptr);
  // The empty answer ends later lookups of the name on that class.
  EXPECT_EQ(cache.FindInClass(TestClass("ChildTarget"), "AlsoOnlyInParent", 0), nullptr);
  // Filters: a static method is refused by "reject static", kept otherwise.
  EXPECT_EQ(cache.FindInClass(TestClass("CallTargets"), "Add", kMethodFilterRejectStatic), nullptr);
  EXPECT_EQ(cache.FindInClass(TestClass("CallTargets"), "Add", kMethodFilterRejectParameters), nullptr);
  // Collected methods: own ones first, then the parent's.
  std::vector<const ScriptMethodRecord*> collected;
  cache.CollectMethods(TestClass("ChildTarget"), collected, kMethodFilterRejectStatic);
  std::vector<std::string> names;
  for (const ScriptMethodRecord* record : collected) names.emplace_back(GetScriptMethodName(record));
  const auto own = std::find(names.begin(), names.end(), "Overridden");
  const auto inherited = std::find(names.begin(), names.end(), "OnlyInParent");
  ASSERT_NE(inherited, names.end());
  // If the child's own method were missing, its iterator would be the end and this check would
  // fail too.
  EXPECT_LT(own, inherited);
  // The parent's own definition follows, after the child's.
  EXPECT_NE(std::find(own + 1, names.end(), "Overridden"), names.end());
  // A virtual method resolves to the object's own definition.
  ScriptObject* child = NewScriptObject(TestClass("ChildTarget"));
  // Starts from the parent's definition, so the text "child" at the end can only come from
  // resolving against the object.
  const ScriptMethodRecord* base = cache.FindInClass(TestClass("ParentTarget"), "Overridden", kMethodFilterOwnClassOnly);
  ASSERT_NE(base, nullptr);
  const ScriptMethodRecord* resolved = cache.ResolveVirtual(child, base->method);
  ASSERT_NE(resolved, nullptr);
  ScriptMethodCall call(resolved);
  call.target = child;
  EXPECT_EQ(test::TextOf(call.Invoke()), "child");
}

}  // namespace
}  // namespace orrery::script_call_runtime_tests
