// The binding frame on a running runtime, through the probe entries
// (tests/bindings/FrameProbe.bindings, generated like the engine's
// modules): wrapper resolution and its failures, argument and result
// conversions, the name hash, and the agreement of the engine library's
// internal calls with the registered tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>
#include <sstream>
#include <string>

#include "core/transform/TransformComponent.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptStrings.h"
#include "bindings/ScriptBindings.h"
#include "bindings/NavigationHelpers.h"
#include "bindings/frame/BindingFrame.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery {

// Declared outside the unnamed namespace on purpose: inside it the name would have internal
// linkage and could not link to the generated definition.
extern const BindingRegistrationTable kFrameProbeBindingTable;

namespace {

using test::CallTestStatic;
using test::ScriptTestWorld;
using test::TextOf;

class BindingFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestWorld::Ensure();
    // gtest makes a new fixture object for each test, so the flag is a static local: it outlives
    // them and the probe table is registered by the first SetUp only.
    static bool registered = false;
    if (!registered) RegisterBindingTable(kFrameProbeBindingTable);
    registered = true;
  }

  // The script answers with the entity's name or, when the call raised, with the exception's type
  // name, so one string comparison covers both outcomes.
  static std::string NameOf(ScriptObject* wrapper) {
    return TextOf(CallTestStatic("BindingFrameChecks", "NameOf", {wrapper}));
  }

  // A wrapper of the entity script class bound by hand to any id and address.
  static ScriptObject* EntityWrapperBoundTo(InstanceId id, ObjectBase* cached) {
    const ScriptRuntimeApi& api = GetScriptRuntimeApi();
    ScriptClass* entityClass = GetScriptManager()->GetScriptClassForClassId(EntityObject::kClassId);
    ScriptObject* wrapper = api.ScriptApiObjectNew(api.ScriptApiDomainGet(), entityClass);
    // Id and cached address are written independently, so a test can make them disagree or leave
    // either one out.
    WriteWrapperBinding(wrapper, id, cached);
    return wrapper;
  }

  static TransformComponent* TransformOf(EntityObject* entity) {
    // The lookup goes by the exact class id, which is what makes the static_cast valid. An entity
    // without a transform gives null, and the callers here use the result unchecked.
    return static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
  }
};

TEST_F(BindingFrameTest, ResolvesLiveWrappersAndRaisesForNullDestroyedOrForeignOnes) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Probe target");
  EXPECT_EQ(NameOf(GetOrCreateScriptObject(entity)), "Probe target");
  // The id path: no cached address, the id resolves.
  EXPECT_EQ(NameOf(EntityWrapperBoundTo(entity->GetInstanceId(), nullptr)), "Probe target");

  EXPECT_EQ(NameOf(nullptr), "NullReferenceException");
  TransformComponent* transform = TransformOf(entity);
  // An id of an object of another class, on the id path.
  EXPECT_EQ(NameOf(EntityWrapperBoundTo(transform->GetInstanceId(), nullptr)), "NullReferenceException");
  // A cached address of another class is refused too, not used blindly.
  EXPECT_EQ(NameOf(EntityWrapperBoundTo(transform->GetInstanceId(), transform)), "NullReferenceException");
  // Nothing bound.
  EXPECT_EQ(NameOf(EntityWrapperBoundTo(0, nullptr)), "NullReferenceException");

  EntityObject* doomed = ScriptTestWorld::MakeEntity("Doomed");
  // The wrapper has to be fetched while the entity still lives; after Destroy only the wrapper may
  // be used, not the entity pointer.
  ScriptObject* wrapper = GetOrCreateScriptObject(doomed);
  ScriptTestWorld::Destroy(doomed);
  // Destruction also clears what the script side holds: the wrapper yields no native object, so
  // the call below raises instead of reaching freed memory.
  EXPECT_EQ(ReadWrapperNativeObject(wrapper), nullptr);
  EXPECT_EQ(NameOf(wrapper), "NullReferenceException");
}

TEST_F(BindingFrameTest, ResultsAreNeverNullAndValuesCrossInTheirScriptLayout) {
  EntityObject* entity = ScriptTestWorld::MakeEntity("Results");
  EXPECT_EQ(TextOf(CallTestStatic("BindingFrameChecks", "Results", {GetOrCreateScriptObject(entity)})),
            "text ''; numbers 0; entities 0; twice 2 True; sum 42 0; middle (1, 3, 5); given True False; id True 0; "
            "answer 42");
}

TEST_F(BindingFrameTest, StringsRoundTripOnTheShortAsciiPathAndThroughTheRuntime) {
  // The two lengths sit on either side of the limit: exactly kDirectCopyLimit characters, and one
  // more.
  const std::string exactlyShort(kDirectCopyLimit, 'a');
  const std::string longer(kDirectCopyLimit + 1, 'b');
  // The last text is 6 characters in 10 bytes of UTF-8 (two of two bytes, one of three), so mixing
  // up byte and character counts would change it on the way.
  for (const std::string& text : {std::string(), exactlyShort, longer, std::string("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC")}) {
    ScriptString* argument = NewScriptStringOrEmpty(text.c_str());
    EXPECT_EQ(TextOf(CallTestStatic("BindingFrameChecks", "Echo", {argument})), text) << text.size() << " bytes";
  }
  EXPECT_EQ(TextOf(CallTestStatic("BindingFrameChecks", "Echo", {nullptr})), "");
}

TEST_F(BindingFrameTest, NameHashIsTheStandardCrc32OfTheUtf8Text) {
  // The script returns a boxed 64-bit integer. Narrowing it to 32 bits gives the same hash whether
  // the value was widened with or without sign: 0xCBF43926 may arrive as 3421780262 or as
  // -873187034.
  auto hashOf = [](ScriptString* text) {
    ScriptObject* boxed = CallTestStatic("BindingFrameChecks", "HashOf", {text});
    return static_cast<uint32_t>(*static_cast<int64_t*>(GetScriptRuntimeApi().ScriptApiObjectUnbox(boxed)));
  };
  // 0xCBF43926 is the published check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(hashOf(NewScriptStringOrEmpty("123456789")), 0xCBF43926u);
  EXPECT_EQ(hashOf(nullptr), 0u);
  EXPECT_EQ(hashOf(NewScriptStringOrEmpty("")), 0u);
  // The literal is split because a hex escape takes every hex digit that follows it: unsplit, the
  // d and e after \xA4 would become part of the escape.
  const char* accented = "Sch\xC3\xA4" "del";
  EXPECT_EQ(hashOf(NewScriptStringOrEmpty(accented)), NameHashOfCString(accented));
}

// The core modules, then the navigation feature's (registered by its own
// module after every core one).
std::vector<const BindingModule*> EveryBindingModule() {
  std::vector<const BindingModule*> modules;
  for (size_t index = 0; index < kCoreBindingModuleCount; ++index) modules.push_back(&kCoreBindingModules[index]);
  for (size_t index = 0; index < kNavigationFeatureBindingModuleCount; ++index)
    modules.push_back(&kNavigationFeatureBindingModules[index]);
  return modules;
}

std::set<std::string> RegisteredNames() {
  std::set<std::string> names;
  for (const BindingModule* module : EveryBindingModule()) {
    const BindingRegistrationTable& table = *module->table;
    // Names and entries are parallel arrays ended by a null name. The insert fails for a name seen
    // before, so an entry registered twice, even by two modules, fails the test.
    for (size_t row = 0; table.names[row] != nullptr; ++row) EXPECT_TRUE(names.insert(table.names[row]).second);
  }
  return names;
}

TEST_F(BindingFrameTest, EveryInternalCallOfTheEngineLibraryResolvesToARegisteredEntry) {
  std::set<std::string> declared;
  // The script returns the names as one text with a name on each line.
  std::istringstream lines(TextOf(CallTestStatic("BindingFrameChecks", "EngineInternalCalls")));
  for (std::string line; std::getline(lines, line);) declared.insert(line);
  // Stops here if the script listed nothing.
  ASSERT_FALSE(declared.empty());

  // The generated tables and the library agree name for name (the hand-made
  // entries of NativeCalls aside).
  std::set<std::string> generated = RegisteredNames();
  std::set<std::string> declaredGenerated;
  for (const std::string& name : declared) {
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    if (name.rfind(kNativeCallsPrefix, 0) != 0) declaredGenerated.insert(name);
  }
  // Equality of the sets checks both directions: a declaration without an entry fails, and so does
  // an entry that nothing declares.
  EXPECT_EQ(declaredGenerated, generated);

  // The runtime finds each table row's own function.
  using LookupFunction = void* (*)(ScriptMethod*);
  // Looked up by name among the symbols already loaded into the process, so the runtime has to
  // export it.
  auto lookup = reinterpret_cast<LookupFunction>(dlsym(RTLD_DEFAULT, "mono_lookup_internal_call"));
  ASSERT_NE(lookup, nullptr);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptImage* engine = GetScriptManager()->GetEngineImage();
  for (const BindingModule* module : EveryBindingModule()) {
    const BindingRegistrationTable& table = *module->table;
    for (size_t row = 0; table.names[row] != nullptr; ++row) {
      const std::string name = table.names[row];
      // The search for the dot ends at the colons, so a dot in the method name is not taken. For
      // "Space.Thing::Act" the dot is at 5 and the colons at 11: namespace "Space", class of 11 -
      // 5 - 1 = 5 characters "Thing", method "Act". A name needs a namespace for this to work.
      const size_t dot = name.rfind('.', name.find("::"));
      const size_t colons = name.find("::");
      ScriptClass* scriptClass = api.ScriptApiClassFromName(engine, name.substr(0, dot).c_str(),
                                                            name.substr(dot + 1, colons - dot - 1).c_str());
      ASSERT_NE(scriptClass, nullptr) << name;
      const std::string methodName = name.substr(colons + 2);
      // The iterator starts null and carries the position between calls, so the same variable is
      // passed until the runtime returns null.
      void* iterator = nullptr;
      int found = 0;
      while (ScriptMethod* method = api.ScriptApiClassNextMethod(scriptClass, &iterator)) {
        if (methodName != api.ScriptApiMethodGetName(method)) continue;
        ++found;
        EXPECT_EQ(lookup(method), table.entries[row]) << name;
      }
      // Exactly one: none would mean the method is missing, and overloads would share one name
      // although each table row has a single function.
      EXPECT_EQ(found, 1) << name;
    }
  }
  EXPECT_EQ(TextOf(CallTestStatic("BindingFrameChecks", "UnpreparedEngineCalls")), "");
}

}  // namespace
}  // namespace orrery
