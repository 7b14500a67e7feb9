/*
 * Checks an object store end to end against small described files in a test folder: file names
 * become file indexes, pairs of file and local id become instance ids, and ids become objects. Two
 * routes are followed. Resolving an id reads, registers and awakens an object at once, while a
 * batch leaves its objects pending until they are queued, registered and then awoken, or
 * integrated by the store itself. The tests work through the fixture's store, folder and list of
 * owned ids, and several expect exact ids, so the order in which ids are first asked for matters.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/time/RealtimeClock.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectWorldNames.h"
#include "ObjectStoreWorldSupport.h"

namespace orrery::object_store_manager_tests {
namespace {

using store_test::MemoryBlocksOf;
using store_test::StoreFixture;
using store_test::StoreTestResolving;
using store_test::StoreTestThing;
using testing::ReportCapture;

// a.assets holds two things; the first references the second and the
// first thing of b.assets.
const char* const kFileA = R"({
  "externalFiles": [{"path": "b.assets"}],
  "objects": [
    {"localId": 1, "class": "StoreTestThing", "fields": {"count": 11, "target": {"localId": 2},
                                                         "other": {"file": "b.assets", "localId": 1}}},
    {"localId": 2, "class": "StoreTestThing", "fields": {"count": 12}}
  ]})";
// The count 21 tells a test that an object was read from this content, whatever name, alias or
// memory block the file was opened under.
const char* const kFileB = R"({"objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"count": 21}}]})";

class ObjectStoreManagerTest : public StoreFixture {
 protected:
  // The files are only written here, not opened, and no id is asked for. The tests that expect
  // exact ids rely on this: an IdOf added here would shift the counter they start from.
  void SetUp() override {
    StoreFixture::SetUp();
    folder_.WriteDescribed("a.assets", kFileA);
    folder_.WriteDescribed("b.assets", kFileB);
  }
};

// Resolving the handle is what triggers the read. FindObjectByIdLocked only looks among registered
// objects, so its finding the same pointer shows that the load registered the object.
TEST_F(ObjectStoreManagerTest, LoadsAnObjectOnDemandWithItsReferences) {
  const InstanceId id = IdOf("a.assets", 1);
  EXPECT_EQ(id, 2);  // the first id ever handed out
  auto* thing = Own<StoreTestThing>(ResolveHandle(id));
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(FindObjectByIdLocked(id), thing);
  EXPECT_EQ(thing->count, 11);
  // Mode 1 is what an object gets when it is loaded on demand outside a batch; objects that went
  // through the pending list get 3 in the tests below.
  EXPECT_EQ(thing->lastAfterLoadMode, 1);
  EXPECT_TRUE(thing->IsPersistent());
  // Reading the reference and asking through IdOf give the same number, because a file and local
  // id keep the id they were first given.
  EXPECT_EQ(thing->target.instanceId, IdOf("a.assets", 2));
  EXPECT_EQ(thing->other.instanceId, IdOf("b.assets", 1));
  // Reading the first thing stored only an id for this reference. Resolving it is what loads the
  // object of b.assets.
  auto* other = Own<StoreTestThing>(thing->other.Resolve());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->count, 21);
  EXPECT_EQ(store_->GetOpenFileCount(), 2u);
}

TEST_F(ObjectStoreManagerTest, TranslatesReferencesAgainstTheFileBeingRead) {
  const int32_t a = store_->GetFileIndex("a.assets", true);
  // The file has to be opened before it can be pushed as the one being read, as file indexes above
  // 0 are looked up in its table of external files.
  ASSERT_NE(store_->GetFile(a), nullptr);
  EXPECT_EQ(store_->TranslateFileReference(0, 2), 0);  // no file is being read
  store_->PushFile(a);
  // Local id 0 is the null reference, whichever file the index selects.
  EXPECT_EQ(store_->TranslateFileReference(0, 0), 0);
  EXPECT_EQ(store_->TranslateFileReference(1, 0), 0);
  EXPECT_EQ(store_->TranslateFileReference(0, 2), IdOf("a.assets", 2));
  // File index 0 means the file being read and index n means its external entry n - 1, so index 1
  // is the first entry, b.assets.
  EXPECT_EQ(store_->TranslateFileReference(1, 1), IdOf("b.assets", 1));
  EXPECT_EQ(store_->TranslateFileReference(7, 1), 0);  // no such entry
  // Written from a: b's objects through entry 1, new files appended.
  EXPECT_EQ(store_->TranslateInstanceIdForWrite(IdOf("b.assets", 1)).fileIndex, 1);
  // No c.assets exists in the folder. Naming an object in it is enough to get an id, and writing
  // that reference adds the file to a's table: b.assets is index 1, so the new file becomes index
  // 2, which is ExternalFile(1) counted from zero.
  const FileReference added = store_->TranslateInstanceIdForWrite(IdOf("c.assets", 4));
  EXPECT_EQ(added.fileIndex, 2);
  EXPECT_EQ(added.localId, 4);
  EXPECT_EQ(store_->GetFile(a)->ExternalFile(1).path, "c.assets");
  // Neither the null id nor a negative id, the kind given to objects made at run time, has a place
  // in a file, so both are written as a null reference.
  EXPECT_EQ(store_->TranslateInstanceIdForWrite(0).fileIndex, 0);
  EXPECT_EQ(store_->TranslateInstanceIdForWrite(-8).localId, 0);
  // Balances the PushFile above; until this call, references are still translated against
  // a.assets.
  store_->PopFile();
}

TEST_F(ObjectStoreManagerTest, RegisterPathKeepsTheFirstPathAndEmptyRemoves) {
  store_->RegisterPath("level", "a.assets");
  store_->RegisterPath("level", "b.assets");
  EXPECT_EQ(store_->ResolvePath("level"), "a.assets");
  EXPECT_TRUE(store_->HasStream("level"));
  store_->RegisterPath("level", "");
  // A name without a registered path resolves to itself. No file called "level" is in the folder,
  // so the stream is gone as well.
  EXPECT_EQ(store_->ResolvePath("level"), "level");
  EXPECT_FALSE(store_->HasStream("level"));
  store_->RegisterPath("level", "b.assets");
  // After the removal the name is free for another path, and the count 21 shows that b.assets is
  // now behind it.
  EXPECT_EQ(Own<StoreTestThing>(ResolveHandle(IdOf("level", 1)))->count, 21);
}

TEST_F(ObjectStoreManagerTest, CloseUnusedFilesKeepsMemoryAndExplicitFiles) {
  const std::vector<uint8_t> bytes = store_test::BuildStoreBytes(kFileB);
  // Opened as a side effect of a lookup, unlike the next two, which are opened by an explicit
  // call. That difference decides which files CloseUnusedFiles may close.
  ASSERT_NE(store_->GetFileOfPath("a.assets"), nullptr);
  ASSERT_TRUE(store_->OpenFileAs("named", (folder_.Path() / "b.assets").string().c_str()));
  ASSERT_TRUE(store_->OpenFileFromMemory("memory", MemoryBlocksOf(bytes), 0, static_cast<uint32_t>(bytes.size())));
  EXPECT_TRUE(store_->IsFileLoaded("named"));
  // The file is open at this point, but opening it through a lookup does not make it count as
  // loaded.
  EXPECT_FALSE(store_->IsFileLoaded("a.assets"));
  store_->CloseUnusedFiles();
  EXPECT_FALSE(store_->IsFileOpen("a.assets"));
  EXPECT_TRUE(store_->IsFileOpen("named"));
  EXPECT_TRUE(store_->IsFileOpen("memory"));
  // The object is first read after the cleanup, so the memory file must still be readable and not
  // merely listed as open.
  EXPECT_EQ(Own<StoreTestThing>(ResolveHandle(IdOf("memory", 1)))->count, 21);
  // An explicitly opened file stays until it is closed by name, after which it is neither open nor
  // loaded.
  store_->CloseFile("named");
  EXPECT_FALSE(store_->IsFileOpen("named"));
  EXPECT_FALSE(store_->IsFileLoaded("named"));
}

TEST_F(ObjectStoreManagerTest, ContiguousBatchGivesTheFileOneBlockOfIds) {
  IdOf("b.assets", 1);  // counter 2
  float fraction = 0;
  LoadProgress progress;
  progress.output = &fraction;
  // The fifth argument asks for one block of ids. With the counter at 2 the block starts at 4 and
  // an object's id is 4 + 2 * local id: local id 1 gets 6 and local id 2 gets 8. The start itself
  // would belong to local id 0, which is the null reference. The call returns 0 on success.
  ASSERT_EQ(store_->LoadFileObjects("a.assets", nullptr, nullptr, -1, true, &progress), 0);
  EXPECT_EQ(fraction, 1.0f);
  // The first thing also references b.assets, yet two objects are pending and not three: reading a
  // reference does not load its target.
  EXPECT_EQ(store_->GetPendingCount(), 2u);
  EXPECT_EQ(store_->GetIdCounter(), 8);  // the block [4, 8] for local ids up to 2
  EXPECT_EQ(FindObjectByIdLocked(6), nullptr);  // read, not registered
  int32_t file = 0;
  int32_t local = 0;
  EXPECT_FALSE(store_->GetRemap().Find(6, file, local));  // the block ended with the batch

  LoadedObjectQueue queue;
  // The order matters: pending objects move to the queue, then all of them are registered, and
  // only then are they awoken, so an object being awoken can already find the others of its batch
  // by id.
  store_->MovePendingToQueue(queue);
  EXPECT_EQ(store_->GetPendingCount(), 0u);
  ASSERT_EQ(queue.Group(1).Size(), 2u);
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  auto* first = Own<StoreTestThing>(FindObjectByIdLocked(6));
  auto* second = Own<StoreTestThing>(FindObjectByIdLocked(8));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->count, 11);
  // The reference was turned into an id of the block while the object was read, so it needs no
  // fixing up once its target is registered.
  EXPECT_EQ(first->target.instanceId, 8);
  EXPECT_FALSE(first->IsPersistent());  // objects of the block belong to the level
  EXPECT_EQ(first->lastAfterLoadMode, 3);
  queue.Release();
}

// References read after a batch has ended (a behaviour's stored fields
// applied on the main thread, another file naming the level's objects)
// reach the objects the batch made, never a second copy read again; the
// latest batch of a file read twice is the one they reach, and a local id
// the file does not hold takes an id of its own outside the block.
TEST_F(ObjectStoreManagerTest, ReferencesReadAfterABatchReachTheObjectsItMade) {
  folder_.WriteDescribed("c.assets", R"({
    "externalFiles": [{"path": "a.assets"}],
    "objects": [{"localId": 1, "class": "StoreTestThing", "fields": {"count": 31,
                                                                   "other": {"file": "a.assets", "localId": 2}}}]})");
  // No id has been asked for yet, so the block starts at 2 and gives 2 + 2 * 1 = 4 and 2 + 2 * 2 =
  // 6.
  ASSERT_EQ(store_->LoadFileObjects("a.assets", nullptr, nullptr, -1, true, nullptr), 0);  // the block [2, 6]
  LoadedObjectQueue queue;
  store_->MovePendingToQueue(queue);
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  // Releasing the queue does not destroy its objects; they are looked up by id right after.
  queue.Release();
  auto* first = Own<StoreTestThing>(FindObjectByIdLocked(4));
  auto* second = Own<StoreTestThing>(FindObjectByIdLocked(6));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  const int32_t a = store_->GetFileIndex("a.assets", false);
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 0, 1), 4);
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 0, 2), 6);
  EXPECT_EQ(store_->InstanceIdForFileObject("a.assets", 2), 6);
  // Resolving must return the object that is already live. A new pointer here would mean that the
  // file was read again.
  EXPECT_EQ(ResolveHandle(store_->TranslateFileReferenceIn(a, 0, 2)), second);
  // Another file's reference into the level.
  auto* other = Own<StoreTestThing>(ResolveHandle(IdOf("c.assets", 1)));
  ASSERT_NE(other, nullptr);
  // The reference in c.assets goes through that file's own table, yet ends at the same id as one
  // made inside a.assets.
  EXPECT_EQ(other->other.instanceId, 6);
  EXPECT_EQ(other->other.Resolve(), second);
  // Beyond the block: an id of its own, after the block.
  const InstanceId beyond = store_->TranslateFileReferenceIn(a, 0, 5);
  // Carrying the block's arithmetic on to local id 5 would give 2 + 2 * 5 = 12, an id the batch
  // never reserved and the counter can hand to something else. A separate id avoids the clash, and
  // it resolves to null because the file has no such object.
  EXPECT_GT(beyond, 6);
  EXPECT_EQ(ResolveHandle(beyond), nullptr);

  // Read again in a new batch: references reach the new objects.
  ASSERT_EQ(store_->LoadFileObjects("a.assets", nullptr, nullptr, -1, true, nullptr), 0);
  // Read the counter before anything else asks for an id: it equals the id of local id 2 only
  // while the block is the last thing handed out. Local id 1 is then one step of two below it.
  const InstanceId last = store_->GetIdCounter();  // the new block ends at local id 2
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 0, 2), last);
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 0, 1), last - 2);
  LoadedObjectQueue again;
  store_->MovePendingToQueue(again);
  RegisterQueuedObjects(again);
  AwakeQueuedObjects(again);
  again.Release();
  // The pointer is not needed; the call is made so that the fixture owns this object too.
  Own<StoreTestThing>(FindObjectByIdLocked(last - 2));
  auto* reread = Own<StoreTestThing>(FindObjectByIdLocked(last));
  ASSERT_NE(reread, nullptr);
  // The object of the first batch keeps id 6 and is not replaced in place. The references alone
  // now lead to the new one.
  EXPECT_NE(reread, second);
  EXPECT_EQ(ResolveHandle(store_->TranslateFileReferenceIn(a, 0, 2)), reread);
}

// Data kept from a file's read (a behaviour's stored fields, applied after
// the load closed its unused files) still names other files through the
// file's table after it closed.
TEST_F(ObjectStoreManagerTest, ReferencesOfAFileTranslateAfterItClosed) {
  const int32_t a = store_->GetFileIndex("a.assets", true);
  // Opening the file once is what makes its table known; the translations after the close rely on
  // the table kept from this point.
  ASSERT_NE(store_->GetFile(a), nullptr);
  store_->CloseUnusedFiles();
  EXPECT_FALSE(store_->IsFileOpen("a.assets"));
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 1, 1), IdOf("b.assets", 1));
  // Index 0 needs no table entry, only the file index itself, and gives the id the pair has in any
  // case.
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 0, 2), IdOf("a.assets", 2));
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 2, 1), 0);  // no such entry
  // Opened again, the table is the file's as before.
  ASSERT_NE(store_->GetFile(a), nullptr);
  EXPECT_EQ(store_->TranslateFileReferenceIn(a, 1, 1), IdOf("b.assets", 1));
}

// A block needs two ids per local id up to the highest one, however few objects the file holds.
// Local id 1500000000 would need 3000000000 numbers, past the largest signed 32-bit value,
// 2147483647.
TEST_F(ObjectStoreManagerTest, RefusesALevelWhoseLocalIdsOverflowTheIdRange) {
  folder_.WriteDescribed("huge.assets", R"({"objects": [
      {"localId": 1, "class": "StoreTestThing"}, {"localId": 1500000000, "class": "StoreTestEmpty"}]})");
  ReportCapture capture;
  EXPECT_EQ(store_->LoadFileObjects("huge.assets", nullptr, nullptr, -1, true, nullptr), 1);
  EXPECT_EQ(capture.CountContaining("too large"), 1u);
  // A refused batch leaves no trace: nothing is pending and no file owns a block, which -1 stands
  // for. The second load below starts from that state.
  EXPECT_EQ(store_->GetPendingCount(), 0u);
  EXPECT_EQ(store_->GetRemap().BlockOwner(), -1);
  // Read one by one, the same objects take ordinary ids.
  EXPECT_EQ(store_->LoadFileObjects("huge.assets", nullptr, nullptr, -1, false, nullptr), 0);
  EXPECT_EQ(store_->GetPendingCount(), 2u);
}

TEST_F(ObjectStoreManagerTest, SkippingTheReservedRangeMovesBothCounters) {
  EXPECT_EQ(IdOf("a.assets", 1), 2);
  // Without the skip the next stored object would get id 4. The ids in between are left unused.
  store_->SkipReservedIdRange();
  EXPECT_EQ(IdOf("a.assets", 2), 10002);
  auto* runtime = Own<StoreTestThing>(ProduceObject(ProduceObjectRequest{store_test::kThingClassId}));
  ASSERT_NE(runtime, nullptr);
  // Ids of runtime objects are negative, so having moved past the range means being at or below
  // -10002. The check is a bound because the exact number is not fixed here.
  EXPECT_LE(runtime->GetInstanceId(), -10002);
}

TEST_F(ObjectStoreManagerTest, ForgettingChangesNothingForRuntimeObjects) {
  auto* runtime = Own<StoreTestThing>(ProduceObject(ProduceObjectRequest{store_test::kThingClassId}));
  // A runtime object has no place in a file to forget, so it has to stay registered under its id.
  store_->ForgetObject(runtime->GetInstanceId(), true);
  EXPECT_EQ(FindObjectByIdLocked(runtime->GetInstanceId()), runtime);

  const InstanceId id = IdOf("a.assets", 2);
  auto* stored = Own<StoreTestThing>(ResolveHandle(id));
  ASSERT_NE(stored, nullptr);
  // Forgetting cuts the link between object and file but does not destroy the object, which is
  // still used below. With the mapping gone from the remap there is nowhere to read it from, so
  // rereading fails.
  store_->ForgetObject(id, false);
  EXPECT_FALSE(stored->IsPersistent());
  int32_t file = 0;
  int32_t local = 0;
  EXPECT_FALSE(store_->GetRemap().Find(id, file, local));
  EXPECT_FALSE(store_->RereadObject(stored));
}

TEST_F(ObjectStoreManagerTest, RereadRestoresTheStoredFields) {
  auto* thing = Own<StoreTestThing>(ResolveHandle(IdOf("a.assets", 1)));
  // Both fields get values the file could not have produced, so finding 11 and 1 afterwards proves
  // that the stored fields were read again and the step after loading ran again, on the same
  // object.
  thing->count = 99;
  thing->lastAfterLoadMode = -1;
  ASSERT_TRUE(store_->RereadObject(thing));
  EXPECT_EQ(thing->count, 11);
  EXPECT_EQ(thing->lastAfterLoadMode, 1);
}

TEST_F(ObjectStoreManagerTest, AnswersWhatAFileHolds) {
  EXPECT_EQ(store_->GetStoredClassId("a.assets", 1), store_test::kThingClassId);
  // A missing object and a missing file give the same answer, -1, and neither is treated as an
  // error.
  EXPECT_EQ(store_->GetStoredClassId("a.assets", 3), -1);
  EXPECT_EQ(store_->GetStoredClassId("missing.assets", 1), -1);
  EXPECT_TRUE(store_->CanLoadObject(IdOf("a.assets", 2)));
  // IdOf hands out an id for a local id that the file does not hold, so having an id says nothing
  // about whether an object can be loaded.
  EXPECT_FALSE(store_->CanLoadObject(IdOf("a.assets", 3)));
  // This number was never handed out, so it maps to no file at all.
  EXPECT_FALSE(store_->CanLoadObject(123456));
  // The object of b.assets has not been loaded in this test; being stored in a file is enough to
  // make its id available.
  EXPECT_TRUE(IsInstanceIdAvailable(IdOf("b.assets", 1)));
  EXPECT_EQ(ResolveHandle(IdOf("missing.assets", 1)), nullptr);
}

// Reading one file keeps only the id of the object in the other, so the two reads do not call each
// other without end. The circle closes when pong's reference finds ping already registered.
TEST_F(ObjectStoreManagerTest, ReferencesBetweenFilesThatNameEachOtherResolve) {
  folder_.WriteDescribed("ping.assets", R"({"externalFiles": [{"path": "pong.assets"}], "objects": [
      {"localId": 1, "class": "StoreTestThing", "fields": {"count": 1, "target": {"file": "pong.assets", "localId": 1}}}]})");
  folder_.WriteDescribed("pong.assets", R"({"externalFiles": [{"path": "ping.assets"}], "objects": [
      {"localId": 1, "class": "StoreTestThing", "fields": {"count": 2, "target": {"file": "ping.assets", "localId": 1}}}]})");
  auto* ping = Own<StoreTestThing>(ResolveHandle(IdOf("ping.assets", 1)));
  ASSERT_NE(ping, nullptr);
  auto* pong = Own<StoreTestThing>(ping->target.Resolve());
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->count, 2);
  EXPECT_EQ(pong->target.Resolve(), ping);
}

TEST_F(ObjectStoreManagerTest, RefusesExternalPathsThatLeaveTheDataFolder) {
  folder_.WriteDescribed("ok.assets", kFileB);
  // File indexes in the objects below count these entries from 1: 3 is the plain ok.assets and 6
  // reaches the same file through "sub/..". Entries 1, 2, 4, 5 and 7 are to be refused, for
  // climbing out, being absolute, being empty, naming the file itself and holding a control
  // character. The raw string leaves the escape in entry 7 for the JSON reader to decode.
  folder_.WriteDescribed("bad.assets", R"({
    "externalFiles": [{"path": "../ok.assets"}, {"path": "/tmp/ok.assets"}, {"path": "ok.assets"},
                      {"path": ""}, {"path": "bad.assets"}, {"path": "sub/../ok.assets"}, {"path": "o\u0001k"}],
    "objects": [
      {"localId": 1, "class": "StoreTestThing", "fields": {"target": {"fileIndex": 1, "localId": 1},
                                                           "other": {"fileIndex": 3, "localId": 1}}},
      {"localId": 2, "class": "StoreTestThing", "fields": {"target": {"fileIndex": 2, "localId": 1},
                                                           "other": {"fileIndex": 6, "localId": 1}}},
      {"localId": 3, "class": "StoreTestThing", "fields": {"target": {"fileIndex": 4, "localId": 1},
                                                           "other": {"fileIndex": 5, "localId": 1}}},
      {"localId": 4, "class": "StoreTestThing", "fields": {"target": {"fileIndex": 7, "localId": 1}}}]})");
  ReportCapture capture;
  auto* first = Own<StoreTestThing>(ResolveHandle(IdOf("bad.assets", 1)));
  ASSERT_NE(first, nullptr);
  // The first object uses entries 1 and 3 alone, yet the reports cover the whole table, so entries
  // are checked together and not when a reference first uses them.
  EXPECT_EQ(capture.CountContaining("'bad.assets' names the file"), 4u);
  EXPECT_EQ(capture.CountContaining("climbs out"), 1u);
  EXPECT_EQ(capture.CountContaining("absolute"), 1u);
  EXPECT_EQ(capture.CountContaining("the path is empty"), 1u);
  // The control character is shown as '?' so that it does not reach the report output as it is.
  EXPECT_EQ(capture.CountContaining("'o?k'"), 1u);
  EXPECT_EQ(capture.CountContaining("names itself"), 1u);
  EXPECT_EQ(capture.CountContaining("control character"), 1u);
  EXPECT_EQ(first->target.instanceId, 0);
  // Refused entries keep their place in the table. If they were dropped, index 3 would no longer
  // mean ok.assets and later references would go to the wrong file.
  EXPECT_EQ(first->other.instanceId, IdOf("ok.assets", 1));
  auto* second = Own<StoreTestThing>(ResolveHandle(IdOf("bad.assets", 2)));
  auto* third = Own<StoreTestThing>(ResolveHandle(IdOf("bad.assets", 3)));
  auto* fourth = Own<StoreTestThing>(ResolveHandle(IdOf("bad.assets", 4)));
  EXPECT_EQ(second->target.instanceId, 0);
  EXPECT_EQ(second->other.instanceId, IdOf("ok.assets", 1));  // the same file, spelled another way
  EXPECT_EQ(third->target.instanceId, 0);
  // Entry 5 names bad.assets itself, which does hold a local id 1, but the reference is still
  // null. A file refers to its own objects through index 0.
  EXPECT_EQ(third->other.instanceId, 0);
  EXPECT_EQ(fourth->target.instanceId, 0);
}

TEST_F(ObjectStoreManagerTest, OnlyThePlayersOwnBuiltinFileGetsBuiltinOptions) {
  // A file that sits where the alias would lead without the alias: read as
  // any other file.
  folder_.WriteDescribed(kBuiltinResourcesName, kFileB);
  auto* claimed = Own<StoreTestThing>(ResolveHandle(IdOf(kBuiltinResourcesName, 1)));
  ASSERT_NE(claimed, nullptr);
  EXPECT_EQ(claimed->GetObjectFlags(), 0u);

  // From memory under the built-in name: no options either.
  const std::vector<uint8_t> bytes = store_test::BuildStoreBytes(kFileB);
  ASSERT_TRUE(store_->OpenFileFromMemory("memory-builtin", MemoryBlocksOf(bytes), 0,
                                         static_cast<uint32_t>(bytes.size())));
  // The file opened from disk under this name has to go first, so that the name can be opened
  // again from memory.
  store_->CloseFile(kBuiltinResourcesName);
  ASSERT_TRUE(store_->OpenFileFromMemory(kBuiltinResourcesName, MemoryBlocksOf(bytes), 0,
                                         static_cast<uint32_t>(bytes.size())));
  auto* fromMemory = Own<StoreTestThing>(ResolveHandle(IdOf(kBuiltinResourcesName, 1)));
  EXPECT_EQ(fromMemory, claimed);  // already live

  // The player's own file, through the alias its start-up registers.
  delete store_;
  for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
  owned_.clear();
  store_ = CreatePlayerObjectStore("player");
  folder_.WriteDescribed(std::string("player/") + kBuiltinResourcesFileName, kFileB);
  auto* builtin = Own<StoreTestThing>(ResolveHandle(IdOf(kBuiltinResourcesName, 1)));
  ASSERT_NE(builtin, nullptr);
  // The same content and the same name gave flags of 0 above; the difference comes from the file
  // being reached through the alias of the player's store.
  EXPECT_EQ(builtin->GetObjectFlags(), ObjectBase::kObjectFlagBits);
}

TEST_F(ObjectStoreManagerTest, FileWithTooManyExternalEntriesUsesOnlyTheFirst) {
  std::string entries;
  // The bound is inclusive on purpose, which makes one entry more than allowed. With a limit of 3,
  // for example, f0 to f3 would be written and f3 left out.
  for (size_t i = 0; i <= kMaxExternalFilesPerFile; ++i)
    entries += (i == 0 ? "" : ",") + std::string("{\"path\": \"f") + std::to_string(i) + ".assets\"}";
  folder_.WriteDescribed("many.assets", "{\"externalFiles\": [" + entries +
                                            "], \"objects\": [{\"localId\": 1, \"class\": \"StoreTestEmpty\"}]}");
  ReportCapture capture;
  ASSERT_NE(store_->GetFileOfPath("many.assets"), nullptr);
  EXPECT_EQ(capture.CountContaining("only the first"), 1u);
  // The kept entries plus many.assets itself. None of the named files exists in the folder, so an
  // entry makes a file known without opening it.
  EXPECT_EQ(store_->GetKnownFileCount(), static_cast<int32_t>(kMaxExternalFilesPerFile) + 1);
}

// A batch whose reading loads objects on demand (an object naming another
// of the same file while it is read, as a component's repair report names
// its entity) reads each stored object once: an object loaded on demand
// before the batch reached it is not read a second time, which would give
// a copy that its id, held by the first, never reaches. It joins the batch:
// it is registered and awoken with the batch's objects, not on its own
// before the objects it links to are there (a transform repaired alone then
// kept a parent link that its parent's children never listed).
enum class BatchKind { kContiguous, kSeparateIds, kObjectList };

// Runs the same checks for the three ways of starting a batch, as the rule of reading once must
// not depend on how ids are given out.
class ObjectStoreBatchTest : public ObjectStoreManagerTest, public ::testing::WithParamInterface<BatchKind> {};

TEST_P(ObjectStoreBatchTest, ObjectsLoadedOnDemandDuringTheBatchAreReadOnce) {
  // 1 names 2 and 2 names 3: reading 1 loads 2 on demand, whose read loads 3.
  folder_.WriteDescribed("r.assets", R"({"objects": [
      {"localId": 1, "class": "StoreTestResolving", "fields": {"mark": 1, "target": {"localId": 2}}},
      {"localId": 2, "class": "StoreTestResolving", "fields": {"mark": 2, "target": {"localId": 3}}},
      {"localId": 3, "class": "StoreTestResolving", "fields": {"mark": 3, "target": {"localId": 4}}},
      {"localId": 4, "class": "StoreTestThing", "fields": {"count": 4}},
      {"localId": 5, "class": "StoreTestThing", "fields": {"count": 5}}]})");
  // These counters are static and shared by the three runs, so they have to start from zero each
  // time for the totals below to hold.
  StoreTestResolving::alive = 0;
  StoreTestResolving::reads = 0;
  switch (GetParam()) {
    case BatchKind::kContiguous:
      ASSERT_EQ(store_->LoadFileObjects("r.assets", nullptr, nullptr, -1, true, nullptr), 0);
      break;
    case BatchKind::kSeparateIds:
      ASSERT_EQ(store_->LoadFileObjects("r.assets", nullptr, nullptr, -1, false, nullptr), 0);
      break;
    case BatchKind::kObjectList: {
      // Asking for the ids gives them out before the batch starts. In the other two kinds the
      // objects get theirs during the load.
      const InstanceId ids[] = {IdOf("r.assets", 1), IdOf("r.assets", 2), IdOf("r.assets", 3), IdOf("r.assets", 4),
                                IdOf("r.assets", 5)};
      store_->LoadObjectList(ids, 5, nullptr);
      break;
    }
  }
  // Nothing the batch read is registered before its integration.
  for (int32_t local = 1; local <= 5; ++local) EXPECT_EQ(FindObjectByIdLocked(IdOf("r.assets", local)), nullptr) << local;
  LoadedObjectQueue queue;
  store_->MovePendingToQueue(queue);
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();
  // 4 was loaded while 3 was read, 5 by the batch itself: both awoken alike.
  auto* loadedWhileRead = Own<StoreTestThing>(FindObjectByIdLocked(IdOf("r.assets", 4)));
  auto* readByTheBatch = Own<StoreTestThing>(FindObjectByIdLocked(IdOf("r.assets", 5)));
  ASSERT_NE(loadedWhileRead, nullptr);
  ASSERT_NE(readByTheBatch, nullptr);
  EXPECT_EQ(loadedWhileRead->count, 4);
  // Compared with each other and not with a fixed number: what matters is that both went through
  // the same awakening.
  EXPECT_EQ(loadedWhileRead->lastAfterLoadMode, readByTheBatch->lastAfterLoadMode);
  StoreTestResolving* objects[3] = {};
  for (int32_t local = 1; local <= 3; ++local) {
    objects[local - 1] = Own<StoreTestResolving>(FindObjectByIdLocked(IdOf("r.assets", local)));
    ASSERT_NE(objects[local - 1], nullptr) << local;
    EXPECT_EQ(objects[local - 1]->mark, local);
  }
  // One read for each of 1, 2 and 3. Reading 2 and 3 again when the batch came to them would bring
  // the total to at least 5, and a second copy left over would show in the count of live objects.
  EXPECT_EQ(StoreTestResolving::reads, 3);
  EXPECT_EQ(StoreTestResolving::alive, 3);
  // The pointers were taken during the read, before anything was registered. They must be the very
  // objects now found by id, or a link made while reading would lead to a copy no one else sees.
  EXPECT_EQ(objects[0]->resolvedWhileRead, objects[1]);
  EXPECT_EQ(objects[1]->resolvedWhileRead, objects[2]);
  EXPECT_EQ(objects[2]->resolvedWhileRead, loadedWhileRead);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ObjectStoreBatchTest,
                         ::testing::Values(BatchKind::kContiguous, BatchKind::kSeparateIds, BatchKind::kObjectList),
                         [](const ::testing::TestParamInfo<BatchKind>& info) {
                           // The returned text becomes part of the test name, so each kind needs a
                           // distinct one made of letters and digits.
                           switch (info.param) {
                             case BatchKind::kContiguous: return std::string("WholeFileInOneBlock");
                             case BatchKind::kSeparateIds: return std::string("WholeFileWithSeparateIds");
                             case BatchKind::kObjectList: return std::string("ListOfIds");
                           }
                           // Reached only by a value outside the enumeration; it keeps the
                           // function from ending without a result.
                           return std::string("Unknown");
                         });

// --- The loader thread's side ---

class ObjectStoreLoaderThread : public ObjectStoreManagerTest {};

// Joining the loader before the checks makes the order certain: the object is completely read, but
// still pending and unregistered. LoadObject then takes it from the pending list, and mode 3 in
// place of 1 shows that it was not read anew.
TEST_F(ObjectStoreLoaderThread, MainThreadTakesAFinishedPendingObject) {
  const InstanceId id = IdOf("a.assets", 1);
  std::thread loader([&] { store_->LoadObjectList(&id, 1, nullptr); });
  loader.join();
  EXPECT_EQ(store_->GetPendingCount(), 1u);
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  auto* thing = Own<StoreTestThing>(store_->LoadObject(id));
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(FindObjectByIdLocked(id), thing);
  EXPECT_EQ(thing->lastAfterLoadMode, 3);
  EXPECT_EQ(store_->GetPendingCount(), 0u);
}

TEST_F(ObjectStoreLoaderThread, ObjectAlreadyPendingIsReadOnce) {
  const InstanceId ids[] = {IdOf("a.assets", 1), IdOf("a.assets", 2)};
  std::thread loader([&] {
    ObjectBase* first = store_->LoadObjectOrPending(ids[0]);
    EXPECT_NE(first, nullptr);
    // The object is not registered yet, so a lookup by id could not find it. The same pointer can
    // only come from the pending list.
    EXPECT_EQ(store_->LoadObjectOrPending(ids[0]), first);
    LoadProgress progress;
    // For a list of ids the caller sets the total. If a skipped id did not count as done, the
    // progress would stop at 1 of 2.
    progress.total = 2;
    store_->LoadObjectList(ids, 2, &progress);
    EXPECT_EQ(progress.done, 2.0f);  // the skipped id counts as a step
  });
  loader.join();
  // Two and not three, because the list did not read the first object again.
  EXPECT_EQ(store_->GetPendingCount(), 2u);
  store_->IntegratePendingObjects();
  EXPECT_EQ(store_->GetPendingCount(), 0u);
  for (InstanceId id : ids) EXPECT_EQ(Own<StoreTestThing>(FindObjectByIdLocked(id))->lastAfterLoadMode, 3);
}

// A clock that moves one second per reading.
double SteppingClock(void* context) {
  // The context must point to a double that outlives the time the clock is installed, as every
  // reading writes to it.
  double& now = *static_cast<double*>(context);
  now += 1.0;
  return now;
}

TEST_F(ObjectStoreLoaderThread, IntegratesPendingObjectsWithinTheBudgetOnlyWhileTheLoaderWaits) {
  ASSERT_EQ(store_->LoadFileObjects("a.assets", nullptr, nullptr, -1, false, nullptr), 0);
  ASSERT_EQ(store_->LoadFileObjects("b.assets", nullptr, nullptr, -1, false, nullptr), 0);
  ASSERT_EQ(store_->GetPendingCount(), 3u);
  // Even a very large budget integrates nothing here. The budgeted call leaves pending objects
  // alone until the loader has said that it is waiting for them.
  store_->IntegratePendingWithBudget(1000.0f);
  EXPECT_EQ(store_->GetPendingCount(), 3u);  // the loader is not waiting

  double now = 0;
  RealtimeClock clock;
  clock.elapsedSeconds = &SteppingClock;
  clock.context = &now;
  SetRealtimeClock(&clock);
  // The loader blocks until the pending list is empty. The loop below holds the test until the
  // waiting state is visible, since a budgeted call made earlier would do nothing and put an extra
  // 3 into the recorded counts.
  std::thread loader([&] { store_->WaitForPendingIntegration(); });
  while (!store_->IsLoaderWaiting()) std::this_thread::yield();
  std::vector<size_t> left;
  while (store_->GetPendingCount() != 0) {
    // The clock moves a full second per reading, so a budget of half a second is spent by the next
    // check. One object is still integrated per call, so the loop gets on and leaves 2, 1 and 0
    // pending.
    store_->IntegratePendingWithBudget(0.5f);  // one object per call with this clock
    left.push_back(store_->GetPendingCount());
  }
  loader.join();
  // The clock and its counter are locals of this test, so the global pointer has to be cleared
  // before they go out of scope.
  SetRealtimeClock(nullptr);
  EXPECT_EQ(left, (std::vector<size_t>{2, 1, 0}));
  EXPECT_FALSE(store_->IsLoaderWaiting());
  for (InstanceId id : {IdOf("a.assets", 1), IdOf("a.assets", 2), IdOf("b.assets", 1)}) {
    auto* thing = Own<StoreTestThing>(FindObjectByIdLocked(id));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->lastAfterLoadMode, 3);
  }
}

// The two threads may run in either order and the result must be the same: the object asked for is
// complete, and the batch's four objects stay pending. The ids depend on that order, so no fixed
// id is expected here.
TEST_F(ObjectStoreLoaderThread, ConcurrentOnDemandLoadsWaitForTheBatch) {
  folder_.WriteDescribed("c.assets", R"({"objects": [
      {"localId": 1, "class": "StoreTestThing"}, {"localId": 2, "class": "StoreTestThing"},
      {"localId": 3, "class": "StoreTestThing"}, {"localId": 4, "class": "StoreTestThing"}]})");
  std::thread loader([&] { store_->LoadFileObjects("c.assets", nullptr, nullptr, -1, false, nullptr); });
  auto* thing = Own<StoreTestThing>(store_->LoadObject(IdOf("a.assets", 2)));
  loader.join();
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(thing->count, 12);
  // LoadObject integrates the object it was asked for and leaves the loader's finished batch
  // alone.
  EXPECT_EQ(store_->GetPendingCount(), 4u);
}

}  // namespace
}  // namespace orrery::object_store_manager_tests
