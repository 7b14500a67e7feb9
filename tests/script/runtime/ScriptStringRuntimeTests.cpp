// Text and arrays between native code and scripts, and threads other than
// the main thread attaching to the runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/threads/JobQueue.h"
#include "core/transform/TransformComponent.h"
#include "core/objects/InstanceIdTable.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"
#include "script/ScriptThreads.h"
#include "script/runtime/ScriptTestRuntime.h"

namespace orrery::script_string_runtime_tests {
namespace {

using test::ScriptTestRuntime;

// Counts the runtime's UTF-8 conversions by standing in for its entry.
int gConversions = 0;
char* (*gRealToUtf8)(ScriptString*) = nullptr;
char* CountingToUtf8(ScriptString* text) {
  ++gConversions;
  return gRealToUtf8(text);
}

class ScriptStringConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    gRealToUtf8 = GetScriptRuntimeApi().ScriptApiStringToUtf8;
    GetMutableScriptRuntimeApi().ScriptApiStringToUtf8 = &CountingToUtf8;
    gConversions = 0;
  }
  void TearDown() override { GetMutableScriptRuntimeApi().ScriptApiStringToUtf8 = gRealToUtf8; }

  static ScriptString* Repeat(char16_t unit, int32_t count) {
    std::u16string text(static_cast<size_t>(count), unit);
    return NewScriptStringUtf16NOrEmpty(text.data(), count);
  }
};

TEST_F(ScriptStringConversion, ShortAsciiTextIsCopiedWithoutTheRuntime) {
  EXPECT_EQ(ScriptStringToLabeledString(Repeat(u'a', 256)), std::string(256, 'a'));
  EXPECT_EQ(gConversions, 0);
  EXPECT_EQ(ScriptStringToLabeledString(Repeat(u'a', 0)), "");
  EXPECT_EQ(gConversions, 0);
  EXPECT_EQ(ScriptStringToLabeledString(nullptr), "");
  EXPECT_EQ(gConversions, 0);
  EXPECT_EQ(ScriptStringToLabeledString(nullptr).Label(), kLabelString);
}

// Longer or non-ASCII text is converted by the bridge, not by the runtime,
// whose conversion refuses a whole string for one unpaired surrogate: such a
// unit becomes U+FFFD and the rest of the text is kept.
TEST_F(ScriptStringConversion, LongOrNonAsciiTextIsConvertedWithReplacementCharacters) {
  EXPECT_EQ(ScriptStringToLabeledString(Repeat(u'b', 257)), std::string(257, 'b'));
  const char16_t accented[] = {u'c', u'\u00e9', u'd'};
  EXPECT_EQ(ScriptStringToLabeledString(NewScriptStringUtf16NOrEmpty(accented, 3)), "c\xC3\xA9" "d");
  const char16_t pair[] = {u'<', 0xD83D, 0xDE00, u'>'};
  EXPECT_EQ(ScriptStringToLabeledString(NewScriptStringUtf16NOrEmpty(pair, 4)), "<\xF0\x9F\x98\x80>");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(ScriptStringToLabeledString(NewScriptStringUtf16NOrEmpty(lone, 4)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(gConversions, 0);
}

TEST(ScriptStrings, NeverGiveNoneForTextTheRuntimeRefuses) {
  ScriptTestRuntime::Manager();
  ScriptString* refused = NewScriptStringOrEmpty("\xFF\xFE\xFD");
  ASSERT_NE(refused, nullptr);
  ASSERT_NE(NewScriptStringOrEmpty(nullptr), nullptr);
  EXPECT_EQ(ScriptStringToLabeledString(NewScriptStringOrEmpty(nullptr)), "");
  EXPECT_NE(NewScriptStringUtf16NOrEmpty(nullptr, 4), nullptr);
  EXPECT_NE(NewScriptStringUtf16NOrEmpty(u"x", -1), nullptr);
}

TEST(ScriptStrings, CopyAsciiStopsAtTheFirstWideUnit) {
  const char16_t units[] = {u'o', u'k', u'\u00ff', u'z'};
  char out[4] = {'-', '-', '-', '-'};
  EXPECT_FALSE(CopyAsciiUtf16(out, units, 4));
  EXPECT_EQ(std::string(out, 4), "ok--");
  EXPECT_TRUE(IsAsciiUtf16(units, 2));
  EXPECT_FALSE(IsAsciiUtf16(units, 3));
  EXPECT_TRUE(IsAsciiUtf16(units, 0));
}

// Short ASCII text is widened on our side; every text still reads back as
// its UTF-8 up to the first zero byte, whichever way it was made.
TEST(ScriptStrings, StoredTextReadsBackUpToItsFirstZeroByte) {
  ScriptTestRuntime::Manager();
  const std::string longText(300, 'x');
  const std::vector<std::pair<LabeledString, std::string>> cases = {
      {LabeledString("plain words"), "plain words"},
      {LabeledString(""), ""},
      {LabeledString("t\xC3\xA9"), "t\xC3\xA9"},
      {LabeledString(std::string_view("ab\0cd", 5)), "ab"},
      {LabeledString(std::string_view("\0cd", 3)), ""},
      {LabeledString(longText.c_str()), longText},
  };
  for (const auto& [text, expected] : cases) {
    ScriptString* made = NewScriptStringFromLabeledString(text);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(ScriptStringToLabeledString(made).CStr()), expected);
  }
}

// Enough strings through the UTF-16 entries to start collections while
// they allocate: the allocation runs in the runtime's unsafe state.
TEST(ScriptStrings, ManyUtf16StringsLiveThroughCollections) {
  ScriptTestRuntime::Manager();
  ScriptString* last = nullptr;
  for (int32_t i = 0; i < 300000; ++i) {
    last = NewScriptStringUtf16NOrEmpty(u"stored word", 11);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(NewScriptStringFromLabeledString(LabeledString("stored text")), nullptr);
    ASSERT_NE(NewScriptStringUtf16OrEmpty(u"zero ended"), nullptr);
  }
  EXPECT_EQ(std::string(ScriptStringToLabeledString(last).CStr()), "stored word");
}

TEST(ScriptArrays, StringArraysCrossBothWays) {
  ScriptTestRuntime::Manager();
  ScriptArray* empty = NewScriptStringArray({});
  EXPECT_EQ(GetScriptArrayLength(empty), 0);
  EXPECT_EQ(GetScriptArrayLength(nullptr), 0);
  ScriptArray* words = NewScriptStringArray({LabeledString("one"), LabeledString("t\xC3\xA9"), LabeledString("")});
  EXPECT_EQ(test::TextOf(test::CallTestStatic("CallTargets", "JoinStrings", {words})), "one+t\xC3\xA9+");

  auto* fromScript = reinterpret_cast<ScriptArray*>(test::CallTestStatic("CallTargets", "Words"));
  ASSERT_EQ(GetScriptArrayLength(fromScript), 3);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  std::vector<std::string> texts;
  for (uintptr_t i = 0; i < 3; ++i) {
    auto** element = reinterpret_cast<ScriptString**>(api.ScriptApiArrayElementAddress(fromScript, sizeof(void*), i));
    texts.emplace_back(ScriptStringToLabeledString(*element).CStr());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "beta", "\xC3\xA9t\xC3\xA9"}));

  ScriptArray* grid = NewScriptArray2D(3, 4, api.ScriptApiGetStringClass());
  EXPECT_EQ(GetScriptArrayLength(grid), 12);
  EXPECT_EQ(GetScriptArrayLength(NewScriptArray3D(2, 3, 4, api.ScriptApiGetStringClass())), 24);
}

// --- Threads ---

TEST(ScriptThreads, AttachmentsCountPerThreadInATableOfFour) {
  ScriptTestRuntime::Manager();
  ScriptDomain* domain = GetScriptRuntimeApi().ScriptApiGetRootDomain();
  std::atomic<int> phase{0};
  std::atomic<int> attached{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&] {
      if (AttachThreadToScriptDomain(domain) != 0) ++attached;
      // While attached the thread may make script objects.
      if (ScriptStringToLabeledString(NewScriptStringOrEmpty("from a thread")) != "from a thread") --attached;
      ++ready;
      while (phase.load() == 0) std::this_thread::yield();
      DetachThreadFromScriptDomain();
    });
  }
  while (ready.load() < 4) std::this_thread::yield();
  EXPECT_EQ(CountAttachedScriptThreads(), 4);
  EXPECT_EQ(attached.load(), 4);
  std::thread fifth([&] {
    EXPECT_EQ(AttachThreadToScriptDomain(domain), 0u);
    EXPECT_FALSE(DetachThreadFromScriptDomain());
  });
  fifth.join();
  phase = 1;
  for (std::thread& holder : holders) holder.join();
  EXPECT_EQ(CountAttachedScriptThreads(), 0);

  std::thread twice([&] {
    const ThreadId id = AttachThreadToScriptDomain(domain);
    EXPECT_EQ(AttachThreadToScriptDomain(domain), id);
    EXPECT_TRUE(DetachThreadFromScriptDomain());
    EXPECT_EQ(CountAttachedScriptThreads(), 1);
    EXPECT_TRUE(DetachThreadFromScriptDomain());
    EXPECT_EQ(CountAttachedScriptThreads(), 0);
    EXPECT_FALSE(DetachThreadFromScriptDomain());
  });
  twice.join();
}

// Ends the process with a failure when the scope it guards is not left in
// time, so that a wait that never ends fails the test instead of hanging it.
class HangGuard {
 public:
  HangGuard(std::string what, std::chrono::seconds limit)
      : watcher_([this, what = std::move(what), limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!left_.wait_for(lock, limit, [this] { return done_; })) {
            ADD_FAILURE() << what << " did not end within " << limit.count() << " s";
            std::fflush(stdout);
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    left_.notify_all();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool done_ = false;
  std::thread watcher_;  // last: starts once the members above exist
};

// A short visit through the attachment table, as the audio engine's read
// callbacks make; true when the runtime made and read back a string.
bool VisitThroughTheTable() {
  ScriptThreadScope scope;
  return scope.IsAttached() &&
         ScriptStringToLabeledString(NewScriptStringOrEmpty("a short visit")) == "a short visit";
}

// An attachment for the thread's life, ended before the thread ends.
bool VisitForALifeEndedEarly() {
  if (!EnsureThreadAttachedToScripts()) return false;
  const bool ok = ScriptStringToLabeledString(NewScriptStringOrEmpty("a long visit")) == "a long visit";
  DetachThreadFromScripts();
  return ok && !IsThreadAttachedToScripts();
}

// A thread that has left the runtime stays known to its collector until it
// ends. Between visits it blocks on a lock of its owner (a mixer's) that the
// main thread holds while a collection runs: the collection must not wait
// for it. After the collection the thread visits again and ends.
TEST(ScriptThreads, AThreadBetweenVisitsDoesNotHoldUpACollection) {
  ScriptTestRuntime::Manager();
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  struct Case {
    const char* name;
    bool (*visit)();
  };
  for (const Case& way : {Case{"through the table", &VisitThroughTheTable},
                          Case{"for a life ended early", &VisitForALifeEndedEarly}}) {
    SCOPED_TRACE(way.name);
    std::mutex ownerLock;
    std::unique_lock<std::mutex> held(ownerLock);
    std::atomic<int> visits{0};
    std::atomic<bool> betweenVisits{false};
    std::thread visitor([&] {
      // Twice, so that the second attaching starts from a thread that left.
      for (int i = 0; i < 2; ++i)
        if (way.visit()) ++visits;
      betweenVisits = true;
      { std::lock_guard<std::mutex> owner(ownerLock); }
      if (way.visit()) ++visits;
    });
    while (!betweenVisits.load()) std::this_thread::yield();
    const int collectionsBefore = api.ScriptApiGcCollectionCount(api.ScriptApiGcMaxGeneration());
    {
      HangGuard guard(std::string("a collection while a thread that visited ") + way.name + " blocks",
                      std::chrono::seconds(30));
      api.ScriptApiGcCollect(api.ScriptApiGcMaxGeneration());
    }
    EXPECT_GT(api.ScriptApiGcCollectionCount(api.ScriptApiGcMaxGeneration()), collectionsBefore);
    held.unlock();
    visitor.join();
    EXPECT_EQ(visits.load(), 3);
    EXPECT_EQ(CountAttachedScriptThreads(), 0);
  }
}

// The runtime's record of an attached thread is an object of the
// collector's heap, and a collection that runs while the thread is
// collector-safe (the reload's full collection while an audio callback
// visits, say) may move it: the address attaching returned then holds what
// the collector leaves in a freed slot, zeros, and the runtime's detach
// cannot read it. The attach entry stands in for such a collection: it
// attaches for real and returns that address. The detach entry passes every
// other record on and refuses that one, so a thread that would detach it
// stays attached instead of ending the process.
alignas(16) unsigned char gVacatedRecord[256] = {};
ScriptThread* VacatedRecord() { return reinterpret_cast<ScriptThread*>(gVacatedRecord); }
ScriptThread* (*gRealThreadAttach)(ScriptDomain*) = nullptr;
void (*gRealThreadDetach)(ScriptThread*) = nullptr;
std::atomic<int> gDetachesOfTheCurrentRecord{0};
std::atomic<int> gDetachesOfTheVacatedRecord{0};

ScriptThread* AttachAndLetTheRecordMove(ScriptDomain* domain) {
  return gRealThreadAttach(domain) != nullptr ? VacatedRecord() : nullptr;
}
void DetachCheckingTheRecord(ScriptThread* thread) {
  if (thread == VacatedRecord()) {
    ++gDetachesOfTheVacatedRecord;
    return;
  }
  if (thread == GetScriptRuntimeApi().ScriptApiThreadCurrent()) ++gDetachesOfTheCurrentRecord;
  gRealThreadDetach(thread);
}

class MovedThreadRecords {
 public:
  MovedThreadRecords() {
    ScriptRuntimeApi& api = GetMutableScriptRuntimeApi();
    gRealThreadAttach = api.ScriptApiThreadAttach;
    gRealThreadDetach = api.ScriptApiThreadDetach;
    api.ScriptApiThreadAttach = &AttachAndLetTheRecordMove;
    api.ScriptApiThreadDetach = &DetachCheckingTheRecord;
    gDetachesOfTheCurrentRecord = 0;
    gDetachesOfTheVacatedRecord = 0;
  }
  ~MovedThreadRecords() {
    ScriptRuntimeApi& api = GetMutableScriptRuntimeApi();
    api.ScriptApiThreadAttach = gRealThreadAttach;
    api.ScriptApiThreadDetach = gRealThreadDetach;
  }
  MovedThreadRecords(const MovedThreadRecords&) = delete;
  MovedThreadRecords& operator=(const MovedThreadRecords&) = delete;
};

// An attachment for the thread's life that the thread's end undoes.
bool VisitForALifeEndedByTheThread() {
  return EnsureThreadAttachedToScripts() &&
         ScriptStringToLabeledString(NewScriptStringOrEmpty("a life")) == "a life";
}

struct MovedRecordCase {
  const char* name;
  bool (*visit)();
  bool attachedAfterTheVisits;  // detached only when the thread ends
  int attachments;              // of the runtime, by the two visits
};
void PrintTo(const MovedRecordCase& way, std::ostream* out) { *out << way.name; }

class ScriptThreadRecords : public ::testing::TestWithParam<MovedRecordCase> {};

TEST_P(ScriptThreadRecords, AThreadDetachesAfterACollectionMovedItsRecord) {
  ScriptTestRuntime::Manager();
  MovedThreadRecords moved;
  std::atomic<int> visits{0};
  std::atomic<bool> attachedAfterTheVisits{false};
  std::thread visitor([&] {
    // Twice, so that the second attaching starts from a thread that left.
    for (int i = 0; i < 2; ++i)
      if (GetParam().visit()) ++visits;
    attachedAfterTheVisits = IsThreadAttachedToScripts();
  });
  visitor.join();
  EXPECT_EQ(visits.load(), 2);
  EXPECT_EQ(attachedAfterTheVisits.load(), GetParam().attachedAfterTheVisits);
  EXPECT_EQ(gDetachesOfTheVacatedRecord.load(), 0);
  EXPECT_EQ(gDetachesOfTheCurrentRecord.load(), GetParam().attachments);
  EXPECT_EQ(CountAttachedScriptThreads(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ScriptThreadRecords,
    ::testing::Values(MovedRecordCase{"ThroughTheTable", &VisitThroughTheTable, false, 2},
                      MovedRecordCase{"ForALifeEndedEarly", &VisitForALifeEndedEarly, false, 2},
                      MovedRecordCase{"ForALifeEndedByTheThread", &VisitForALifeEndedByTheThread, true, 1}),
    [](const ::testing::TestParamInfo<MovedRecordCase>& info) { return std::string(info.param.name); });

int32_t MakeWrapperOnWorker(void* user) {
  auto* object = static_cast<ObjectBase*>(user);
  if (!EnsureThreadAttachedToScripts()) return 0;
  return GetOrCreateScriptObject(object) != nullptr ? 1 : 0;
}

TEST(ScriptThreads, JobWorkersAttachForTheirLifeAndMakeWrappers) {
  ScriptTestRuntime::Manager();
  ObjectBase* transform = ProduceObject(ProduceObjectRequest{TransformComponent::kClassId});
  {
    JobQueue queue(1, 1);
    int32_t result = -1;
    // The job runs on the worker or, when the owner gets to it first, on the
    // main thread: both are attached when they make the wrapper.
    const int32_t group = queue.BeginGroup(1);
    queue.Submit(group, &MakeWrapperOnWorker, transform, &result);
    queue.WaitForGroup(group);
    EXPECT_EQ(result, 1);
  }
  EXPECT_NE(transform->GetScriptObject(), nullptr);
  std::thread plain([&] {
    EXPECT_FALSE(IsThreadAttachedToScripts());
    EXPECT_TRUE(EnsureThreadAttachedToScripts());
    EXPECT_TRUE(IsThreadAttachedToScripts());
    EXPECT_EQ(GetOrCreateScriptObject(transform), transform->GetScriptObject());
  });
  plain.join();
  DestroyObjectAndFree(transform);
}

}  // namespace
}  // namespace orrery::script_string_runtime_tests
