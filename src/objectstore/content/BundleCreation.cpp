/*
 * Turns a content archive into a BundleAsset, whether it is a file on disk, the payload of a
 * StreamedArchiveReader or bytes in memory. CreateBundleFromFile and CreateBundleFromArchive take
 * the same path: get the list of contained files, check the names under the manager's lock, open
 * each file, then look for a stored bundle in the main file. That lookup asks the object store
 * about the main file, so it has to come after the opening. A stored bundle must pass the
 * compatibility checks or is unloaded again; without one, an empty bundle is made.
 * BundleFromMemoryRequest spreads the work out: Create fills a reader, Run waits for it and
 * Integrate hands it to CreateBundleFromArchive.
 */
#include "objectstore/content/BundleCreation.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "core/archive/ArchivePathHook.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/threads/MemoryFence.h"
#include "objectstore/ObjectStoreManager.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/BundleServices.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {

namespace {

// The file and line passed on are those of this helper, the same for every caller, so the text
// itself has to say which bundle and which step failed.
void ReportBundleError(const LabeledString& text) { ReportErrorString(text, 0, __FILE__, __LINE__, kReportError); }

// A bundle file, read by position; closed by its destructor on every path.
class BundleFileInput {
 public:
  explicit BundleFileInput(const LabeledString& path) {
    const LabeledString absolute = ResolveArchivePath(path);
    file_ = std::fopen(absolute.CStr(), "rb");
    if (file_ == nullptr) return;
    if (std::fseek(file_, 0, SEEK_END) == 0) {
      const long end = std::ftell(file_);
      if (end >= 0) length_ = static_cast<uint64_t>(end);
    }
  }
  ~BundleFileInput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would hold the same FILE pointer, and the two destructors would close it twice.
  BundleFileInput(const BundleFileInput&) = delete;
  BundleFileInput& operator=(const BundleFileInput&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Length() const { return length_; }
  // Exactly `count` bytes at `offset`, or false.
  bool ReadAt(uint64_t offset, void* buffer, size_t count) {
    // The offset is tested first so that length_ - offset cannot wrap, and the subtraction avoids
    // an offset + count that could overflow. With a length of 100, 20 bytes at offset 90 are
    // refused because 20 > 10.
    if (file_ == nullptr || offset > length_ || count > length_ - offset) return false;
    if (count == 0) return true;
    // The cast loses nothing: offset is at most length_, which itself came from the long that
    // ftell returned.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, count, file_) == count;
  }

 private:
  std::FILE* file_ = nullptr;
  // Stays 0 when seeking or telling fails, and ReadAt then refuses every read of one byte or more.
  uint64_t length_ = 0;
};

// The names of a table, checked to be apart and not open yet; false (one
// error naming the bundle) otherwise. Manager lock held.
template <class Entries, class NameOf>
bool CheckNamesFree(ObjectStoreManager& store, const Entries& entries, NameOf nameOf, const LabeledString& source) {
  // The views point into the names of the entries and outlive each loop step, so nameOf must
  // return a reference to the stored name. A name returned by value would die with its step and
  // leave a dangling view in the set; this is why the callers' lambdas spell out their return
  // type.
  std::set<std::string_view> seen;
  for (const auto& entry : entries) {
    const LabeledString& name = nameOf(entry);
    // A name that occurs twice in one table gets the same message as one that the store already
    // has open.
    if (!seen.insert(name.View()).second || store.IsFileOpen(name)) {
      ReportBundleError(FormatString(kBundleAlreadyOpenText, source.CStr(), name.CStr()));
      return false;
    }
  }
  return true;
}

// A new, empty bundle made at run time for a main file that stores none.
BundleAsset* MakeEmptyBundle(const LabeledString& mainFileName) {
  // Null when no object can be produced. AfterLoad is left to the caller, which first has to
  // attach the file list or the reader.
  auto* bundle = static_cast<BundleAsset*>(ProduceObject(ProduceObjectRequest{BundleAsset::kClassId}));
  if (bundle == nullptr) return nullptr;
  bundle->Reset();
  bundle->SetName(mainFileName.View());
  return bundle;
}

// The two compatibility checks, reported in order; true when both pass.
bool CheckCompatibility(BundleAsset* bundle, const LabeledString& source) {
  // Both checks run before either result is looked at, so a bundle that fails both gets all its
  // warnings and both errors. Joining the calls with && would hide the second set.
  const bool classesOk = CheckBundleClassVersions(bundle);
  const bool scriptsOk = CheckBundleScriptClasses(bundle);
  if (!classesOk) ReportBundleError(FormatString(kBundleClassVersionsText, source.CStr()));
  if (!scriptsOk) ReportBundleError(FormatString(kBundleScriptClassesText, source.CStr()));
  return classesOk && scriptsOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups and checks

BundleAsset* ResolveBundleAsset(InstanceId id) { return ObjectCast<BundleAsset>(ResolveHandle(id)); }

BundleAsset* FindStoredBundleAsset(const LabeledString& mainFileName) {
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return nullptr;
  // The first id whose class derives from BundleAsset settles the answer: if id 1 matches but
  // resolving it gives null, null is returned and id 2 is not tried. A negative class id is passed
  // over before the class test.
  for (int32_t localId : {1, 2}) {
    const int32_t classId = store->GetStoredClassId(mainFileName, localId);
    if (classId < 0 || !IsClassDerivedFrom(classId, BundleAsset::kClassId)) continue;
    return ResolveBundleAsset(store->InstanceIdForFileObject(mainFileName, localId));
  }
  return nullptr;
}

bool CheckBundleClassVersions(BundleAsset* bundle) {
  if (bundle == nullptr) return true;
  const BundleServices& services = GetBundleServices();
  bool allSame = true;
  for (const BundleClassVersion& pair : bundle->GetClassVersions()) {
    // A value of 0 stands for no value to compare with, either because the service is not set or
    // because it answered 0, and such a class is skipped. If the player has 5 and the bundle 4, a
    // warning is given and the loop goes on, so that each differing class is named.
    const uint32_t playerValue = services.playerClassValue != nullptr ? services.playerClassValue(pair.classId) : 0;
    if (playerValue == 0 || playerValue == pair.value) continue;
    const ClassInfo* info = FindClassInfo(pair.classId);
    // A class without a ClassInfo is named by its number, so the warning can still be traced.
    const LabeledString className = info != nullptr ? LabeledString(info->name) : FormatString("%d", pair.classId);
    ReportErrorString(FormatString(kBundleClassVersionWarning, className.CStr(), playerValue, pair.value), 0, __FILE__,
                      __LINE__, kReportWarning);
    allSame = false;
  }
  return allSame;
}

bool CheckBundleScriptClasses(BundleAsset* bundle) {
  if (bundle == nullptr) return true;
  const BundleServices& services = GetBundleServices();
  // Without the service there is nothing to compare with, and the bundle passes.
  if (services.scriptCheckValue == nullptr) return true;
  bool allSame = true;
  for (const ScriptClassRecord& record : bundle->GetScriptClasses()) {
    uint32_t playerValue = 0;
    // A false return means there is no player value for this script class. The record is skipped
    // and does not count as a mismatch.
    if (!services.scriptCheckValue(record.className, record.namespaceName, record.assemblyName, playerValue)) continue;
    if (playerValue == record.checkValue) continue;
    // The separator is added only when there is a namespace: "Ui" and "Panel" give "Ui.Panel",
    // while an empty namespace gives plain "Panel".
    const LabeledString fullName = record.namespaceName.Empty()
                                       ? record.className
                                       : record.namespaceName + kBundleScriptClassSeparator + record.className.View();
    ReportErrorString(FormatString(kBundleScriptClassWarning, fullName.CStr(), playerValue, record.checkValue), 0,
                      __FILE__, __LINE__, kReportWarning);
    allSame = false;
  }
  return allSame;
}

// ---------------------------------------------------------------------------
// Bundle files

bool ParseBundleFileTable(std::vector<BundleFileEntry>& list, const uint8_t* block, const uint8_t* blockEnd,
                          uint32_t base, uint64_t fileLength, LabeledString& error) {
  // Cleared before any check, so a failed call leaves the list empty and not filled from an
  // earlier use.
  list.clear();
  // The tests on base also protect the two subtractions below, which would wrap if base were
  // larger than fileLength or INT32_MAX.
  if (block == nullptr || blockEnd < block || fileLength < base || base > static_cast<uint32_t>(INT32_MAX)) {
    error = "it has no file table";
    return false;
  }
  // Every file must end inside the bundle file, and its absolute offset
  // must fit the signed 32-bit entry.
  const uint64_t payload = std::min<uint64_t>(fileLength - base, static_cast<uint64_t>(INT32_MAX) - base);
  std::vector<ArchiveFileTableEntry> table;
  // The limit passed on is relative to base. With a file of 1000 bytes and a base of 100 it is
  // 900, so an entry at 850 may hold 50 bytes and becomes absolute offset 950. The limit never
  // exceeds INT32_MAX, so narrowing it to 32 bits keeps its value.
  if (!ParseArchiveFileTable(block, static_cast<size_t>(blockEnd - block), static_cast<uint32_t>(payload), table,
                             error))
    return false;
  list.reserve(table.size());
  for (ArchiveFileTableEntry& entry : table) {
    list.push_back(BundleFileEntry{std::move(entry.name), static_cast<int32_t>(entry.offset + base),
                                   static_cast<int32_t>(entry.size)});
  }
  return true;
}

// Reads the file in three growing steps: the fixed prefix, the whole header, then the file table.
// Each step's size comes from the one before and is bounded before a buffer is made from it. The
// contained files are opened in the store only after all three are accepted, so the refusals up to
// that point have nothing to undo.
BundleAsset* CreateBundleFromFile(const LabeledString& path) {
  std::vector<BundleFileEntry> entries;
  uint32_t headerSize = 0;
  {
    BundleFileInput input(path);
    if (!input.IsOpen()) {
      ReportBundleError(FormatString(kBundleOpenFailedText, path.CStr(), path.CStr()));
      return nullptr;
    }
    // The 43 bytes are the signature with its NUL (9), the version (4), two texts of 12 characters
    // together with their NULs (14) and four 32-bit words (16). Longer texts push the last word
    // past prefixEnd, and the chain of reads below then fails.
    uint8_t prefix[kBundleFilePrefixSize];
    if (!input.ReadAt(0, prefix, sizeof(prefix))) {
      ReportBundleError(FormatString(kBundleShortFileText, path.CStr()));
      return nullptr;
    }
    const uint8_t* cursor = prefix;
    const uint8_t* prefixEnd = prefix + sizeof(prefix);
    LabeledString signature;
    LabeledString textA;
    LabeledString textB;
    uint32_t version = 0;
    uint32_t reserved = 0;
    uint32_t requiredLevels = 0;
    uint32_t levelCount = 0;
    if (!ReadNulTerminatedText(prefixEnd, signature, cursor)) {
      // No NUL was found within the prefix, so signature cannot be relied on. The message shows
      // the first 8 raw bytes instead, bounded by the view's length.
      ReportBundleError(FormatString(kBundleWrongSignatureText, path.CStr(),
                                     PrintableContainedFileName(std::string_view(
                                                                    reinterpret_cast<const char*>(prefix), 8))
                                         .CStr()));
      return nullptr;
    }
    if (signature != kPlainArchiveSignature) {
      ReportBundleError(FormatString(kBundleWrongSignatureText, path.CStr(),
                                     PrintableContainedFileName(signature.View()).CStr()));
      return nullptr;
    }
    // The reads share one cursor and must follow the order of the fields in the file. The reserved
    // word is read only to step over it. The two helpers take their arguments in different orders:
    // the text reader has the end first and the cursor last.
    if (!ReadBigEndianU32(cursor, prefixEnd, version) || !ReadNulTerminatedText(prefixEnd, textA, cursor) ||
        !ReadNulTerminatedText(prefixEnd, textB, cursor) || !ReadBigEndianU32(cursor, prefixEnd, reserved) ||
        !ReadBigEndianU32(cursor, prefixEnd, headerSize) || !ReadBigEndianU32(cursor, prefixEnd, requiredLevels) ||
        !ReadBigEndianU32(cursor, prefixEnd, levelCount)) {
      ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(), "its first 43 bytes are not a bundle header"));
      return nullptr;
    }
    if (version < kArchiveVersionFileTableSize) {
      ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(),
                                     FormatString("its format version %u has no file-table size", version).CStr()));
      return nullptr;
    }
    // Every size is checked against the file before it sizes anything.
    if (headerSize < kBundleFilePrefixSize || headerSize > input.Length()) {
      ReportBundleError(FormatString(
          kBundleBadHeaderText, path.CStr(),
          FormatString("its header size %u does not fit its %llu bytes", headerSize,
                       static_cast<unsigned long long>(input.Length()))
              .CStr()));
      return nullptr;
    }
    // Dividing the room left by 8 avoids a levelCount * 8 that could overflow 32 bits. A header of
    // 67 bytes leaves 24 after the prefix, so at most 3 levels pass here. With 3 there is no room
    // for the two sizes, which the reads below catch; with 2 they end exactly at byte 67.
    if (requiredLevels > levelCount || levelCount > (headerSize - kBundleFilePrefixSize) / 8) {
      ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(),
                                     FormatString("its %u levels (%u required) do not fit its %u-byte header",
                                                  levelCount, requiredLevels, headerSize)
                                         .CStr()));
      return nullptr;
    }
    // Read again from byte 0, since ParseContentArchiveHeader below needs the header from its
    // start.
    std::vector<uint8_t> header(headerSize);
    if (!input.ReadAt(0, header.data(), header.size())) {
      ReportBundleError(FormatString(kBundleShortFileText, path.CStr()));
      return nullptr;
    }
    const uint8_t* at = header.data() + kBundleFilePrefixSize;
    const uint8_t* headerEnd = header.data() + header.size();
    // Steps over the level records, 8 bytes each; the bound on levelCount keeps the pointer from
    // passing headerEnd.
    at += static_cast<size_t>(levelCount) * 8;
    uint32_t totalSize = 0;
    uint32_t fileTableSize = 0;
    if (!ReadBigEndianU32(at, headerEnd, totalSize) || !ReadBigEndianU32(at, headerEnd, fileTableSize)) {
      ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(), "its header ends before its sizes"));
      return nullptr;
    }
    // The same header checks as every other entry: the total size is the
    // file's, and the levels and table size agree with the payload.
    if (totalSize != input.Length()) {
      ReportBundleError(FormatString(
          kBundleBadHeaderText, path.CStr(),
          FormatString("its total size %u differs from its %llu bytes", totalSize,
                       static_cast<unsigned long long>(input.Length()))
              .CStr()));
      return nullptr;
    }
    {
      ContentArchiveHeader parsed;
      const uint8_t* headerCursor = header.data();
      LabeledString disagreement;
      if (ParseContentArchiveHeader(parsed, headerCursor, header.data() + header.size()) != kArchiveHeaderComplete) {
        ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(), "its header cannot be read"));
        return nullptr;
      }
      // The difference is the payload size. It cannot wrap, because totalSize equals the file
      // length by now and headerSize was found to be no larger than that.
      if (!CheckArchiveDeclaredSizes(parsed, totalSize - headerSize, disagreement)) {
        ReportBundleError(FormatString(kBundleBadHeaderText, path.CStr(),
                                       FormatString(kArchiveSizesDisagreeText, disagreement.CStr()).CStr()));
        return nullptr;
      }
    }
    if (fileTableSize > input.Length() - headerSize) {
      ReportBundleError(FormatString(kBundleBadFileTableText, path.CStr(),
                                     FormatString("its %u bytes reach past the end of the file", fileTableSize).CStr()));
      return nullptr;
    }
    std::vector<uint8_t> table(fileTableSize);
    // The file table directly follows the header. A table size of 0 passes here, as ReadAt accepts
    // a read of no bytes, and is left to the parser as an empty range.
    if (!input.ReadAt(headerSize, table.data(), table.size())) {
      ReportBundleError(FormatString(kBundleShortFileText, path.CStr()));
      return nullptr;
    }
    LabeledString error;
    // The header size is the base, because the table counts its offsets from the end of the header
    // while the store needs them from the start of the file.
    if (!ParseBundleFileTable(entries, table.data(), table.data() + table.size(), headerSize, input.Length(), error)) {
      ReportBundleError(FormatString(kBundleBadFileTableText, path.CStr(), error.CStr()));
      return nullptr;
    }
  }  // the file is closed here
  if (entries.empty() || !HasBundleMainFilePrefix(entries.front().name.View())) {
    ReportBundleError(FormatString(kBundleNoMainFileText, path.CStr(),
                                   entries.empty() ? "" : PrintableContainedFileName(entries.front().name.View()).CStr()));
    return nullptr;
  }

  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return nullptr;
  {
    // One lock spans the name check and the opening, so no other holder of the lock can open one
    // of these names in between. The lock is released by hand, so every return inside this block
    // needs its own Unlock.
    store->Lock();
    if (!CheckNamesFree(*store, entries, [](const BundleFileEntry& entry) -> const LabeledString& { return entry.name; },
                        path)) {
      store->Unlock();
      return nullptr;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (store->OpenFileAt(entries[i].name, path, 0x100, static_cast<uint32_t>(entries[i].absoluteOffset))) continue;
      // Nothing of a refused bundle stays open, so it can be tried again.
      for (size_t j = 0; j < i; ++j) store->CloseFile(entries[j].name);
      store->Unlock();
      ReportBundleError(FormatString(kBundleOpenFailedText, path.CStr(), entries[i].name.CStr()));
      return nullptr;
    }
    store->Unlock();
  }

  const LabeledString mainName = entries.front().name;
  if (BundleAsset* bundle = FindStoredBundleAsset(mainName)) {
    // Attached before the checks, so the bundle already carries its file list if UnloadBundleFiles
    // is called for it. The move empties entries, which must not be read afterwards.
    bundle->SetBundleFileList(new std::vector<BundleFileEntry>(std::move(entries)));
    if (CheckCompatibility(bundle, path)) return bundle;
    UnloadBundleFiles(bundle, true);
    return nullptr;
  }
  BundleAsset* bundle = MakeEmptyBundle(mainName);
  if (bundle == nullptr) {
    // The entries are still whole here because they are moved into the bundle only after this null
    // test.
    for (const BundleFileEntry& entry : entries) store->CloseFile(entry.name);
    return nullptr;
  }
  bundle->SetBundleFileList(new std::vector<BundleFileEntry>(std::move(entries)));
  // Called last, when the new bundle has its name and file list. The stored bundle above does not
  // get this call here.
  bundle->AfterLoad(kAfterLoadCreatedAtRuntime);
  return bundle;
}

// ---------------------------------------------------------------------------
// Streamed archives

BundleAsset* CreateBundleFromArchive(StreamedArchiveReader* reader, const LabeledString& sourceName) {
  if (reader == nullptr || reader->GetStage() == nullptr) {
    ReportBundleError(kBundleNoReaderText);
    return nullptr;
  }
  // A reader that failed (a damaged payload, a checksum that differs) gives
  // no bundle, and neither does one whose data is still arriving.
  if (reader->HasFailed()) {
    ReportBundleError(FormatString(kBundleBadFileTableText, sourceName.CStr(), reader->GetErrorText().CStr()));
    return nullptr;
  }
  if (!reader->HasWorkerEnded()) {
    ReportBundleError(FormatString(kBundleNotFinishedText, sourceName.CStr()));
    return nullptr;
  }
  std::vector<ArchiveFileEntry> entries = reader->CopyEntries();
  if (!entries.empty()) {
    // This has to come before the name check: the first call left the files open under these
    // names, and a second one would be refused as already open.
    if (BundleAsset* existing = ResolveBundleAsset(reader->GetBundleId())) return existing;
  }
  if (entries.empty() || !HasBundleMainFilePrefix(entries.front().name.View())) {
    ReportBundleError(FormatString(kBundleNoMainFileText, sourceName.CStr(),
                                   entries.empty() ? "" : PrintableContainedFileName(entries.front().name.View()).CStr()));
    return nullptr;
  }
  ObjectStoreManager* store = GetObjectStoreManager();
  if (store == nullptr) return nullptr;
  {
    store->Lock();
    if (!CheckNamesFree(*store, entries, [](const ArchiveFileEntry& entry) -> const LabeledString& { return entry.name; },
                        sourceName)) {
      store->Unlock();
      return nullptr;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      const ArchiveFileEntry& entry = entries[i];
      bool opened = false;
      // An entry without a block table, or with its start behind its end, stays unopened and takes
      // the same way out as a failed open.
      if (entry.blockTable != nullptr && entry.start <= entry.end) {
        // The memory file spans blocks [0, end) with its base at start.
        const size_t blockCount = std::min<size_t>(entry.blockTable->size(),
                                                   entry.end / kArchiveBlockSize + (entry.end % kArchiveBlockSize != 0));
        // The count is end divided by the block size, rounded up: with blocks of 102400 bytes, an
        // end of 250000 needs 3 and one of 204800 exactly 2. The minimum keeps the range inside
        // the block table. Only block pointers are gathered in this list, not the payload bytes.
        std::vector<const uint8_t*> blocks(entry.blockTable->begin(),
                                           entry.blockTable->begin() + static_cast<std::ptrdiff_t>(blockCount));
        opened = store->OpenFileFromMemory(entry.name, std::move(blocks), entry.start, entry.end);
      }
      if (opened) continue;
      // Closes entries 0 to i - 1, the ones that did open; entry i did not.
      for (size_t j = 0; j < i; ++j) store->CloseFile(entries[j].name);
      store->Unlock();
      ReportBundleError(FormatString(kBundleOpenFailedText, sourceName.CStr(), entry.name.CStr()));
      return nullptr;
    }
    store->Unlock();
  }

  const LabeledString mainName = entries.front().name;
  if (BundleAsset* bundle = FindStoredBundleAsset(mainName)) {
    bundle->SetArchiveReader(reader);
    // The link goes both ways: the bundle gets the reader, and the reader remembers the bundle's
    // id, which the lookup at the top of this function uses on a later call.
    reader->SetBundleId(bundle->GetInstanceId());
    if (CheckCompatibility(bundle, sourceName)) return bundle;
    UnloadBundleFiles(bundle, true);
    return nullptr;
  }
  BundleAsset* bundle = MakeEmptyBundle(mainName);
  if (bundle == nullptr) {
    for (const ArchiveFileEntry& entry : entries) store->CloseFile(entry.name);
    return nullptr;
  }
  bundle->SetArchiveReader(reader);
  reader->SetBundleId(bundle->GetInstanceId());
  bundle->AfterLoad(kAfterLoadCreatedAtRuntime);
  return bundle;
}

// ---------------------------------------------------------------------------
// BundleFromMemoryRequest

BundleFromMemoryRequest* BundleFromMemoryRequest::Create(const void* data, uint32_t length) {
  // Always returns a request. When the header is refused, reader_ stays null and the bundle id
  // stays 0, the request is marked done here and it is not queued.
  auto* request = new BundleFromMemoryRequest();
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint8_t* cursor = bytes;
  ContentArchiveHeader header;
  const int32_t result =
      bytes != nullptr ? ParseContentArchiveHeader(header, cursor, bytes + length) : kArchiveHeaderIncomplete;
  if (result != kArchiveHeaderComplete) {
    ReportBundleError(result == kArchiveHeaderIncomplete ? kBundleIncompleteHeaderText : kBundleNotAnArchiveText);
    request->SetProgress(1.0f);
    request->PublishDone();
    return request;
  }
  request->reader_ = StreamedArchiveReader::Construct(nullptr, 0, 0, GetBundleLoaderPriority());
  // This reference belongs to the request and is given back in its destructor.
  request->reader_->Retain();
  // Passes the bytes from their start, not from cursor: the parse above only tests the header, and
  // the reader needs it too.
  request->reader_->AppendData(bytes, length, true);
  // Queued last, because Run may start on the loader thread and reads reader_.
  QueueBundleOperation(request);
  return request;
}

BundleFromMemoryRequest::~BundleFromMemoryRequest() {
  if (reader_ != nullptr) reader_->Release();
}

void BundleFromMemoryRequest::Run() {
  if (reader_ == nullptr) return;
  reader_->WaitUntilConsumed();
}

void BundleFromMemoryRequest::Integrate() {
  BundleAsset* bundle = CreateBundleFromArchive(reader_, kBundleFromMemorySource);
  // The id is 0 when no bundle could be made. It is stored before PublishDone, so it is already in
  // place when the request is marked done, and the release store pairs with the acquire load in
  // GetBundleId.
  bundleId_.store(bundle != nullptr ? bundle->GetInstanceId() : 0, std::memory_order_release);
  SetProgress(1.0f);
  PublishDone();
}

float BundleFromMemoryRequest::GetProgress() const {
  // A finished request gives its stored progress, and an unfinished one without a reader gives 1.
  // Otherwise the reader is polled first and its figure is also stored in the request, which takes
  // the const_cast because this getter is const.
  if (IsDone() || reader_ == nullptr) return IsDone() ? AsyncOperation::GetProgress() : 1.0f;
  reader_->Poll();
  const float progress = reader_->GetProgress();
  const_cast<BundleFromMemoryRequest*>(this)->SetProgress(progress);
  return progress;
}

}  // namespace orrery
