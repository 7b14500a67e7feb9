// The object store: the one owner of every opened object-store file and the
// only place where an object stored in a file becomes a live object.
//
// Every stored object gets a stable positive instance id (InstanceIdRemap),
// which maps back to (file index, local id) so that the object can be read
// on demand. References read from a file, (reference index, local id), are
// translated to instance ids; ids written to a file are translated back.
// Objects are read one at a time on the main thread (LoadObject) or in
// batches on the background loader thread (LoadObjectList, LoadFileObjects);
// objects read off the main thread wait in the pending list, unregistered,
// until the main thread integrates them.
//
// The mapping between paths and file indices belongs to a subclass (the
// four naming operations); everything else is fixed here.
//
// Paths that files name in their external-file tables are checked before
// they are registered (ExternalFilePathCheck.h): a refused entry is reported
// with the file that names it, and references through it read as null.
// Only the file that the built-in resources alias leads to is read with the
// built-in file's options.
//
// Locks: the manager lock guards files, reference tables, aliases, the id
// map, the file stack and every read (a read may re-enter on the same
// thread); the pending lock guards the pending list, loaderWaiting and the
// nested-load ids; the opened-names lock guards the names of explicitly
// opened files. Order: manager lock, then pending lock, then the
// instance-id table lock or the opened-names lock. The loader thread holds
// the manager lock for a whole batch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include <sparsehash/dense_hash_map>
#include <utility>
#include <vector>

#include "core/CoreTypes.h"
#include "core/memory/FixedBlockPool.h"
#include "core/objects/InstanceIdMap.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "objectstore/InstanceIdRemap.h"
#include "core/archive/CompanionDataFile.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"

namespace orrery {

class FieldLayoutNode;
class LoadedObjectQueue;
class ObjectBase;

// Progress of a batch load, owned by the caller. One step: done = min(done
// + 1, total); the output (when set) becomes done * scale / total, or 1 when
// total is 0.
struct LoadProgress {
  float* output = nullptr;
  float scale = 1.0f;
  float total = 0.0f;
  float done = 0.0f;

  void Step();
};

// An object read off the main thread and not yet integrated. The reading
// thread writes the object, layout, class and converted fields once, when
// the read finishes, and then publishes `finished` (release); other threads
// read those fields only after seeing `finished` set.
struct PendingObjectEntry {
  PendingObjectEntry* previous = nullptr;
  PendingObjectEntry* next = nullptr;
  InstanceId instanceId = 0;
  const FieldLayoutNode* storedLayout = nullptr;
  ObjectBase* object = nullptr;
  // The object's class and loaded-object queue group, kept so that moving
  // the list into a queue need not visit every object again.
  int32_t classId = 0;
  int8_t group = -1;
  uint8_t converted = 0;
  std::atomic<uint8_t> finished{0};

  bool IsFinished() const { return finished.load(std::memory_order_acquire) != 0; }
};

class ObjectStoreManager {
 public:
  // Block size of the page cache of files opened by path.
  static constexpr uint32_t kFileBlockSize = 7168;
  // How long the loader thread sleeps between checks while it waits for the
  // main thread to integrate its pending objects.
  static constexpr double kPendingWaitSleepSeconds = 0.001;

  // Sets the process-wide pointer and installs the manager's hooks in the
  // object model and the archive kinds.
  ObjectStoreManager(int32_t reserved, int32_t maxCachedBlocks);
  // Closes every file and removes the hooks and the process-wide pointer.
  virtual ~ObjectStoreManager();
  ObjectStoreManager(const ObjectStoreManager&) = delete;
  ObjectStoreManager& operator=(const ObjectStoreManager&) = delete;

  // --- File naming (the subclass) ---
  // The global file index of the file that an entry of another file names.
  virtual int32_t RegisterExternalFile(const ExternalFileEntry& entry, bool create) = 0;
  // The path's index; -1 when the path is unknown and create is false.
  virtual int32_t GetFileIndex(const LabeledString& path, bool create) = 0;
  // The path of an index; empty when the index has none.
  virtual LabeledString GetFilePath(int32_t fileIndex) = 0;
  // The entry that designates the file from another file.
  virtual ExternalFileEntry GetExternalFileEntry(int32_t fileIndex) = 0;
  // How many paths have an index (used to cap what files can register).
  virtual int32_t GetKnownFileCount() = 0;

  // The manager lock, for callers that run several operations as one.
  void Lock() { managerLock_.Lock(); }
  void Unlock() { managerLock_.Unlock(); }
  // True while a thread other than the caller holds the manager lock.
  bool IsLockedByAnotherThread() { return managerLock_.IsHeldByAnotherThread(); }

  // --- Paths and files ---
  // A non-empty path is recorded for the name unless the name has one (the
  // first path stays); an empty path removes the name.
  void RegisterPath(const LabeledString& name, const LabeledString& path);
  // The alias's path, or the name itself.
  LabeledString ResolvePath(const LabeledString& name);
  // Start-up: the built-in resources alias leads to `path` (the player's own
  // file), and only that file is read with the built-in file's options.
  void RegisterBuiltinResourcesPath(const LabeledString& path);
  // Whether the manager holds a stream of that name: an alias, or an open
  // file of that path.
  bool HasStream(const LabeledString& name);

  // The open file of an index, opened now when its path leads to an existing
  // file; null when it cannot be had. Manager lock held by the caller.
  ObjectStoreFile* GetFile(int32_t fileIndex);
  // GetFile of the path's index (the path gets one when new).
  ObjectStoreFile* GetFileOfPath(const LabeledString& path);
  // GetFile of the path's index, without giving an unknown path one.
  ObjectStoreFile* FindFile(const LabeledString& path);
  bool IsFileOpen(const LabeledString& path);
  // Whether the path was opened explicitly (OpenFileAs, OpenFileAt,
  // OpenFileFromMemory).
  bool IsFileLoaded(const LabeledString& path);
  bool OpenFileAs(const LabeledString& name, const LabeledString& path);
  bool OpenFileAt(const LabeledString& name, const LabeledString& path, uint32_t readFlags, uint32_t baseOffset);
  // The blocks must outlive the file. `playerBuiltinFile` is set only by the
  // player's own start-up for its built-in resources held in memory: a file
  // that merely has the built-in name gets no built-in options.
  bool OpenFileFromMemory(const LabeledString& name, std::vector<const uint8_t*> blocks, uint32_t baseOffset,
                          uint32_t totalSize, bool playerBuiltinFile = false);
  void CloseFile(const LabeledString& path);
  // Closes every open file that is neither held in memory nor opened
  // explicitly, and logs how many were closed and kept.
  void CloseUnusedFiles();
  // The stored class of a loadable object; -1 when the file cannot be opened
  // or has no such object.
  int32_t GetStoredClassId(const LabeledString& path, int32_t localId);

  // --- Ids and references ---
  InstanceId InstanceIdForFileObject(const LabeledString& path, int32_t localId);
  // A reference as stored in the file on top of the file stack.
  InstanceId TranslateFileReference(int32_t referenceIndex, int32_t localId);
  // The file being read now (-1 when none), and a reference resolved as one
  // of that file's (for data kept after the file's read ended).
  int32_t CurrentReadFile();
  InstanceId TranslateFileReferenceIn(int32_t file, int32_t referenceIndex, int32_t localId);
  // Where the object of an id is stored, as seen from the file on top of the
  // file stack (the file being written); (0, 0) for 0 and for unknown ids.
  FileReference TranslateInstanceIdForWrite(InstanceId id);
  // A writer pushes the index of the file it writes; reads push their own.
  void PushFile(int32_t fileIndex);
  void PopFile();
  bool ForgetFileIds(const LabeledString& path);
  void CollectLiveObjectsOfFile(const LabeledString& path, std::set<InstanceId>& ids);
  // Stored objects read before (the global managers) keep ids below 10000;
  // later ones get 10002 and above, runtime objects -10002 and below.
  void SkipReservedIdRange();

  // --- Loading ---
  // Main thread: the live object, one finished by the loader (registered
  // now, AfterLoad 3), or one read from its file now (AfterLoad 1).
  ObjectBase* LoadObject(InstanceId id);
  // Other threads: the object being loaded, or one read now and left in the
  // pending list (unregistered, no AfterLoad yet).
  ObjectBase* LoadObjectOrPending(InstanceId id);
  // Reads the object's fields again from its file.
  bool RereadObject(ObjectBase* object);
  // Loader thread: reads the listed objects into the pending list.
  void LoadObjectList(const InstanceId* ids, size_t count, LoadProgress* progress);
  // Loader thread: reads objects of one file into the pending list; with
  // count -1 every loadable object of the file. `contiguous` gives the file
  // one block of ids for the batch. 0 done, 1 the file could not be opened
  // (or its ids do not fit in the id range).
  int32_t LoadFileObjects(const LabeledString& path, const int32_t* localIds, InstanceId* outIds, int32_t count,
                          bool contiguous, LoadProgress* progress);
  bool CanLoadObject(InstanceId id);
  // The object is loaded, or its stored entry could be loaded.
  bool IsObjectAvailable(InstanceId id);
  // Drops the id's file mapping (markDestroyed: the file never gives the
  // object again); nothing for a live object that is not from a file.
  void ForgetObject(InstanceId id, bool markDestroyed);

  // --- Pending objects ---
  // Loader thread: waits until the main thread has integrated every pending
  // object.
  void WaitForPendingIntegration();
  bool HasPendingObjects();
  // Main thread: integrates pending objects while the loader waits, until
  // the budget is spent (at least one when any waits).
  void IntegratePendingWithBudget(float seconds);
  // Main thread: registers and wakes every pending object at once.
  void IntegratePendingObjects();
  void MovePendingToQueue(LoadedObjectQueue& queue);

  // --- State, for tests and tools ---
  InstanceId GetIdCounter();
  // The path of the file the object of the id was read from (also for ids
  // of a finished contiguous block); empty when none is known.
  LabeledString DescribeObjectFile(InstanceId id, int32_t* localId = nullptr);
  const InstanceIdRemap& GetRemap() const { return *remap_; }
  size_t GetPendingCount();
  size_t GetOpenFileCount();
  bool IsLoaderWaiting();
  int32_t GetMaxCachedBlocks() const { return maxCachedBlocks_; }

 private:
  struct FileSlot {
    std::unique_ptr<ObjectStoreFile> file;
    std::unique_ptr<CompanionDataFile> companions[ObjectStoreFile::kCompanionCount];
    int32_t highestLocalId = 0;
    // The file was there but could not be read (and was reported): it is not
    // tried again on demand until the slot is closed.
    bool refused = false;
    // Another file names this one (the first that did; -1: none), and its
    // absence was reported: said once, not at every reference into it.
    int32_t namedBy = -1;
    bool missingReported = false;
  };
  using ReferenceTable = std::vector<std::pair<int32_t, int32_t>>;

  FileSlot* SlotOf(int32_t fileIndex);
  void CloseSlot(int32_t fileIndex);
  void RegisterFileReferences(int32_t fileIndex);
  bool FinishExplicitOpen(int32_t fileIndex, std::unique_ptr<ObjectStoreFile> file, const LabeledString& name);
  bool IsTrustedBuiltinPath(const LabeledString& path);
  static bool FindReference(const ReferenceTable& table, int32_t key, int32_t& value);
  static void SetReference(ReferenceTable& table, int32_t key, int32_t value);

  // The common steps of reading one object (manager lock held).
  bool ReadStoredObject(int32_t fileIndex, int32_t localId, InstanceId id, bool deferred, bool fromFile,
                        ObjectBase*& object, const FieldLayoutNode*& layout, bool& converted);
  // Reads into a new pending entry and finishes it (manager lock held).
  ObjectBase* ReadIntoPendingEntry(int32_t fileIndex, int32_t localId, InstanceId id, bool fromFile,
                                   bool skipNested);
  ObjectBase* TakePendingObject(InstanceId id, bool& found);
  // A new unfinished entry; null when the id was read by a nested request
  // during this batch (checked under the same lock).
  PendingObjectEntry* AddPendingEntry(InstanceId id, bool skipNested);
  void ReservePending(size_t count);
  // The pending index (pending lock held): ids of the contiguous block of
  // the last batch in a plain array, every other id in the hash map.
  PendingObjectEntry* FindPendingLocked(InstanceId id) const;
  void IndexPendingLocked(InstanceId id, PendingObjectEntry* entry);
  void UnindexPendingLocked(InstanceId id, const PendingObjectEntry* entry);
  // Starts the array for the block [first, last] that `count` objects will
  // use; entries of an earlier block that are still pending move to the hash
  // map first. A block much wider than its objects (local ids far apart)
  // gets no array: its entries go to the hash map, sized by the count.
  void BeginPendingBlock(InstanceId first, InstanceId last, size_t count);
  void ClearPendingIndexLocked();
  bool IsInPendingBlock(InstanceId id) const {
    return id >= pendingBlockFirst_ && id <= pendingBlockLast_ && ((id - pendingBlockFirst_) & 1) == 0;
  }
  void FinishPendingEntry(PendingObjectEntry* entry, ObjectBase* object, const FieldLayoutNode* layout,
                          bool converted);
  void UnlinkPendingEntry(PendingObjectEntry* entry);
  void DropIdsNotToLoad(InstanceId* ids, size_t count);
  void ClearNestedLoadIds();

  int32_t reserved_;
  int32_t maxCachedBlocks_;
  PlatformMutex managerLock_;
  PlatformMutex pendingLock_;
  PlatformMutex openedNamesLock_;

  std::vector<FileSlot> files_;
  std::vector<ReferenceTable> globalToLocalRef_;
  std::vector<ReferenceTable> localToGlobalRef_;
  std::unique_ptr<InstanceIdRemap> remap_;
  std::vector<std::pair<LabeledString, LabeledString>> pathAliases_;
  LabeledString builtinResourcesPath_;
  std::deque<int32_t> fileStack_;
  std::set<LabeledString> openedNames_;

  std::atomic<bool> loaderWaiting_{false};
  FixedBlockPool pendingPool_;
  PendingObjectEntry pendingHead_;
  size_t pendingCount_ = 0;
  // Finished entries with an object, by loaded-object queue group.
  std::atomic<uint32_t> pendingGroupCounts_[6] = {};
  // The pending entries by id (ids are positive: -1 and -2 mark empty and
  // erased buckets).
  google::dense_hash_map<InstanceId, PendingObjectEntry*, JenkinsIdHash> pendingById_;
  // A whole file read in one batch takes one block of ids; its entries are
  // found by position, without hashing.
  InstanceId pendingBlockFirst_ = 0;
  InstanceId pendingBlockLast_ = -1;
  std::vector<PendingObjectEntry*> pendingBlock_;
  std::multiset<InstanceId> nestedLoadIds_;
  // Batches (a file's objects, a list of ids) being read, under the manager
  // lock: an object loaded on demand meanwhile is read into the batch's
  // pending objects (LoadObjectOrPending), which the batch then skips.
  int32_t batchReads_ = 0;
  class BatchReadScope {
   public:
    explicit BatchReadScope(ObjectStoreManager& manager) : manager_(manager) { ++manager_.batchReads_; }
    ~BatchReadScope() { --manager_.batchReads_; }
    BatchReadScope(const BatchReadScope&) = delete;
    BatchReadScope& operator=(const BatchReadScope&) = delete;

   private:
    ObjectStoreManager& manager_;
  };
  // The id blocks of finished batches and their files, so that reports
  // about a loaded object can name its file after its block has ended, and
  // references read later reach the objects the batch made.
  struct FinishedBlock {
    InstanceId first;
    InstanceId last;
    int32_t fileIndex;
  };
  std::vector<FinishedBlock> finishedBlocks_;
  // The id of a file's object: in the file's latest batch block when it
  // lies there, else the id map's (assigned when new). Under the manager
  // lock.
  InstanceId IdOfFileObjectLocked(int32_t fileIndex, int32_t localId);
  // Loads on demand in progress on the main thread, one inside another.
  static constexpr int32_t kMaxLoadNesting = 256;
  int32_t loadNesting_ = 0;
  bool loadNestingReported_ = false;
  class LoadNestingScope {
   public:
    explicit LoadNestingScope(ObjectStoreManager& manager) : manager_(manager) { ++manager_.loadNesting_; }
    ~LoadNestingScope() {
      if (--manager_.loadNesting_ == 0) manager_.loadNestingReported_ = false;
    }
    LoadNestingScope(const LoadNestingScope&) = delete;
    LoadNestingScope& operator=(const LoadNestingScope&) = delete;

   private:
    ObjectStoreManager& manager_;
  };
};

// The process-wide manager, or null before it exists.
ObjectStoreManager* GetObjectStoreManager();

}  // namespace orrery
