// An opened object-store file (ObjectStoreFormat.h): its header and
// metadata parsed once, then objects read one at a time on request, each
// through the raw binary reader of the file's byte order when its stored
// layout equals the one its class declares today, else by field name.
//
// Every byte comes from outside: the header and the metadata are checked
// before anything is sized or indexed from them (counts against the bytes
// that remain, object ranges against the data region, local ids strictly
// ascending, layout depth and child counts), and a file that fails any check
// is refused as a whole with one error naming it and what is wrong.
//
// Used under the object-store manager's lock; one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "core/archive/ArchivePages.h"
#include "core/archive/CompanionDataFile.h"
#include "core/archive/ObjectStoreFormat.h"

namespace orrery {

class ObjectBase;

class ObjectStoreFile {
 public:
  static constexpr int kCompanionCount = 3;

  ObjectStoreFile();
  ObjectStoreFile(const ObjectStoreFile&) = delete;
  ObjectStoreFile& operator=(const ObjectStoreFile&) = delete;
  ~ObjectStoreFile();

  // Opens the file at `path` through a cache of `maximumCachedBlocks` blocks
  // of `blockSize` bytes (the companions are not owned and may be null).
  // The read options gain 0x100; bit 0x200 of them says the data is swapped
  // until the header says otherwise.
  bool OpenFromPath(const LabeledString& path, CompanionDataFile* const companions[kCompanionCount],
                    uint32_t blockSize, int32_t maximumCachedBlocks, uint32_t readOptions, uint32_t sourceOffset);
  // Opens a file held in the caller's memory blocks of
  // kObjectStoreMemoryBlockSize bytes each (the last may be shorter); the
  // blocks must outlive this file. `path` names it in messages.
  bool OpenFromMemory(const LabeledString& path, std::vector<const uint8_t*> blocks, uint32_t totalSize,
                      uint32_t sourceOffset, uint32_t readOptions);
  // Gives a file opened from memory the companion files of the file it will
  // be (tools reading back what they write; not owned, may be null).
  void AttachCompanions(CompanionDataFile* const companions[kCompanionCount]) {
    for (int i = 0; i < kCompanionCount; ++i) companions_[i] = companions != nullptr ? companions[i] : nullptr;
  }

  // Reads the object of `localId`: into `object` when one is given, else
  // into a new one produced for the entry's class (with `instanceId`; left
  // unregistered when deferred). `storedLayout` receives the stored layout
  // of the object's type (null without layouts), `converted` whether it was
  // read by name for a class of fixed layout. False when nothing was read: no
  // such entry, a skipped entry, a class that cannot be produced, or a file
  // with layouts that has none for the entry's type.
  bool ReadObject(int32_t localId, InstanceId instanceId, bool deferred, bool fromFile,
                  const FieldLayoutNode*& storedLayout, bool& converted, ObjectBase*& object);

  bool HasObject(int32_t localId) const;
  // The entry's class id (callers test HasObject first); 0 without an entry.
  int32_t GetClassId(int32_t localId) const;
  // The last entry's local id, 0 for an empty table.
  int32_t HighestLocalId() const;
  // The local ids of entries that are not skipped and whose class is
  // registered with a factory.
  void CollectLoadableIds(std::vector<int32_t>& ids) const;
  // Marks the object as destroyed in this file: its entry is skipped from
  // now on (true), or a skipped entry is inserted for it (false).
  bool MarkObjectDestroyed(int32_t localId);
  void AddExternalFile(const ExternalFileEntry& entry);

  const ObjectTableEntry* FindEntry(int32_t localId) const;
  const std::vector<ObjectTableEntry>& ObjectTable() const { return objects_; }
  // External-file entries in file order; entries never move once added.
  size_t ExternalFileCount() const { return externalFiles_.size(); }
  const ExternalFileEntry& ExternalFile(size_t index) const { return externalFiles_[index]; }
  const std::map<int32_t, FieldLayoutTypeRecord>& LayoutRecords() const { return layoutRecords_; }
  bool HasLayouts() const { return !layoutRecords_.empty(); }
  const ObjectStoreFileInfo& Info() const { return info_; }
  ArchivePageSource* PageSource() const { return pageSource_.get(); }
  const LabeledString& Path() const { return path_; }
  uint32_t SourceOffset() const { return sourceOffset_; }
  uint32_t ReadOptions() const { return readOptions_; }
  int32_t TargetPlatform() const { return targetPlatform_; }
  bool IsSwapped() const { return swapped_; }
  bool IsMemoryFile() const { return memoryFile_; }
  bool HasDestroyedObjects() const { return destroyedObjects_; }
  bool IsOpenedExplicitly() const { return openedExplicitly_; }
  void SetOpenedExplicitly(bool opened) { openedExplicitly_ = opened; }

  // The header at the source offset, then the metadata. False (with one
  // error naming the file) when either is damaged.
  bool ReadHeader();
  // Parses the metadata block in the file's byte order.
  bool ParseMetadata(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block, uint32_t blockSize,
                     uint32_t dataEnd);
  bool ParseMetadataSwapped(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block, uint32_t blockSize,
                            uint32_t dataEnd);

 private:
  template <bool kSwapped>
  bool ParseMetadataInOrder(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block, uint32_t blockSize,
                            uint32_t dataEnd);
  void ReportFileError(const LabeledString& what) const;
  // False (reported) when two object ranges of the table share a byte.
  bool CheckObjectRangesApart() const;
  // The fixed part of a file's named-read budget, beyond its bytes' share.
  static constexpr uint64_t kNamedReadFileFloorSteps = 1000000;
  void ReportSizeMismatch(const ObjectBase& object, int32_t localId, uint64_t consumed, uint32_t stored,
                          bool ranOut) const;
  void Reset();

  uint32_t sourceOffset_ = 0;
  std::map<int32_t, FieldLayoutTypeRecord> layoutRecords_;
  std::vector<ObjectTableEntry> objects_;
  // Where FindEntry last found an entry (a hint; checked before use).
  mutable size_t lastFound_ = 0;
  bool swapped_ = false;
  bool destroyedObjects_ = false;
  bool memoryFile_ = false;
  bool openedExplicitly_ = false;
  uint32_t readOptions_ = 0;
  int32_t targetPlatform_ = -2;
  // A deque, so that entries never move as the table grows.
  std::deque<ExternalFileEntry> externalFiles_;
  std::unique_ptr<ArchivePageSource> pageSource_;
  CompanionDataFile* companions_[kCompanionCount] = {nullptr, nullptr, nullptr};
  LabeledString path_;
  ObjectStoreFileInfo info_;
  // What reading by field name may still cost over the whole file: set in
  // proportion to the file's bytes when it opens, drawn from by every named
  // read, so no file costs more than a small multiple of its size however
  // many objects it lists.
  uint64_t namedReadBudget_ = 0;
};

}  // namespace orrery
