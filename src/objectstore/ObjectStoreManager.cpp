/*
 * Opens object-store files, turns their local ids into instance ids and reads stored objects one
 * by one, from a list or as a whole file. LoadObject registers and wakes an object at once, while
 * batch reads park objects in a linked pending list. That list is integrated later, either entry
 * by entry while the loader waits or as a whole through a LoadedObjectQueue. managerLock_ covers
 * the files, reference tables and id map and is taken again by nested calls on the same thread;
 * pendingLock_ covers the pending list and its index. Where both are held, managerLock_ comes
 * first.
 */
#include "objectstore/ObjectStoreManager.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/LoadedObjectQueue.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "core/time/RealtimeClock.h"
#include "core/transform/LoadedObjectRepair.h"
#include "objectstore/ExternalFilePathCheck.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "objectstore/ObjectWorldNames.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchivePathHook.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/StoredNames.h"

namespace orrery {

static_assert(std::char_traits<char>::length(kBuiltinResourcesName) == kBuiltinResourcesNameLength,
              "the built-in resources alias has 31 characters");

static_assert(LoadedObjectQueue::kGroupCount == 6, "one pending count per loaded-object group");

namespace {

// Set by the first manager constructed and cleared by that same manager's destructor. The hooks
// below can run outside that span, so they test for null and answer with an empty result.
std::atomic<ObjectStoreManager*> gManager{nullptr};

// Pending-list nodes come from a pool of 0x4000-byte blocks.
constexpr uint32_t kPendingPoolBlockBytes = 0x4000;
// The hooks of the object model and the archive kinds, each going to the
// process-wide manager.
ObjectBase* LoadObjectHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  if (manager == nullptr) return nullptr;
  // Reads on behalf of other threads stay unregistered until the main
  // thread integrates them.
  if (GetMainThreadId() != 0 && !IsMainThread()) return manager->LoadObjectOrPending(id);
  // Reached on the main thread, and on any thread while no main thread id has been recorded yet
  // (0). The object comes back registered and awake.
  return manager->LoadObject(id);
}
ObjectBase* LoadObjectOrPendingHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->LoadObjectOrPending(id) : nullptr;
}
bool IsObjectAvailableHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr && manager->IsObjectAvailable(id);
}
void ForgetInstanceIdHook(InstanceId id, int32_t mode) {
  // Only mode 1 also marks the object as destroyed in its file; other modes just drop the id.
  if (ObjectStoreManager* manager = GetObjectStoreManager()) manager->ForgetObject(id, mode == 1);
}
InstanceId TranslateFileReferenceHook(int32_t fileIndex, int32_t localId) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->TranslateFileReference(fileIndex, localId) : 0;
}
void DescribeObjectFileHook(InstanceId id, LabeledString* path) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  if (manager != nullptr && path != nullptr) *path = manager->DescribeObjectFile(id);
}
void DescribeObjectOriginHook(InstanceId id, LabeledString* path, int32_t* localId) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  if (manager != nullptr && path != nullptr) *path = manager->DescribeObjectFile(id, localId);
}
int32_t CurrentReadFileHook() {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->CurrentReadFile() : -1;
}
InstanceId TranslateFileReferenceInHook(int32_t readFile, int32_t fileIndex, int32_t localId) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->TranslateFileReferenceIn(readFile, fileIndex, localId) : 0;
}
FileReference GetFileReferenceHook(InstanceId id) {
  ObjectStoreManager* manager = GetObjectStoreManager();
  return manager != nullptr ? manager->TranslateInstanceIdForWrite(id) : FileReference{};
}

// Lives at namespace scope because the manager installs its address; a local table would be gone
// when the constructor returns.
const ObjectStoreHooks kStoreHooks = [] {
  ObjectStoreHooks hooks;
  hooks.loadObject = &LoadObjectHook;
  hooks.loadObjectOrPending = &LoadObjectOrPendingHook;
  hooks.isObjectAvailable = &IsObjectAvailableHook;
  hooks.forgetInstanceId = &ForgetInstanceIdHook;
  hooks.describeObjectFile = &DescribeObjectFileHook;
  hooks.describeObjectOrigin = &DescribeObjectOriginHook;
  return hooks;
}();

// Whether a regular file exists at the path (made absolute the way the
// archive opens it).
bool IsExistingStoreFile(const LabeledString& path) {
  if (path.Empty()) return false;
  const LabeledString absolute = ResolveArchivePath(path);
  std::error_code error;
  // The overload with an error code does not throw for a file system error: such a path just
  // counts as no file.
  return std::filesystem::is_regular_file(std::filesystem::path(absolute.CStr()), error);
}

void ReportStoreError(const LabeledString& text) { ReportErrorString(text, 0, __FILE__, __LINE__, kReportError); }

}  // namespace

// ---------------------------------------------------------------------------
// Progress

void LoadProgress::Step() {
  // The clamp keeps extra steps from pushing the output past `scale`. With total 4 and scale 0.5,
  // the third step writes 3 * 0.5 / 4 = 0.375 and the fourth 0.5. A total of 0 would divide by
  // zero, so it writes 1 whatever the scale.
  done = std::min(done + 1.0f, total);
  if (output != nullptr) *output = total == 0.0f ? 1.0f : done * scale / total;
}

// ---------------------------------------------------------------------------
// Construction

ObjectStoreManager::ObjectStoreManager(int32_t reserved, int32_t maxCachedBlocks)
    : reserved_(reserved),
      maxCachedBlocks_(maxCachedBlocks),
      remap_(std::make_unique<InstanceIdRemap>()),
      pendingPool_("pending objects", static_cast<uint32_t>(sizeof(PendingObjectEntry)), kPendingPoolBlockBytes,
                   kLabelLoadedObjectQueue) {
  (void)reserved_;
  // The hash map sets aside one key for empty and one for erased buckets, and neither may be
  // stored. Pending entries are indexed only under positive ids, so -1 and -2 can never collide
  // with one.
  pendingById_.set_empty_key(-1);
  pendingById_.set_deleted_key(-2);
  // The list is a ring through this head node: empty means that the head points to itself. Linking
  // and unlinking therefore need no null checks at either end.
  pendingHead_.previous = &pendingHead_;
  pendingHead_.next = &pendingHead_;
  ObjectStoreManager* expected = nullptr;
  // The hooks are installed only by the manager that wins this exchange, since they look the
  // manager up through gManager. A later one works when called directly but gets no hook calls.
  if (!gManager.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
    ReportError("A second object store was created; the first one stays the process-wide one", 0, __FILE__,
                __LINE__, kReportError);
  } else {
    SetObjectStoreHooks(&kStoreHooks);
    SetFileReferenceHooks(&TranslateFileReferenceHook, &GetFileReferenceHook);
    SetFileReferenceContextHooks(&CurrentReadFileHook, &TranslateFileReferenceInHook);
  }
  NamedFieldReader::RegisterPrimitiveConverters();
}

ObjectStoreManager::~ObjectStoreManager() {
  {
    PlatformMutexLock lock(managerLock_);
    for (size_t i = 0; i < files_.size(); ++i) CloseSlot(static_cast<int32_t>(i));
    files_.clear();
    remap_.reset();
    // The exchange overwrites its expected value on failure, so it gets a copy of `this`. A
    // manager that never became the process-wide one fails here and leaves the other's hooks in
    // place.
    ObjectStoreManager* self = this;
    if (gManager.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
      SetObjectStoreHooks(nullptr);
      SetFileReferenceHooks(nullptr, nullptr);
      SetFileReferenceContextHooks(nullptr, nullptr);
    }
  }
  {
    PlatformMutexLock lock(pendingLock_);
    // Objects still pending were never registered: nobody else knows them.
    for (PendingObjectEntry* entry = pendingHead_.next; entry != &pendingHead_;) {
      // Read before the entry is destroyed and its memory goes back to the pool.
      PendingObjectEntry* next = entry->next;
      if (entry->object != nullptr) DestroyObjectLocked(entry->object);
      entry->~PendingObjectEntry();
      pendingPool_.Free(entry);
      entry = next;
    }
    pendingHead_.next = pendingHead_.previous = &pendingHead_;
    pendingCount_ = 0;
    for (std::atomic<uint32_t>& count : pendingGroupCounts_) count.store(0, std::memory_order_relaxed);
    ClearPendingIndexLocked();
    nestedLoadIds_.clear();
  }
}

ObjectStoreManager* GetObjectStoreManager() { return gManager.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// Paths and files

void ObjectStoreManager::RegisterPath(const LabeledString& name, const LabeledString& path) {
  // pathAliases_ stays sorted by name, which the binary searches here, in ResolvePath and in
  // HasStream depend on; the insert at the found position keeps it so.
  PlatformMutexLock lock(managerLock_);
  auto it = std::lower_bound(pathAliases_.begin(), pathAliases_.end(), name,
                             [](const auto& entry, const LabeledString& key) { return entry.first < key; });
  const bool present = it != pathAliases_.end() && it->first == name;
  if (path.Empty()) {
    if (present) pathAliases_.erase(it);
    return;
  }
  // The first registration of a name wins: another path for the same name is ignored. To redirect
  // an alias, remove it with an empty path and register it again.
  if (!present) pathAliases_.insert(it, {name, path});
}

LabeledString ObjectStoreManager::ResolvePath(const LabeledString& name) {
  PlatformMutexLock lock(managerLock_);
  auto it = std::lower_bound(pathAliases_.begin(), pathAliases_.end(), name,
                             [](const auto& entry, const LabeledString& key) { return entry.first < key; });
  if (it != pathAliases_.end() && it->first == name) return it->second;
  // A name without an alias is its own path. Only one step is made: the path an alias gives is not
  // looked up as a name again.
  return name;
}

void ObjectStoreManager::RegisterBuiltinResourcesPath(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  RegisterPath(kBuiltinResourcesName, path);
  // Trusted only while the alias leads to this very path (an alias registered
  // earlier to another path keeps its place and earns nothing).
  builtinResourcesPath_ = path;
}

// The alias has to lead to the recorded path at this moment. If it was first registered to A and
// RegisterBuiltinResourcesPath is then called with B, the alias still gives A while
// builtinResourcesPath_ holds B, so the answer is false.
bool ObjectStoreManager::IsTrustedBuiltinPath(const LabeledString& path) {
  return path == kBuiltinResourcesName && !builtinResourcesPath_.Empty() &&
         ResolvePath(path) == builtinResourcesPath_;
}

// A registered alias is enough for true; whether a file exists at its path is not checked.
bool ObjectStoreManager::HasStream(const LabeledString& name) {
  PlatformMutexLock lock(managerLock_);
  auto it = std::lower_bound(pathAliases_.begin(), pathAliases_.end(), name,
                             [](const auto& entry, const LabeledString& key) { return entry.first < key; });
  if (it != pathAliases_.end() && it->first == name) return true;
  return IsFileOpen(name);
}

// Grows files_ and both reference tables together, so an index valid for one is valid for the
// others. Growing may move the elements: do not keep a slot pointer or a table reference across a
// call that can reach a higher index.
ObjectStoreManager::FileSlot* ObjectStoreManager::SlotOf(int32_t fileIndex) {
  if (fileIndex < 0) return nullptr;
  const size_t index = static_cast<size_t>(fileIndex);
  if (index >= files_.size()) {
    files_.resize(index + 1);
    globalToLocalRef_.resize(index + 1);
    localToGlobalRef_.resize(index + 1);
  }
  return &files_[index];
}

void ObjectStoreManager::CloseSlot(int32_t fileIndex) {
  if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= files_.size()) return;
  FileSlot& slot = files_[static_cast<size_t>(fileIndex)];
  // The file goes before its companions, because it was opened with plain pointers to them.
  slot.file.reset();
  slot.refused = false;
  for (auto& companion : slot.companions) companion.reset();
  // The file's reference tables stay: data read from it before it closed
  // (a behaviour's stored fields, applied on the main thread after the
  // load closed its unused files) still names other files through them.
  // Opening the file again builds them anew.
}

// Opens the file on first use. A file that is not there is looked for again at the next call, so
// it can still turn up later, whereas one that exists but fails to open is marked refused and not
// tried again until CloseSlot or CloseFile clears the mark.
ObjectStoreFile* ObjectStoreManager::GetFile(int32_t fileIndex) {
  PlatformMutexLock lock(managerLock_);
  FileSlot* slot = SlotOf(fileIndex);
  if (slot == nullptr) return nullptr;
  if (slot->file != nullptr) return slot->file.get();
  if (slot->refused) return nullptr;
  const LabeledString path = GetFilePath(fileIndex);
  if (path.Empty()) return nullptr;
  const LabeledString real = ResolvePath(path);
  if (!IsExistingStoreFile(real)) {
    // A file another one names and that is not there: every reference into
    // it reads as empty, far from the cause. Say it once, with both files.
    if (slot->namedBy >= 0 && !slot->missingReported) {
      slot->missingReported = true;
      ReportStoreError(FormatString("The object-store file '%s', which '%s' names, is missing (looked for %s): "
                                    "references into it read as empty",
                                    path.CStr(), GetFilePath(slot->namedBy).CStr(), ResolveArchivePath(real).CStr()));
    }
    return nullptr;
  }
  // A file gets the built-in file's options only when it is the file the
  // player's own alias leads to.
  const uint32_t readFlags = IsTrustedBuiltinPath(path) ? kArchiveBuiltinResources : 0;
  // Plain pointers for the file to use; the slot owns the companions. A companion that does not
  // exist leaves null at its place, so the position still tells which of the three it is.
  CompanionDataFile* companions[ObjectStoreFile::kCompanionCount] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < ObjectStoreFile::kCompanionCount; ++i) {
    const LabeledString companionPath = real + kCompanionFileSuffixes[i];
    if (!IsExistingStoreFile(companionPath)) continue;
    slot->companions[i] = std::make_unique<CompanionDataFile>();
    // The third data image stays in its file and is streamed when used.
    slot->companions[i]->Build(companionPath, i == 2);
    companions[i] = slot->companions[i].get();
  }
  auto file = std::make_unique<ObjectStoreFile>();
  if (!file->OpenFromPath(real, companions, kFileBlockSize, maxCachedBlocks_, readFlags, 0)) {
    for (auto& companion : slot->companions) companion.reset();
    slot->refused = true;
    return nullptr;
  }
  // The file must sit in its slot before RegisterFileReferences runs, which fetches it from there.
  slot->file = std::move(file);
  RegisterFileReferences(fileIndex);
  // Indexed anew instead of using `slot`: registering the references may have grown files_ and
  // moved the slots.
  return files_[static_cast<size_t>(fileIndex)].file.get();
}

ObjectStoreFile* ObjectStoreManager::GetFileOfPath(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, true);
  return index == -1 ? nullptr : GetFile(index);
}

// Finding may still open: a known path whose file is closed goes through GetFile. Use IsFileOpen
// for a question that opens nothing.
ObjectStoreFile* ObjectStoreManager::FindFile(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, false);
  return index == -1 ? nullptr : GetFile(index);
}

bool ObjectStoreManager::IsFileOpen(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, false);
  if (index < 0 || static_cast<size_t>(index) >= files_.size()) return false;
  return files_[static_cast<size_t>(index)].file != nullptr;
}

// Knows only names opened through FinishExplicitOpen; a file that GetFile opened on demand is not
// among them. The set has its own lock, so asking does not wait for a load that holds
// managerLock_.
bool ObjectStoreManager::IsFileLoaded(const LabeledString& path) {
  PlatformMutexLock lock(openedNamesLock_);
  return openedNames_.count(path) != 0;
}

// Shared end of the three explicit opens, called with managerLock_ held. The explicit mark is what
// makes CloseUnusedFiles leave the file open.
bool ObjectStoreManager::FinishExplicitOpen(int32_t fileIndex, std::unique_ptr<ObjectStoreFile> file,
                                            const LabeledString& name) {
  FileSlot* slot = SlotOf(fileIndex);
  file->SetOpenedExplicitly(true);
  slot->file = std::move(file);
  RegisterFileReferences(fileIndex);
  PlatformMutexLock lock(openedNamesLock_);
  openedNames_.insert(name);
  return true;
}

// The explicit opens differ when the name is already open: this one reports it and replaces the
// file, OpenFileAt returns false and keeps the old one, and OpenFileFromMemory replaces it without
// a report.
bool ObjectStoreManager::OpenFileAs(const LabeledString& name, const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(name, true);
  FileSlot* slot = SlotOf(index);
  if (slot == nullptr) return false;
  if (slot->file != nullptr) {
    ReportStoreError(FormatString("The object-store file '%s' is opened again while it is open", name.CStr()));
    CloseSlot(index);
  }
  if (!IsExistingStoreFile(path)) return false;
  auto file = std::make_unique<ObjectStoreFile>();
  if (!file->OpenFromPath(path, nullptr, kFileBlockSize, maxCachedBlocks_, kArchiveObjectStoreFile, 0)) return false;
  return FinishExplicitOpen(index, std::move(file), name);
}

bool ObjectStoreManager::OpenFileAt(const LabeledString& name, const LabeledString& path, uint32_t readFlags,
                                    uint32_t baseOffset) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(name, true);
  FileSlot* slot = SlotOf(index);
  if (slot == nullptr || slot->file != nullptr || !IsExistingStoreFile(path)) return false;
  // The built-in file's options are never the caller's to give.
  readFlags &= ~kArchiveBuiltinResources;
  auto file = std::make_unique<ObjectStoreFile>();
  if (!file->OpenFromPath(path, nullptr, kFileBlockSize, maxCachedBlocks_, readFlags, baseOffset)) return false;
  return FinishExplicitOpen(index, std::move(file), name);
}

bool ObjectStoreManager::OpenFileFromMemory(const LabeledString& name, std::vector<const uint8_t*> blocks,
                                            uint32_t baseOffset, uint32_t totalSize, bool playerBuiltinFile) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(name, true);
  FileSlot* slot = SlotOf(index);
  if (slot == nullptr) return false;
  if (slot->file != nullptr) CloseSlot(index);
  // Only here can a caller ask for the built-in file's options: OpenFileAt strips that flag, and
  // GetFile derives it from the alias.
  const uint32_t readFlags = kArchiveObjectStoreFile | (playerBuiltinFile ? kArchiveBuiltinResources : 0);
  auto file = std::make_unique<ObjectStoreFile>();
  if (!file->OpenFromMemory(ResolvePath(name), std::move(blocks), totalSize, baseOffset, readFlags)) return false;
  return FinishExplicitOpen(index, std::move(file), name);
}

void ObjectStoreManager::CloseFile(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, false);
  if (index < 0 || static_cast<size_t>(index) >= files_.size()) return;
  // A refused file may be tried again once it is closed.
  files_[static_cast<size_t>(index)].refused = false;
  if (files_[static_cast<size_t>(index)].file == nullptr) return;
  CloseSlot(index);
  // Taken inside managerLock_, the same order as in FinishExplicitOpen. Taking the two the other
  // way round anywhere could deadlock.
  PlatformMutexLock namesLock(openedNamesLock_);
  openedNames_.erase(path);
}

void ObjectStoreManager::CloseUnusedFiles() {
  PlatformMutexLock lock(managerLock_);
  int32_t closed = 0;
  int32_t kept = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    const ObjectStoreFile* file = files_[i].file.get();
    if (file == nullptr) continue;
    // These stay because GetFile could not bring them back as they were: a memory file's blocks
    // came from the caller, and an explicit open had its own path, flags or offset. Files opened
    // on demand are simply opened again at the next GetFile.
    if (file->IsMemoryFile() || file->IsOpenedExplicitly()) {
      ++kept;
      continue;
    }
    CloseSlot(static_cast<int32_t>(i));
    ++closed;
  }
  LogPrintf("Closed %d unused object-store files, kept %d open\n", closed, kept);
}

int32_t ObjectStoreManager::GetStoredClassId(const LabeledString& path, int32_t localId) {
  PlatformMutexLock lock(managerLock_);
  // An index of -1 needs no check of its own: SlotOf gives null for it, and so does GetFile. The
  // file may be opened for this, but no object is read.
  const ObjectStoreFile* file = GetFile(GetFileIndex(path, true));
  if (file == nullptr || !file->HasObject(localId)) return -1;
  return file->GetClassId(localId);
}

// ---------------------------------------------------------------------------
// References between files

bool ObjectStoreManager::FindReference(const ReferenceTable& table, int32_t key, int32_t& value) {
  // A reference table is a list of pairs sorted by key. On a miss `value` is left untouched, so a
  // caller's starting value survives.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const std::pair<int32_t, int32_t>& entry, int32_t k) { return entry.first < k; });
  if (it == table.end() || it->first != key) return false;
  value = it->second;
  return true;
}

// Overwrites an existing key and otherwise inserts in sorted place, so keys stay unique and
// FindReference can search by halves.
void ObjectStoreManager::SetReference(ReferenceTable& table, int32_t key, int32_t value) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const std::pair<int32_t, int32_t>& entry, int32_t k) { return entry.first < k; });
  if (it != table.end() && it->first == key) {
    it->second = value;
  } else {
    table.insert(it, {key, value});
  }
}

// Builds the two tables that turn the file's own numbering of other files into indices into files_
// and back. The file must already be in its slot, and the caller holds managerLock_.
void ObjectStoreManager::RegisterFileReferences(int32_t fileIndex) {
  FileSlot* slot = SlotOf(fileIndex);
  ObjectStoreFile* file = slot->file.get();
  // Only ever raised, so opening the file again with fewer objects does not lower it.
  slot->highestLocalId = std::max(slot->highestLocalId, file->HighestLocalId());
  const LabeledString ownPath = GetFilePath(fileIndex);
  const LabeledString ownNormalized = NormalizeExternalFilePath(ownPath.View());
  const size_t count = file->ExternalFileCount();
  if (count > kMaxExternalFilesPerFile) {
    ReportStoreError(FormatString("The object-store file '%s' names %zu other files; only the first %zu are used",
                                  ownPath.CStr(), count, kMaxExternalFilesPerFile));
  }
  // The tables are built apart and stored at the end, so that the reference
  // translation never sees half of them.
  ReferenceTable newGlobalToLocal;
  ReferenceTable newLocalToGlobal;
  // Entry i is known inside the file as number i + 1, and 0 means the file itself. A refused entry
  // leaves a gap instead of shifting the later ones: if the second of three is refused, 1 and 3
  // are mapped, and a reference through 2 translates to 0.
  for (size_t i = 0; i < count && i < kMaxExternalFilesPerFile; ++i) {
    const ExternalFileEntry& stored = file->ExternalFile(i);
    LabeledString reason;
    if (!IsAcceptableExternalFilePath(stored.path.View(), reason)) {
      ReportStoreError(FormatString("The object-store file '%s' names the file '%s' (entry %zu), which is refused: "
                                    "the path %s; references into it read as empty",
                                    ownPath.CStr(), PrintableExternalFilePath(stored.path.View()).CStr(), i + 1,
                                    reason.CStr()));
      continue;
    }
    ExternalFileEntry entry = stored;
    entry.path = NormalizeExternalFilePath(stored.path.View());
    if (entry.path == ownNormalized) {
      ReportStoreError(FormatString("The object-store file '%s' names itself as another file (entry %zu); the entry "
                                    "is ignored",
                                    ownPath.CStr(), i + 1));
      continue;
    }
    // The limit applies only to paths that are not known yet; naming a file the store already
    // knows works even when the count is reached.
    if (GetFileIndex(entry.path, false) == -1 && GetKnownFileCount() >= kMaxKnownObjectStoreFiles) {
      ReportStoreError(FormatString("The object-store file '%s' names the file '%s' (entry %zu), but the object store "
                                    "already knows %d files; references into it read as empty",
                                    ownPath.CStr(), entry.path.CStr(), i + 1, kMaxKnownObjectStoreFiles));
      continue;
    }
    const int32_t global = RegisterExternalFile(entry, true);
    if (global < 0) continue;
    // Remembers only the first file that names this one, for GetFile's report about a missing
    // file. SlotOf may move the slots here, but `file` points to the separately allocated file
    // object and stays valid.
    if (FileSlot* named = SlotOf(global); named != nullptr && named->namedBy < 0) named->namedBy = fileIndex;
    // If two entries come out at the same index, both numbers lead to it when reading, while this
    // table keeps the later number for writing.
    SetReference(newGlobalToLocal, global, static_cast<int32_t>(i + 1));
    SetReference(newLocalToGlobal, static_cast<int32_t>(i + 1), global);
  }
  // The file's own index pairs with 0 in both directions, which is how TranslateInstanceIdForWrite
  // finds reference 0 for objects of the file being written.
  SetReference(newGlobalToLocal, fileIndex, 0);
  SetReference(newLocalToGlobal, 0, fileIndex);
  globalToLocalRef_[static_cast<size_t>(fileIndex)] = std::move(newGlobalToLocal);
  localToGlobalRef_[static_cast<size_t>(fileIndex)] = std::move(newLocalToGlobal);
}

// ---------------------------------------------------------------------------
// Ids and references

InstanceId ObjectStoreManager::InstanceIdForFileObject(const LabeledString& path, int32_t localId) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, true);
  SlotOf(index);
  return IdOfFileObjectLocked(index, localId);
}

InstanceId ObjectStoreManager::IdOfFileObjectLocked(int32_t fileIndex, int32_t localId) {
  // A file read in one batch made its objects under the ids of its block;
  // once the batch has ended the id map no longer knows them, yet a
  // reference read afterwards (a behaviour's stored fields, applied on the
  // main thread, or another level naming this one's objects) must reach
  // those very objects, never a second copy read from the file again. The
  // latest batch of the file holds its live objects.
  // An object given an id before its batch began was made under that id.
  InstanceId mapped = 0;
  if (remap_->FindMapped(fileIndex, localId, mapped)) return mapped;
  if (fileIndex >= 0 && localId > 0) {
    // Searched from the newest block back, and only the newest one of this file is tried: a local
    // id beyond its end goes on to GetOrAssign, not to an older block.
    for (auto it = finishedBlocks_.rbegin(); it != finishedBlocks_.rend(); ++it) {
      if (it->fileIndex != fileIndex) continue;
      // Block ids advance by 2 per local id. For a block from 1001 to 1021 the highest local id is
      // (1021 - 1001) / 2 = 10, so local id 4 gives 1009 and local id 11 is outside. The widening
      // to 64 bits keeps the subtraction from overflowing.
      if (localId <= (static_cast<int64_t>(it->last) - it->first) / 2) return it->first + 2 * localId;
      break;
    }
  }
  return remap_->GetOrAssign(fileIndex, localId);
}

InstanceId ObjectStoreManager::TranslateFileReference(int32_t referenceIndex, int32_t localId) {
  PlatformMutexLock lock(managerLock_);
  if (localId == 0 || fileStack_.empty()) return 0;
  // Reference numbers have a meaning only within one file, so they are read against the file on
  // top of the stack. Outside a read or a PushFile there is none, and the reference is empty.
  return TranslateFileReferenceIn(fileStack_.back(), referenceIndex, localId);
}

int32_t ObjectStoreManager::CurrentReadFile() {
  PlatformMutexLock lock(managerLock_);
  return fileStack_.empty() ? -1 : fileStack_.back();
}

InstanceId ObjectStoreManager::TranslateFileReferenceIn(int32_t file, int32_t referenceIndex, int32_t localId) {
  PlatformMutexLock lock(managerLock_);
  if (localId == 0 || file < 0) return 0;
  int32_t global = file;
  // Number 0 is the file itself and needs no table. Any other number missing from the table gives
  // 0, the empty reference, instead of an id in the wrong file.
  if (referenceIndex != 0) {
    if (static_cast<size_t>(file) >= localToGlobalRef_.size() ||
        !FindReference(localToGlobalRef_[static_cast<size_t>(file)], referenceIndex, global))
      return 0;
  }
  return IdOfFileObjectLocked(global, localId);
}

// Works against the file on top of the stack and may add to it: an object of a file not referenced
// so far gets a new external entry. Ids that belong to no stored file give an empty reference.
FileReference ObjectStoreManager::TranslateInstanceIdForWrite(InstanceId id) {
  PlatformMutexLock lock(managerLock_);
  if (id == 0 || fileStack_.empty()) return FileReference{};
  int32_t global = -1;
  int32_t localId = 0;
  if (!remap_->Find(id, global, localId)) return FileReference{};
  const int32_t written = fileStack_.back();
  // Grows everything to the higher of the two indices first, because the table references taken
  // below would go stale if the tables grew later.
  SlotOf(std::max(written, global));
  ReferenceTable& globalToLocal = globalToLocalRef_[static_cast<size_t>(written)];
  int32_t reference = 0;
  if (FindReference(globalToLocal, global, reference)) return FileReference{reference, localId};
  ReferenceTable& localToGlobal = localToGlobalRef_[static_cast<size_t>(written)];
  int32_t next = 1;
  if (ObjectStoreFile* file = files_[static_cast<size_t>(written)].file.get()) {
    file->AddExternalFile(GetExternalFileEntry(global));
    // Numbers start at 1, so the count after adding is the number of the new entry, matching what
    // RegisterFileReferences assigns on reading.
    next = static_cast<int32_t>(file->ExternalFileCount());
  } else {
    // Without an open file the number follows the highest one in use: keys 0, 1 and 3 give 4, and
    // a gap is not filled.
    for (const auto& [key, value] : localToGlobal) next = std::max(next, key + 1);
  }
  SetReference(globalToLocal, global, next);
  SetReference(localToGlobal, next, global);
  return FileReference{next, localId};
}

// Until the matching PopFile, TranslateFileReference and TranslateInstanceIdForWrite work against
// this file. An unmatched push would make later references resolve in the wrong file.
void ObjectStoreManager::PushFile(int32_t fileIndex) {
  PlatformMutexLock lock(managerLock_);
  fileStack_.push_back(fileIndex);
}

void ObjectStoreManager::PopFile() {
  PlatformMutexLock lock(managerLock_);
  if (!fileStack_.empty()) fileStack_.pop_back();
  if (fileStack_.empty()) fileStack_.shrink_to_fit();
}

// The result says whether the path is known, not whether any id was dropped. Objects already live
// are not touched; only their tie to the file ends.
bool ObjectStoreManager::ForgetFileIds(const LabeledString& path) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, false);
  if (index == -1) return false;
  std::vector<InstanceId> erased;
  remap_->EraseFile(index, erased);
  // The file's objects read in one block are no longer the file's either.
  finishedBlocks_.erase(std::remove_if(finishedBlocks_.begin(), finishedBlocks_.end(),
                                       [index](const FinishedBlock& block) { return block.fileIndex == index; }),
                        finishedBlocks_.end());
  return true;
}

void ObjectStoreManager::CollectLiveObjectsOfFile(const LabeledString& path, std::set<InstanceId>& ids) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, false);
  if (index == -1) return;
  remap_->CollectLiveIds(index, ids);
  // Objects read in one block (a whole level) are not in the id map: the
  // live objects whose ids fall in the file's blocks (found among the live
  // objects, since a block may span far more ids than it holds objects).
  bool hasBlocks = false;
  for (const FinishedBlock& block : finishedBlocks_) hasBlocks = hasBlocks || block.fileIndex == index;
  if (!hasBlocks) return;
  std::vector<InstanceId> live;
  FindObjectIdsOfClass(ObjectBase::kClassId, &live, false);
  for (InstanceId id : live) {
    for (const FinishedBlock& block : finishedBlocks_) {
      // Only every second id belongs to a block: with a first id of 1001, 1003 counts and 1002
      // does not.
      if (block.fileIndex == index && id >= block.first && id <= block.last && ((id - block.first) & 1) == 0) {
        ids.insert(id);
        break;
      }
    }
  }
}

void ObjectStoreManager::SkipReservedIdRange() {
  {
    PlatformMutexLock lock(managerLock_);
    remap_->RaiseCounter(kReservedStoredIdCeiling);
  }
  ClampRuntimeIdCounter();
}

InstanceId ObjectStoreManager::GetIdCounter() {
  PlatformMutexLock lock(managerLock_);
  return remap_->Counter();
}

// ---------------------------------------------------------------------------
// Reading

bool ObjectStoreManager::ReadStoredObject(int32_t fileIndex, int32_t localId, InstanceId id, bool deferred,
                                          bool fromFile, ObjectBase*& object, const FieldLayoutNode*& layout,
                                          bool& converted) {
  // The caller holds the manager lock; a file that is open is used as it is.
  ObjectStoreFile* file = fileIndex >= 0 && static_cast<size_t>(fileIndex) < files_.size()
                              ? files_[static_cast<size_t>(fileIndex)].file.get()
                              : nullptr;
  // GetFile is called only when the file is not open, so objects of an open file skip its path
  // lookup and checks.
  if (file == nullptr) file = GetFile(fileIndex);
  if (file == nullptr) return false;
  // A batch has pushed its file already.
  const bool push = fileStack_.empty() || fileStack_.back() != fileIndex;
  // References met while the object is read translate against the top of the stack. If a batch on
  // file 5 needs an object of file 3, 3 is pushed for that one read and 5 is on top again
  // afterwards, whether or not the read succeeded.
  if (push) fileStack_.push_back(fileIndex);
  const bool read = file->ReadObject(localId, id, deferred, fromFile, layout, converted, object);
  if (push) {
    fileStack_.pop_back();
    if (fileStack_.empty()) fileStack_.shrink_to_fit();
  }
  return read;
}

// A null result has two meanings that `found` tells apart: no entry for the id, or an entry
// without a usable object. In the second case LoadObject stops instead of reading the file.
ObjectBase* ObjectStoreManager::TakePendingObject(InstanceId id, bool& found) {
  found = false;
  pendingLock_.Lock();
  PendingObjectEntry* entry = FindPendingLocked(id);
  if (entry == nullptr) {
    pendingLock_.Unlock();
    return nullptr;
  }
  found = true;
  if (!entry->IsFinished()) {
    pendingLock_.Unlock();
    ReportStoreError(FormatString("Object %d is asked for while the loader is still reading it", id));
    return nullptr;
  }
  ObjectBase* object = entry->object;
  UnlinkPendingEntry(entry);
  // Registered while pendingLock_ is still held, so no thread that takes this lock can find the
  // object gone from the pending list and not yet in the instance-id map.
  if (object != nullptr) RegisterObjectWithId(object);
  pendingLock_.Unlock();
  // Repair and AfterLoad run without pendingLock_: AfterLoad may ask for further objects, and
  // other threads should not wait for it.
  if (object != nullptr) {
    RepairLoadedObjects(&object, 1);
    object->AfterLoad(kAfterLoadIntegrated);
  }
  return object;
}

// Looks in three places in turn: the live objects, the pending list, then the file. The order
// keeps one id from getting two objects.
ObjectBase* ObjectStoreManager::LoadObject(InstanceId id) {
  if (id <= 0) return nullptr;
  PlatformMutexLock lock(managerLock_);
  if (ObjectBase* live = FindObjectByIdLocked(id)) return live;
  // A load on demand can ask for further loads (a reference resolved by an
  // after-load call), so stored chains of references would nest one load
  // per link. Beyond the limit the reference reads as missing for now (a
  // later resolution from a shallower place still finds it).
  if (loadNesting_ >= kMaxLoadNesting) {
    // Reported once per manager, since a long chain of references could reach the limit over and
    // over.
    if (!loadNestingReported_) {
      loadNestingReported_ = true;
      ReportStoreError(FormatString("Stored references nest more than %d loads deep (object %d in '%s'); deeper "
                                    "objects are not loaded from here",
                                    kMaxLoadNesting, id, DescribeObjectFile(id).CStr()));
    }
    return nullptr;
  }
  LoadNestingScope nesting(*this);
  if (batchReads_ > 0) {
    // A read of a batch asked for another object (a repair report naming
    // it): it joins the batch as a pending object, read once (the batch
    // skips it when it reaches its id), and is registered, repaired and
    // awoken with the others. Read and registered on its own here, the
    // batch would read it a second time into a copy that its id, held by
    // the first, never reaches; and repaired alone, before the objects it
    // links to are loaded, its links would stay unrepaired.
    return LoadObjectOrPending(id);
  }
  bool pending = false;
  ObjectBase* taken = TakePendingObject(id, pending);
  if (pending) return taken;
  int32_t fileIndex = -1;
  int32_t localId = 0;
  if (!remap_->Find(id, fileIndex, localId) || fileIndex == -1) return nullptr;
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  if (!ReadStoredObject(fileIndex, localId, id, false, true, object, layout, converted) || object == nullptr)
    return nullptr;
  // Repaired before it wakes, so AfterLoad sees mended links. Registration is not done here,
  // unlike for a pending object, which is read deferred.
  RepairLoadedObjects(&object, 1);
  object->AfterLoad(kAfterLoadReadOnDemand);
  return object;
}

PendingObjectEntry* ObjectStoreManager::FindPendingLocked(InstanceId id) const {
  // Only stored objects (positive ids) are ever pending.
  if (id <= 0) return nullptr;
  // Ids of the block map straight to array slots: with a first id of 1001, id 1009 is slot (1009 -
  // 1001) / 2 = 4. Other ids go through the hash map.
  if (IsInPendingBlock(id)) return pendingBlock_[static_cast<size_t>((id - pendingBlockFirst_) / 2)];
  auto it = pendingById_.find(id);
  return it != pendingById_.end() ? it->second : nullptr;
}

void ObjectStoreManager::IndexPendingLocked(InstanceId id, PendingObjectEntry* entry) {
  if (IsInPendingBlock(id)) {
    pendingBlock_[static_cast<size_t>((id - pendingBlockFirst_) / 2)] = entry;
  } else if (id > 0) {
    // An id of 0 or below is not indexed; such an entry can be reached only through the list.
    pendingById_[id] = entry;
  }
}

void ObjectStoreManager::UnindexPendingLocked(InstanceId id, const PendingObjectEntry* entry) {
  if (id <= 0) return;
  if (IsInPendingBlock(id)) {
    PendingObjectEntry*& slot = pendingBlock_[static_cast<size_t>((id - pendingBlockFirst_) / 2)];
    // Cleared only if the slot still points to this entry. A finished entry without an object can
    // be followed by a second one for the same id, and removing the older must not hide the newer.
    if (slot == entry) slot = nullptr;
    return;
  }
  auto it = pendingById_.find(id);
  if (it != pendingById_.end() && it->second == entry) pendingById_.erase(it);
}

void ObjectStoreManager::BeginPendingBlock(InstanceId first, InstanceId last, size_t count) {
  // An array slot per id of the block is worth it only while the block is
  // not much wider than the objects it holds.
  constexpr size_t kSlotsPerObject = 4;
  constexpr size_t kFreeSlots = 4096;
  PlatformMutexLock lock(pendingLock_);
  // Entries of the earlier block that still wait keep their index.
  for (size_t i = 0; i < pendingBlock_.size(); ++i)
    if (PendingObjectEntry* entry = pendingBlock_[i]) pendingById_[entry->instanceId] = entry;
  // Both ends count: 1001 to 1021 needs 20 / 2 + 1 = 11 slots. For 1000 objects the array is used
  // up to 4 * 1000 + 4096 = 8096 slots; a wider block goes to the hash map.
  const size_t slots = static_cast<size_t>((static_cast<int64_t>(last) - first) / 2) + 1;
  if (last < first || slots > kSlotsPerObject * count + kFreeSlots) {
    // A first id of 0 with a last id of -1 is an empty range, which marks that there is no block.
    pendingBlockFirst_ = 0;
    pendingBlockLast_ = -1;
    pendingBlock_.clear();
    pendingBlock_.shrink_to_fit();
    // Makes room for the whole batch at once, so the map is not rebuilt several times while
    // entries are added.
    pendingById_.resize(pendingById_.size() + count);
    return;
  }
  pendingBlockFirst_ = first;
  pendingBlockLast_ = last;
  pendingBlock_.assign(slots, nullptr);
}

void ObjectStoreManager::ClearPendingIndexLocked() {
  // Drops the entries but keeps the buckets, so the next batch can fill the map without growing it
  // from the start.
  pendingById_.clear_no_resize();
  pendingBlockFirst_ = 0;
  pendingBlockLast_ = -1;
  pendingBlock_.clear();
}

void ObjectStoreManager::ReservePending(size_t count) {
  PlatformMutexLock lock(pendingLock_);
  pendingById_.resize(pendingById_.size() + count);
}

// Links and indexes the entry before its object is read. A reference back to the same id during
// that read then finds an unfinished entry instead of starting the read again. Null means that a
// nested load already took the id or that the pool gave no memory.
PendingObjectEntry* ObjectStoreManager::AddPendingEntry(InstanceId id, bool skipNested) {
  PlatformMutexLock lock(pendingLock_);
  if (skipNested && !nestedLoadIds_.empty() && nestedLoadIds_.count(id) != 0) return nullptr;
  void* memory = pendingPool_.AllocateElement();
  if (memory == nullptr) return nullptr;
  auto* entry = new (memory) PendingObjectEntry();
  entry->instanceId = id;
  entry->previous = pendingHead_.previous;
  entry->next = &pendingHead_;
  pendingHead_.previous->next = entry;
  pendingHead_.previous = entry;
  ++pendingCount_;
  IndexPendingLocked(id, entry);
  return entry;
}

// Called without pendingLock_. An entry without an object gets group -1 and is left out of the
// group counts, but it still counts as pending until it is integrated.
void ObjectStoreManager::FinishPendingEntry(PendingObjectEntry* entry, ObjectBase* object,
                                            const FieldLayoutNode* layout, bool converted) {
  const int32_t classId = object != nullptr ? object->GetClassId() : 0;
  const int group = object != nullptr ? LoadedObjectQueue::GroupOf(classId) : -1;
  // The entry is linked already; its fields are published by `finished`.
  entry->object = object;
  entry->storedLayout = layout;
  entry->classId = classId;
  entry->group = static_cast<int8_t>(group);
  entry->converted = converted ? 1 : 0;
  if (group >= 0) pendingGroupCounts_[group].fetch_add(1, std::memory_order_relaxed);
  // The release order makes the fields written above visible to a thread that sees the flag
  // through an acquiring read, so it has to stay the last write to the entry.
  entry->finished.store(1, std::memory_order_release);
}

// The caller holds pendingLock_ and must copy what it needs from the entry first: the entry's
// memory is back in the pool when this returns.
void ObjectStoreManager::UnlinkPendingEntry(PendingObjectEntry* entry) {
  if (entry->group >= 0) pendingGroupCounts_[entry->group].fetch_sub(1, std::memory_order_relaxed);
  entry->previous->next = entry->next;
  entry->next->previous = entry->previous;
  --pendingCount_;
  UnindexPendingLocked(entry->instanceId, entry);
  // The entry was built by placement new in pool memory, so its destructor has to be called by
  // hand before the memory is returned.
  entry->~PendingObjectEntry();
  pendingPool_.Free(entry);
}

ObjectBase* ObjectStoreManager::ReadIntoPendingEntry(int32_t fileIndex, int32_t localId, InstanceId id,
                                                     bool fromFile, bool skipNested) {
  PendingObjectEntry* entry = AddPendingEntry(id, skipNested);
  if (entry == nullptr) return nullptr;
  ObjectBase* object = nullptr;
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  const bool read = ReadStoredObject(fileIndex, localId, id, true, fromFile, object, layout, converted);
  if (read && object != nullptr) {
    object->AfterLoadOnLoaderThread();
  } else {
    // A failed read still finishes its entry, only empty. Left unfinished, it would make
    // IntegratePendingWithBudget report an error and stop at it on each call.
    object = nullptr;
    layout = nullptr;
    converted = false;
  }
  FinishPendingEntry(entry, object, layout, converted);
  return object;
}

// The object returned may be neither registered nor awake yet; integration does both later. Null
// can also mean that the id is being read right now, further up the call chain.
ObjectBase* ObjectStoreManager::LoadObjectOrPending(InstanceId id) {
  if (id <= 0) return nullptr;
  PlatformMutexLock lock(managerLock_);
  {
    PlatformMutexLock pendingLock(pendingLock_);
    if (const PendingObjectEntry* entry = FindPendingLocked(id)) {
      // An entry this thread is still reading (a reference cycle met during
      // the read) is not read a second time.
      if (!entry->IsFinished()) return nullptr;
      // A finished entry without an object falls through, so a read that failed is tried again.
      if (entry->object != nullptr) return entry->object;
    }
  }
  int32_t fileIndex = -1;
  int32_t localId = 0;
  if (!remap_->Find(id, fileIndex, localId) || fileIndex == -1) return nullptr;
  if (GetFile(fileIndex) == nullptr) return nullptr;
  {
    PlatformMutexLock pendingLock(pendingLock_);
    // Marks the id so that a batch which reaches it later skips it instead of adding a second
    // entry. The marks are cleared when the batch ends.
    nestedLoadIds_.insert(id);
  }
  // The last argument must be false: the id was just put into nestedLoadIds_, and with skipping on
  // AddPendingEntry would refuse it.
  return ReadIntoPendingEntry(fileIndex, localId, id, !remap_->IsInBlock(id), false);
}

// Passes the existing object into the read, where LoadObject passes null. It then wakes with the
// on-demand mode, without the RepairLoadedObjects step that LoadObject makes.
bool ObjectStoreManager::RereadObject(ObjectBase* object) {
  if (object == nullptr) return false;
  PlatformMutexLock lock(managerLock_);
  int32_t fileIndex = -1;
  int32_t localId = 0;
  const InstanceId id = object->GetInstanceId();
  if (!remap_->Find(id, fileIndex, localId) || fileIndex == -1) {
    ReportStoreError(FormatString("Object %d cannot be read again: no stored file holds it", id));
    return false;
  }
  if (GetFile(fileIndex) == nullptr) {
    ReportStoreError(FormatString("Object %d cannot be read again: its file '%s' cannot be opened", id,
                                  GetFilePath(fileIndex).CStr()));
    return false;
  }
  const FieldLayoutNode* layout = nullptr;
  bool converted = false;
  if (!ReadStoredObject(fileIndex, localId, id, false, true, object, layout, converted)) return false;
  object->AfterLoad(kAfterLoadReadOnDemand);
  return true;
}

// Unwanted ids become 0 instead of being removed, so in LoadFileObjects outIds[i] keeps matching
// localIds[i].
void ObjectStoreManager::DropIdsNotToLoad(InstanceId* ids, size_t count) {
  {
    PlatformMutexLock lock(pendingLock_);
    for (size_t i = 0; i < count; ++i)
      if (ids[i] != 0 && FindPendingLocked(ids[i]) != nullptr) ids[i] = 0;
  }
  ZeroLiveInstanceIds(ids, count);
}

void ObjectStoreManager::ClearNestedLoadIds() {
  PlatformMutexLock lock(pendingLock_);
  nestedLoadIds_.clear();
}

void ObjectStoreManager::LoadObjectList(const InstanceId* ids, size_t count, LoadProgress* progress) {
  if (count == 0 || ids == nullptr) return;
  PlatformMutexLock lock(managerLock_);
  // A copy, because DropIdsNotToLoad writes zeros into the array and the caller's ids are const.
  std::vector<InstanceId> toLoad(ids, ids + count);
  DropIdsNotToLoad(toLoad.data(), toLoad.size());
  ReservePending(toLoad.size());
  BatchReadScope batch(*this);
  for (InstanceId id : toLoad) {
    int32_t fileIndex = -1;
    int32_t localId = 0;
    if (id != 0 && remap_->Find(id, fileIndex, localId) && fileIndex != -1 && GetFile(fileIndex) != nullptr) {
      ReadIntoPendingEntry(fileIndex, localId, id, true, true);
    }
    // Steps for skipped ids as well; otherwise the progress would stop short of its total.
    if (progress != nullptr) progress->Step();
  }
  ClearNestedLoadIds();
}

// Reads objects of one file into the pending list and returns 0, or 1 if nothing could be started.
// An object that fails to read does not change the result. A negative count means all loadable
// objects, and `contiguous` gives the batch an id block of its own.
int32_t ObjectStoreManager::LoadFileObjects(const LabeledString& path, const int32_t* localIds, InstanceId* outIds,
                                            int32_t count, bool contiguous, LoadProgress* progress) {
  PlatformMutexLock lock(managerLock_);
  const int32_t index = GetFileIndex(path, true);
  ObjectStoreFile* file = GetFile(index);
  if (file == nullptr) return 1;
  std::vector<int32_t> collected;
  std::vector<InstanceId> ownIds;
  if (count < 0) {
    file->CollectLoadableIds(collected);
    localIds = collected.data();
    count = static_cast<int32_t>(collected.size());
    // The caller could not know this number beforehand, so the total grows here, before the first
    // step.
    if (progress != nullptr) progress->total += static_cast<float>(count);
    outIds = nullptr;
  }
  if (count > 0 && localIds == nullptr) return 1;
  if (outIds == nullptr) {
    ownIds.resize(static_cast<size_t>(count));
    outIds = ownIds.data();
  }
  if (contiguous) {
    // The highest local id, not the number of objects, sets the width of the block, since an id is
    // the block's first id plus twice the local id. Local ids 1, 4 and 10 need a span of 20.
    int32_t highest = 0;
    for (int32_t i = 0; i < count; ++i) highest = std::max(highest, localIds[i]);
    if (!remap_->BeginBlock(index, highest)) {
      ReportStoreError(FormatString("The object-store file '%s' is not loaded: its local id %d is too large for the "
                                    "instance ids left",
                                    path.CStr(), highest));
      return 1;
    }
    // Ids are settled for the whole batch before the first read. This has to come before the next
    // call, which zeroes those of objects that are live or pending.
    for (int32_t i = 0; i < count; ++i) outIds[i] = remap_->GetOrAssign(index, localIds[i]);
    // Objects that kept an id from before the batch may be live or pending
    // already: they are not read a second time.
    DropIdsNotToLoad(outIds, static_cast<size_t>(count));
    BeginPendingBlock(remap_->BlockFirst(), remap_->BlockLast(), static_cast<size_t>(count));
    finishedBlocks_.push_back(FinishedBlock{remap_->BlockFirst(), remap_->BlockLast(), index});
  } else {
    for (int32_t i = 0; i < count; ++i) outIds[i] = remap_->GetOrAssign(index, localIds[i]);
    DropIdsNotToLoad(outIds, static_cast<size_t>(count));
  }
  if (!contiguous) ReservePending(static_cast<size_t>(count));
  // Pushed once for the whole batch; ReadStoredObject sees it on top and does not push it again
  // for each object.
  fileStack_.push_back(index);
  // While this scope lives, LoadObject takes its batch route and adds objects to the pending list
  // instead of waking them in the middle of the batch.
  BatchReadScope batch(*this);
  for (int32_t i = 0; i < count; ++i) {
    const InstanceId id = outIds[i];
    if (id != 0) {
      ObjectBase* object = ReadIntoPendingEntry(index, localIds[i], id, !contiguous, true);
      // An entity of a scene file that already had its id when the batch
      // began was named by an object read before it (a manager of the
      // global-managers file, such as the peer manager with its asset map,
      // or an object of another file), not by the scene: a prefab stored
      // among the scene's objects. It is read with the batch (one stored
      // object, one id) but must never become a live scene entity.
      if (object != nullptr && contiguous && !remap_->IsInBlock(id) &&
          IsClassDerivedFrom(object->GetClassId(), kEntityClassId))
        object->SetPrefab(true);
    }
    if (progress != nullptr) progress->Step();
  }
  fileStack_.pop_back();
  if (fileStack_.empty()) fileStack_.shrink_to_fit();
  ClearNestedLoadIds();
  if (contiguous) remap_->EndBlock();
  return 0;
}

LabeledString ObjectStoreManager::DescribeObjectFile(InstanceId id, int32_t* localIdOut) {
  if (localIdOut != nullptr) *localIdOut = 0;
  if (id <= 0) return LabeledString();
  PlatformMutexLock lock(managerLock_);
  int32_t fileIndex = -1;
  int32_t localId = 0;
  if (remap_->Find(id, fileIndex, localId) && fileIndex != -1 && localIdOut != nullptr) *localIdOut = localId;
  if (!remap_->Find(id, fileIndex, localId) || fileIndex == -1) {
    // A batch's ids stand for its file's local ids (first + 2 x local id,
    // as IdOfFileObjectLocked hands them out), so a reference to an object
    // the file never held still says which local id was looked for.
    for (const FinishedBlock& block : finishedBlocks_) {
      if (id < block.first || id > block.last) continue;
      fileIndex = block.fileIndex;
      // For a block that starts at 1001, id 1009 has offset 8 and so local id 4. Id 1010 has the
      // odd offset 9, which no local id produces: the file is still named, but the local id stays
      // 0.
      const int64_t offset = static_cast<int64_t>(id) - block.first;
      if (localIdOut != nullptr) *localIdOut = offset % 2 == 0 ? static_cast<int32_t>(offset / 2) : 0;
    }
  }
  return fileIndex >= 0 ? GetFilePath(fileIndex) : LabeledString();
}

// Tells whether a load could succeed without making the object, though it may open the file to
// find out. A class that is unknown or abstract gives false, since no object of it can be created.
bool ObjectStoreManager::CanLoadObject(InstanceId id) {
  PlatformMutexLock lock(managerLock_);
  {
    PlatformMutexLock pendingLock(pendingLock_);
    if (FindPendingLocked(id) != nullptr || nestedLoadIds_.count(id) != 0) return true;
  }
  int32_t fileIndex = -1;
  int32_t localId = 0;
  if (!remap_->Find(id, fileIndex, localId) || fileIndex == -1) return false;
  const ObjectStoreFile* file = GetFile(fileIndex);
  if (file == nullptr || !file->HasObject(localId)) return false;
  const ClassInfo* info = FindClassInfo(file->GetClassId(localId));
  return info != nullptr && info->isAbstract == 0;
}

bool ObjectStoreManager::IsObjectAvailable(InstanceId id) {
  if (id == 0) return false;
  PlatformMutexLock lock(managerLock_);
  if (FindObjectByIdLocked(id) != nullptr) return true;
  return CanLoadObject(id);
}

void ObjectStoreManager::ForgetObject(InstanceId id, bool markDestroyed) {
  ObjectBase* object = FindObjectByIdLocked(id);
  // A live object that is not persistent keeps its mapping. If no object is live, the id is
  // forgotten all the same.
  if (object != nullptr && !object->IsPersistent()) return;
  PlatformMutexLock lock(managerLock_);
  // remap_ is null once the destructor has reset it, and objects destroyed after that can still
  // get here.
  if (markDestroyed && remap_ != nullptr) {
    int32_t fileIndex = -1;
    int32_t localId = 0;
    if (remap_->Find(id, fileIndex, localId) && fileIndex >= 0 && static_cast<size_t>(fileIndex) < files_.size()) {
      // Only a file that is open gets the mark; none is opened for it.
      if (ObjectStoreFile* file = files_[static_cast<size_t>(fileIndex)].file.get()) file->MarkObjectDestroyed(localId);
    }
  }
  if (remap_ != nullptr) remap_->Erase(id);
  if (object != nullptr) object->SetPersistent(false);
}

// ---------------------------------------------------------------------------
// Pending objects

void ObjectStoreManager::WaitForPendingIntegration() {
  // Called by the loader, and returns only when the list is empty, so another thread has to
  // integrate the entries meanwhile. The lock is released during each sleep, because that thread
  // needs it to take them.
  pendingLock_.Lock();
  loaderWaiting_.store(true, std::memory_order_release);
  while (pendingCount_ != 0) {
    pendingLock_.Unlock();
    SleepSeconds(kPendingWaitSleepSeconds);
    pendingLock_.Lock();
  }
  loaderWaiting_.store(false, std::memory_order_release);
  pendingLock_.Unlock();
}

bool ObjectStoreManager::HasPendingObjects() {
  PlatformMutexLock lock(pendingLock_);
  return pendingCount_ != 0;
}

bool ObjectStoreManager::IsLoaderWaiting() { return loaderWaiting_.load(std::memory_order_acquire); }

size_t ObjectStoreManager::GetPendingCount() {
  PlatformMutexLock lock(pendingLock_);
  return pendingCount_;
}

size_t ObjectStoreManager::GetOpenFileCount() {
  PlatformMutexLock lock(managerLock_);
  size_t count = 0;
  for (const FileSlot& slot : files_)
    if (slot.file != nullptr) ++count;
  return count;
}

// Integrates waiting entries in list order until the time is used up. TryLock is used so that the
// calling thread never blocks on the loader; if the lock is busy, the work is left for a later
// call.
void ObjectStoreManager::IntegratePendingWithBudget(float seconds) {
  if (!loaderWaiting_.load(std::memory_order_acquire) || !pendingLock_.TryLock()) return;
  const double start = ReadRealtimeSeconds();
  while (true) {
    // Checked again under the lock: only while the loader waits (and so
    // reads nothing) are its entries taken.
    if (!loaderWaiting_.load(std::memory_order_acquire)) {
      pendingLock_.Unlock();
      return;
    }
    PendingObjectEntry* entry = pendingHead_.next;
    if (entry == &pendingHead_) {
      pendingLock_.Unlock();
      return;
    }
    if (!entry->IsFinished()) {
      pendingLock_.Unlock();
      ReportStoreError(FormatString("Object %d waits for integration before the loader has finished reading it",
                                    entry->instanceId));
      return;
    }
    ObjectBase* object = entry->object;
    UnlinkPendingEntry(entry);
    // As in TakePendingObject, registration happens under the lock and waking after it is
    // released, so AfterLoad can load more objects.
    if (object != nullptr) RegisterObjectWithId(object);
    pendingLock_.Unlock();
    if (object != nullptr) {
      RepairLoadedObjects(&object, 1);
      object->AfterLoad(kAfterLoadIntegrated);
    }
    if (!loaderWaiting_.load(std::memory_order_acquire) || !pendingLock_.TryLock()) return;
    // The time is checked only after an object is done, so a call can overrun its budget by one
    // object. With a budget of 2 ms and objects of 1.5 ms each, it stops after the second, at 3
    // ms.
    if (pendingCount_ == 0 || ReadRealtimeSeconds() - start > static_cast<double>(seconds)) {
      pendingLock_.Unlock();
      return;
    }
  }
}

// Empties the list completely: entries without an object are dropped and unfinished ones are freed
// too, so no read into the list may be running when this is called.
void ObjectStoreManager::MovePendingToQueue(LoadedObjectQueue& queue) {
  PlatformMutexLock lock(pendingLock_);
  // Room for exactly what each group receives.
  for (int group = 0; group < LoadedObjectQueue::kGroupCount; ++group) {
    auto& entries = queue.MutableGroup(group);
    // Reads and resets the count in one step. The entries below are freed without
    // UnlinkPendingEntry, which would otherwise have lowered it.
    const uint32_t count = pendingGroupCounts_[group].exchange(0, std::memory_order_relaxed);
    if (count != 0) entries.Reserve(entries.Size() + count);
  }
  for (PendingObjectEntry* entry = pendingHead_.next; entry != &pendingHead_;) {
    PendingObjectEntry* next = entry->next;
    if (entry->IsFinished() && entry->object != nullptr && entry->group >= 0) {
      queue.MutableGroup(entry->group).PushBack(LoadedObjectEntry{entry->object, entry->instanceId, entry->classId});
    }
    entry->~PendingObjectEntry();
    pendingPool_.Free(entry);
    entry = next;
  }
  // The nodes were freed without being unlinked one by one, so the ring, the count and the index
  // are all reset here, still under the lock.
  pendingHead_.next = pendingHead_.previous = &pendingHead_;
  pendingCount_ = 0;
  ClearPendingIndexLocked();
}

// The whole batch is registered before any object is repaired or woken, so an AfterLoad can
// resolve any other object of the batch by its id. pendingLock_ is free again by then, and objects
// loaded meanwhile do not join this local queue.
void ObjectStoreManager::IntegratePendingObjects() {
  LoadedObjectQueue queue;
  MovePendingToQueue(queue);
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();
}

}  // namespace orrery
