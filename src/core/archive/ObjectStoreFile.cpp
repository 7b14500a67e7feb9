/*
 * Opens a container of many stored objects, from a path or from memory blocks, and reads single
 * objects out of it on request. Opening checks the header, then parses the metadata into field
 * layouts, an object table sorted by local id and a list of external files; a bad size, count or
 * range stops it with an error report. Lookups and reads work from that table. ReadObject compares
 * the layout stored for an object's type with the program's own and reads either directly or by
 * field name, and named reads draw on one budget for the whole file.
 */
#include "core/archive/ObjectStoreFile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/PageProviders.h"
#include "core/archive/StoredNames.h"

namespace orrery {

bool IsAcceptedTargetPlatform(int32_t platform) {
  return std::find(std::begin(kAcceptedTargetPlatforms), std::end(kAcceptedTargetPlatforms), platform) !=
         std::end(kAcceptedTargetPlatforms);
}

namespace {

// The class id of script behaviours, whose size mismatches read differently.
constexpr int32_t kScriptBehaviourClassId = 114;

// Bytes a reader consumed, from its closing position and where it started.
uint64_t ConsumedBytes(uint32_t closedAt, uint32_t start) { return closedAt > start ? closedAt - start : 0; }

// Puts the first byte highest, whatever the machine's own order: 00 00 10 04 gives 4100. The
// header words are read this way even when the byte-order mark says that the metadata is
// little-endian.
uint32_t BigEndianWord(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// Reads numbers and texts from a metadata block without ever passing its
// end; a number that does not fit in what remains fails.
template <bool kSwapped>
class MetadataCursor {
 public:
  MetadataCursor(const uint8_t* begin, const uint8_t* end) : cursor_(begin), end_(end) {}

  template <class T>
  bool Read(T& value) {
    // A failed read leaves both the cursor and the value untouched, so a caller has to stop at the
    // first false.
    if (Remaining() < sizeof(T)) return false;
    // Copied rather than read through a cast pointer, because texts of any length precede the
    // numbers and leave them unaligned.
    std::memcpy(&value, cursor_, sizeof(T));
    cursor_ += sizeof(T);
    if constexpr (kSwapped) ByteSwapInPlace(value);
    return true;
  }

  // A text ends at its terminator or at the end of the block.
  void ReadText(LabeledString& text) {
    // With the bytes 'a', 'b', 0, 'c' left, this yields "ab" and stands on 'c'; without a zero it
    // takes all that remains. It cannot fail, so a text that was cut off shows only when a later
    // number is missing.
    const void* zero = std::memchr(cursor_, 0, Remaining());
    const uint8_t* stop = zero != nullptr ? static_cast<const uint8_t*>(zero) : end_;
    text.Assign(reinterpret_cast<const char*>(cursor_), static_cast<size_t>(stop - cursor_));
    cursor_ = stop == end_ ? end_ : stop + 1;
  }

  size_t Remaining() const { return static_cast<size_t>(end_ - cursor_); }
  // Handed out by reference so that the reader of layout records can move this same position on.
  const uint8_t*& Cursor() { return cursor_; }
  const uint8_t* End() const { return end_; }

 private:
  const uint8_t* cursor_;
  const uint8_t* end_;
};

// Owns the metadata block while ReadHeader runs, so every early return there frees it. A size of 0
// allocates nothing and leaves data null, which ParseMetadataInOrder accepts.
struct MetadataBuffer {
  explicit MetadataBuffer(uint32_t size)
      : data(size != 0 ? static_cast<uint8_t*>(ORRERY_ALLOC(size, kLabelStoredObjectData)) : nullptr) {}
  ~MetadataBuffer() {
    if (data != nullptr) ORRERY_FREE(data, kLabelStoredObjectData);
  }
  MetadataBuffer(const MetadataBuffer&) = delete;
  MetadataBuffer& operator=(const MetadataBuffer&) = delete;
  uint8_t* data;
};

}  // namespace

ObjectStoreFile::ObjectStoreFile() = default;

ObjectStoreFile::~ObjectStoreFile() { Reset(); }

// Drops the open file and the tables parsed from it. The layout pointers that ReadObject gives out
// belong to layoutRecords_ and must not be used after this.
void ObjectStoreFile::Reset() {
  pageSource_.reset();
  externalFiles_.clear();
  objects_.clear();
  layoutRecords_.clear();
  info_ = ObjectStoreFileInfo{};
  // Stands until a metadata parse accepts a platform; formats that store no platform keep it.
  targetPlatform_ = -2;
}

// When the file was opened without a path, the page source is asked for a name to put in the
// message.
void ObjectStoreFile::ReportFileError(const LabeledString& what) const {
  LabeledString path = path_;
  if (path.Empty() && pageSource_ != nullptr) pageSource_->GetPathText(path);
  ORRERY_ERROR(FormatString("The object-store file '%s' cannot be read: %s", path.CStr(), what.CStr()).CStr());
}

bool ObjectStoreFile::OpenFromPath(const LabeledString& path, CompanionDataFile* const companions[kCompanionCount],
                                   uint32_t blockSize, int32_t maximumCachedBlocks, uint32_t readOptions,
                                   uint32_t sourceOffset) {
  Reset();
  path_ = path;
  // A size of 0, or one not divisible by 4 such as 4098, is replaced by the default.
  if (blockSize == 0 || blockSize % 4 != 0) blockSize = kObjectStoreFileBlockSize;
  auto source = std::make_unique<CachedFilePageSource>(path, blockSize, maximumCachedBlocks);
  // Asked before the move below, which leaves source null.
  const bool opened = source->IsOpen();
  pageSource_ = std::move(source);
  for (int i = 0; i < kCompanionCount; ++i) companions_[i] = companions != nullptr ? companions[i] : nullptr;
  readOptions_ = readOptions | kArchiveObjectStoreFile;
  // Provisional: ReadHeader sets swapped_ again once it has the byte-order mark.
  swapped_ = (readOptions & kArchiveSwapped) != 0;
  sourceOffset_ = sourceOffset;
  memoryFile_ = false;
  // The page source has already said that the file cannot be opened.
  if (!opened) return false;
  return ReadHeader();
}

bool ObjectStoreFile::OpenFromMemory(const LabeledString& path, std::vector<const uint8_t*> blocks,
                                     uint32_t totalSize, uint32_t sourceOffset, uint32_t readOptions) {
  Reset();
  path_ = path;
  memoryFile_ = true;
  pageSource_ = std::make_unique<MemoryBlockPageSource>(std::move(blocks), totalSize, kObjectStoreMemoryBlockSize);
  // A file in memory is read without companion files, so pointers from an earlier open must not
  // survive.
  for (CompanionDataFile*& companion : companions_) companion = nullptr;
  readOptions_ = readOptions | kArchiveObjectStoreFile;
  swapped_ = (readOptions & kArchiveSwapped) != 0;
  sourceOffset_ = sourceOffset;
  return ReadHeader();
}

// Checks each size from the header before using it in a subtraction, an offset or an allocation,
// and only then parses the metadata. Positions in the header count from sourceOffset_, not from
// the start of the source, so sourceOffset_ is added at each ReadRange.
bool ObjectStoreFile::ReadHeader() {
  if (pageSource_ == nullptr) return false;
  ArchivePageSource& source = *pageSource_;
  const uint32_t length = source.GetLength();
  // The first test keeps the subtraction from wrapping: offset 500 in a source of 400 bytes is
  // refused before 400 - 500 is formed.
  if (sourceOffset_ > length || length - sourceOffset_ < kObjectStoreHeaderSize) {
    ReportFileError(FormatString("it is too short for an object-store header (%u bytes from offset %u)",
                                 sourceOffset_ <= length ? length - sourceOffset_ : 0u, sourceOffset_));
    return false;
  }
  uint8_t header[kObjectStoreHeaderSize];
  if (!ArchivePageSource::ReadRange(source, header, sourceOffset_, kObjectStoreHeaderSize)) {
    ReportFileError("its header could not be read");
    return false;
  }
  ObjectStoreFileInfo info;
  info.metadataSize = BigEndianWord(header + 0);
  info.fileSize = BigEndianWord(header + 4);
  info.formatVersion = BigEndianWord(header + 8);
  const uint32_t available = length - sourceOffset_;

  if (info.metadataSize == 0xFFFFFFFFu || info.formatVersion == 1 ||
      info.formatVersion > static_cast<uint32_t>(kObjectStoreCurrentFormat)) {
    ReportFileError(FormatString("it has no object-store header (format %u, metadata size %u)", info.formatVersion,
                                 info.metadataSize));
    return false;
  }
  // Other bytes may follow the file in its source, so only a claim larger than what is there is
  // refused: 900 claimed of 1000 passes.
  if (info.fileSize > available) {
    ReportFileError(FormatString("its header says it holds %u bytes, but only %u are there", info.fileSize,
                                 available));
    return false;
  }
  uint32_t metadataStart = 0;
  uint32_t metadataLength = 0;
  if (info.formatVersion >= static_cast<uint32_t>(kFormatWithDataOffset)) {
    info.dataOffset = BigEndianWord(header + 12);
    // The metadata follows the header and must lie inside the file.
    if (info.fileSize < kObjectStoreHeaderSize || info.metadataSize > info.fileSize - kObjectStoreHeaderSize) {
      ReportFileError(FormatString("its %u bytes of metadata do not fit in its %u bytes", info.metadataSize,
                                   info.fileSize));
      return false;
    }
    if (info.dataOffset > info.fileSize) {
      ReportFileError(FormatString("its objects start at %u, past its end at %u", info.dataOffset, info.fileSize));
      return false;
    }
    metadataStart = kObjectStoreHeaderSize;
    metadataLength = info.metadataSize;
    info.dataEnd = info.fileSize;
    info.endianness = header[16];
  } else {
    // Below kFormatWithDataOffset the metadata sits at the end of the file, led by the byte-order
    // mark, which metadataSize includes. With fileSize 1000 and metadataSize 100 the mark is at
    // 900, the metadata is the 99 bytes from 901, and object data ends at 900. A size of 0 would
    // leave no room for the mark and make metadataSize - 1 wrap.
    if (info.metadataSize == 0 || info.metadataSize > info.fileSize) {
      ReportFileError(FormatString("its %u bytes of metadata do not fit in its %u bytes", info.metadataSize,
                                   info.fileSize));
      return false;
    }
    const uint32_t endianPosition = info.fileSize - info.metadataSize;
    if (!ArchivePageSource::ReadRange(source, &info.endianness, sourceOffset_ + endianPosition, 1)) {
      ReportFileError("its byte-order mark could not be read");
      return false;
    }
    metadataStart = endianPosition + 1;
    metadataLength = info.metadataSize - 1;
    // Object starts in these formats already count from the start of the file, so nothing is added
    // to them.
    info.dataOffset = 0;
    info.dataEnd = endianPosition;
  }
  if (info.endianness != kEndianLittle && info.endianness != kEndianBig) {
    ReportFileError(FormatString("its byte-order mark %u is neither 0 nor 1", info.endianness));
    return false;
  }
  constexpr uint8_t kNativeEndianness = std::endian::native == std::endian::little ? kEndianLittle : kEndianBig;
  // Decides both which metadata parse runs below and which direct reader ReadObject uses: a
  // big-endian mark on a little-endian machine means swapping.
  swapped_ = info.endianness != kNativeEndianness;
  // Stored before the parse, which adds versionText and wideLocalIds to info_ and takes fileSize
  // from it.
  info_ = info;

  // The metadata lies inside the file (checked above), so the buffer is never
  // larger than the file that justifies it.
  MetadataBuffer buffer(metadataLength);
  if (metadataLength != 0 && buffer.data == nullptr) {
    ReportFileError(FormatString("no memory for its %u bytes of metadata", metadataLength));
    return false;
  }
  if (metadataLength != 0 &&
      !ArchivePageSource::ReadRange(source, buffer.data, sourceOffset_ + metadataStart, metadataLength)) {
    ReportFileError("its metadata could not be read");
    return false;
  }
  const bool parsed =
      swapped_ ? ParseMetadataSwapped(info.formatVersion, info.dataOffset, buffer.data, metadataLength, info.dataEnd)
               : ParseMetadata(info.formatVersion, info.dataOffset, buffer.data, metadataLength, info.dataEnd);
  if (!parsed) {
    // The parse has said what is wrong; nothing of the file stays.
    externalFiles_.clear();
    objects_.clear();
    layoutRecords_.clear();
    targetPlatform_ = -2;
    return false;
  }
  return true;
}

bool ObjectStoreFile::ParseMetadata(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block,
                                    uint32_t blockSize, uint32_t dataEnd) {
  return ParseMetadataInOrder<false>(formatVersion, dataOffset, block, blockSize, dataEnd);
}

bool ObjectStoreFile::ParseMetadataSwapped(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block,
                                           uint32_t blockSize, uint32_t dataEnd) {
  return ParseMetadataInOrder<true>(formatVersion, dataOffset, block, blockSize, dataEnd);
}

// Reads the metadata front to back. Nothing in it says where a later part begins, so the order of
// the steps is the format itself, and the format tests add the parts that newer versions carry.
// Each failure is reported before false is returned; ReadHeader then clears whatever tables were
// filled so far.
template <bool kSwapped>
bool ObjectStoreFile::ParseMetadataInOrder(uint32_t formatVersion, uint32_t dataOffset, const uint8_t* block,
                                           uint32_t blockSize, uint32_t dataEnd) {
  static const uint8_t kEmpty = 0;
  if (block == nullptr) {
    // Empty metadata arrives as a null block. Pointing at a real byte with length 0 keeps the
    // cursor arithmetic and memchr valid.
    block = &kEmpty;
    blockSize = 0;
  }
  const int32_t format = static_cast<int32_t>(formatVersion);
  MetadataCursor<kSwapped> cursor(block, block + blockSize);
  auto truncated = [this](const char* part) {
    ReportFileError(FormatString("its metadata ends inside %s", part));
    return false;
  };

  if (format >= kFormatWithVersionText) cursor.ReadText(info_.versionText);
  if (format >= kFormatWithTargetPlatform) {
    int32_t platform = 0;
    if (!cursor.Read(platform)) return truncated("the target platform");
    if (!IsAcceptedTargetPlatform(platform)) {
      ReportFileError(FormatString("it is made for the unknown target platform %d", platform));
      return false;
    }
    targetPlatform_ = platform;
  }

  int32_t layoutCount = 0;
  if (!cursor.Read(layoutCount)) return truncated("the layout count");
  if (layoutCount < 0) {
    ReportFileError(FormatString("it claims %d field layouts", layoutCount));
    return false;
  }
  // Every layout takes bytes, so a count the block cannot hold fails on the
  // way instead of sizing anything.
  for (int32_t i = 0; i < layoutCount; ++i) {
    int32_t typeId = 0;
    if (!cursor.Read(typeId)) return truncated("the field layouts");
    auto layout = std::make_unique<FieldLayoutNode>();
    const FieldLayoutParseResult result =
        ReadFieldLayoutRecord(cursor.Cursor(), cursor.End(), format, kSwapped, *layout);
    if (result != FieldLayoutParseResult::kOk) {
      ReportFileError(FormatString("field layout %d (type %d): %s", i, typeId, DescribeFieldLayoutParseResult(result)));
      return false;
    }
    // The typeId of an object table entry is looked up under this key when the object is read.
    layoutRecords_[typeId].SetStored(std::move(layout));
  }

  if (format >= kFormatWithVersionText) {
    // Has to be known before the object table, because it sets the width of the ids and so the
    // size of an entry.
    if (!cursor.Read(info_.wideLocalIds)) return truncated("the local-id width");
  }
  int32_t objectCount = 0;
  if (!cursor.Read(objectCount)) return truncated("the object count");
  // A wide local id takes 8 bytes instead of 4, hence the 4 extra.
  const size_t entryBytes = kObjectTableEntryBytes + (info_.wideLocalIds != 0 ? 4 : 0);
  // The sign is tested first, since a negative count would become a huge size_t. Dividing the room
  // left, instead of multiplying the count, cannot overflow.
  if (objectCount < 0 || static_cast<size_t>(objectCount) > cursor.Remaining() / entryBytes) {
    ReportFileError(FormatString("it claims %d objects, but its metadata has room for %zu", objectCount,
                                 cursor.Remaining() / entryBytes));
    return false;
  }
  // The count now has bytes behind it, so the reserve is bounded by the metadata's size, and the
  // reads of each entry below go without a check of their own.
  objects_.reserve(static_cast<size_t>(objectCount));
  for (int32_t i = 0; i < objectCount; ++i) {
    ObjectTableEntry entry;
    if (info_.wideLocalIds != 0) {
      // The 64-bit id in the file's order; its low 32 bits are kept.
      uint64_t wide = 0;
      cursor.Read(wide);
      // 0x100000005 becomes 5. If the file also lists a plain 5, the two clash and the ascending
      // test below refuses the table.
      entry.localId = static_cast<int32_t>(static_cast<uint32_t>(wide));
    } else {
      cursor.Read(entry.localId);
    }
    uint32_t start = 0;
    cursor.Read(start);
    cursor.Read(entry.size);
    cursor.Read(entry.typeId);
    cursor.Read(entry.classId);
    cursor.Read(entry.skip);
    // Added in 64 bits so that the sums cannot wrap. With dataOffset 4096, start 100 and size 50
    // the object is [4196, 4246), which needs a dataEnd of at least 4246.
    const uint64_t absoluteStart = static_cast<uint64_t>(start) + dataOffset;
    const uint64_t end = absoluteStart + entry.size;
    // Holding the end to INT32_MAX also lets CheckObjectRangesApart add start and size in 32 bits.
    if (static_cast<int32_t>(start) < 0 || static_cast<int32_t>(entry.size) < 0 || absoluteStart > INT32_MAX ||
        end > INT32_MAX || end > dataEnd) {
      ReportFileError(FormatString("object %d lies at [%llu, %llu), outside its object data [%u, %u)", entry.localId,
                                   static_cast<unsigned long long>(absoluteStart), static_cast<unsigned long long>(end),
                                   dataOffset, dataEnd));
      return false;
    }
    // Lookups search the table by local id.
    if (!objects_.empty() && entry.localId <= objects_.back().localId) {
      ReportFileError(FormatString("its object table lists local id %d after %d; ids must ascend", entry.localId,
                                   objects_.back().localId));
      return false;
    }
    // From here on the start includes the data offset, and ReadObject adds only sourceOffset_ to
    // it.
    entry.start = static_cast<uint32_t>(absoluteStart);
    objects_.push_back(entry);
  }
  if (!CheckObjectRangesApart()) return false;
  // The steps that named reads may spend on the whole file: a share that follows from its size
  // plus a fixed floor, so that a tiny file gets some too. ReadObject draws it down object by
  // object.
  namedReadBudget_ = NamedFieldReader::BudgetForBytes(info_.fileSize) + kNamedReadFileFloorSteps;

  uint32_t externalCount = 0;
  if (!cursor.Read(externalCount)) return truncated("the external-file count");
  // Each entry takes at least one byte (its path's terminator).
  if (externalCount > cursor.Remaining()) {
    ReportFileError(FormatString("it claims %u external files, but its metadata has %zu bytes left", externalCount,
                                 cursor.Remaining()));
    return false;
  }
  for (uint32_t i = 0; i < externalCount; ++i) {
    ExternalFileEntry entry;
    if (format >= kFormatWithExternalText) {
      LabeledString dropped;
      // Read only to move the cursor past it; the entry keeps the path that comes last.
      cursor.ReadText(dropped);
    }
    if (format >= kFormatWithExternalGuids) {
      bool complete = true;
      // Once one read fails the rest are not tried, so no later field can be filled from the wrong
      // position.
      for (uint32_t& word : entry.guid) complete = complete && cursor.Read(word);
      complete = complete && cursor.Read(entry.type);
      if (!complete) return truncated("the external files");
    }
    cursor.ReadText(entry.path);
    externalFiles_.push_back(std::move(entry));
  }
  if (format >= kFormatWithExternalGuids) {
    LabeledString trailing;
    // These formats carry one more text after the list; it is consumed and its value is not used.
    cursor.ReadText(trailing);
  }

  // Without layouts nothing can be converted, so the objects must have been
  // written for this program's classes as they are.
  if (!objects_.empty() && layoutRecords_.empty() && (readOptions_ & kArchiveBuiltinResources) == 0) {
    // If the text has a line feed, only the part after the first one counts: for "x\n5" just "5"
    // is compared with the tail. Without one, the whole text must match.
    const std::string_view text = info_.versionText.View();
    const size_t lineFeed = text.find('\n');
    const bool accepted = lineFeed == std::string_view::npos ? text == kObjectStoreVersionText
                                                             : text.substr(lineFeed + 1) == kObjectStoreVersionTextTail;
    if (!accepted) {
      ReportFileError(FormatString("it stores no field layouts and was written for another version ('%s')",
                                   info_.versionText.CStr()));
      return false;
    }
  }
  return true;
}

// Gives null for an id that is not in the table, but does return entries marked skip, so callers
// that care must test that. The pointer leads into objects_, where an insert by
// MarkObjectDestroyed can invalidate it; do not keep it across such a call.
const ObjectTableEntry* ObjectStoreFile::FindEntry(int32_t localId) const {
  // Objects are mostly read in table order: try the entry after the last one
  // found before searching.
  const size_t next = lastFound_ + 1;
  // The id is compared too, so a position left from another file or shifted by an insert only
  // costs the search below. After a hit at index 4, index 5 is tried first.
  if (next < objects_.size() && objects_[next].localId == localId) {
    lastFound_ = next;
    return &objects_[next];
  }
  auto it = std::lower_bound(objects_.begin(), objects_.end(), localId,
                             [](const ObjectTableEntry& entry, int32_t id) { return entry.localId < id; });
  if (it == objects_.end() || it->localId != localId) return nullptr;
  lastFound_ = static_cast<size_t>(it - objects_.begin());
  return &*it;
}

bool ObjectStoreFile::HasObject(int32_t localId) const {
  const ObjectTableEntry* entry = FindEntry(localId);
  return entry != nullptr && entry->skip == 0;
}

// Unlike HasObject, this answers for entries marked skip as well; 0 means that the id is not in
// the table.
int32_t ObjectStoreFile::GetClassId(int32_t localId) const {
  const ObjectTableEntry* entry = FindEntry(localId);
  return entry != nullptr ? entry->classId : 0;
}

// Relies on the ascending order of the table; entries marked skip count too.
int32_t ObjectStoreFile::HighestLocalId() const { return objects_.empty() ? 0 : objects_.back().localId; }

void ObjectStoreFile::CollectLoadableIds(std::vector<int32_t>& ids) const {
  // Ids are appended in ascending order, and what the caller's list already holds stays.
  ids.reserve(ids.size() + objects_.size());
  for (const ObjectTableEntry& entry : objects_) {
    if (entry.skip != 0) continue;
    const ClassInfo* info = FindClassInfo(entry.classId);
    // Objects of a class that is not registered, or has no factory, are left out.
    if (info != nullptr && info->factory != nullptr) ids.push_back(entry.localId);
  }
}

// Returns whether the table already held the id. Either way HasObject, CollectLoadableIds and
// ReadObject treat the object as gone afterwards, because all three test skip.
bool ObjectStoreFile::MarkObjectDestroyed(int32_t localId) {
  destroyedObjects_ = true;
  auto it = std::lower_bound(objects_.begin(), objects_.end(), localId,
                             [](const ObjectTableEntry& entry, int32_t id) { return entry.localId < id; });
  if (it != objects_.end() && it->localId == localId) {
    it->skip = 1;
    return true;
  }
  ObjectTableEntry entry;
  entry.localId = localId;
  entry.skip = 1;
  // The search above ended at the place that keeps the ids ascending: 7 goes between 5 and 9.
  // Appending instead would break every later binary search.
  objects_.insert(it, entry);
  return false;
}

void ObjectStoreFile::AddExternalFile(const ExternalFileEntry& entry) { externalFiles_.push_back(entry); }

// Only reports. ReadObject carries on with the object as it was read, and still returns true.
void ObjectStoreFile::ReportSizeMismatch(const ObjectBase& object, int32_t localId, uint64_t consumed,
                                         uint32_t stored, bool ranOut) const {
  LabeledString path = path_;
  if (path.Empty() && pageSource_ != nullptr) pageSource_->GetPathText(path);
  // A read that ran out of the object's bytes stops counting at their end.
  const char* more = ranOut ? "more than " : "";
  if (object.GetClassId() == kScriptBehaviourClassId) {
    ORRERY_ERROR(FormatString("A script behaviour read %s%llu bytes where '%s' stores %u for object %d", more,
                              static_cast<unsigned long long>(consumed), path.CStr(), stored, localId).CStr());
  } else {
    ORRERY_ERROR(FormatString("An object of class %s read %s%llu bytes where '%s' stores %u for object %d",
                              GetClassNameById(object.GetClassId()).CStr(), more,
                              static_cast<unsigned long long>(consumed), path.CStr(), stored, localId).CStr());
  }
}

// Finds the entry and its layout, produces the object if the caller brought none, then picks one
// of three readers: by name when the layouts differ, otherwise direct in native or swapped order.
// False means that no fields were read. A non-null storedLayout still belongs to this file's
// layout records, so it lasts no longer than they do.
bool ObjectStoreFile::ReadObject(int32_t localId, InstanceId instanceId, bool deferred, bool fromFile,
                                 const FieldLayoutNode*& storedLayout, bool& converted, ObjectBase*& object) {
  storedLayout = nullptr;
  converted = false;
  const ObjectTableEntry* entry = FindEntry(localId);
  if (entry == nullptr || entry->skip != 0 || pageSource_ == nullptr) return false;

  FieldLayoutTypeRecord* record = nullptr;
  if (HasLayouts()) {
    auto it = layoutRecords_.find(entry->typeId);
    if (it == layoutRecords_.end() || it->second.Stored() == nullptr) {
      // Neither raw nor named reading can be trusted without the layout the
      // object was written with.
      ReportFileError(FormatString("object %d is of type %d, for which no field layout is stored", localId,
                                   entry->typeId));
      return false;
    }
    record = &it->second;
  }

  // An object passed in is filled in place; a newly produced one is left in this reference for the
  // caller.
  if (object == nullptr) {
    object = ProduceObject(ProduceObjectRequest{
        entry->classId, instanceId, kLabelStoredObjects,
        deferred ? ObjectCreationMode::kFromLoaderThread : ObjectCreationMode::kDefault});
    if (object == nullptr) {
      ReportFileError(FormatString("object %d is of class %d, which cannot be produced", localId, entry->classId));
      return false;
    }
  }

  bool convertedByName = true;
  if (record != nullptr) {
    const bool variable = object->HasVariableLayout();
    // For an object of variable layout, converted stays false even if it is read by name.
    convertedByName = !variable;
    // Built from the first object of the type and kept in the record, so that later ones need no
    // walk. A variable layout belongs to the single object, not to the class, so none is kept for
    // it.
    if (record->Current() == nullptr && !variable) {
      auto current = std::make_unique<FieldLayoutNode>();
      BuildObjectFieldLayout(*object, *current, readOptions_ | kArchiveCompareLayout);
      record->SetCurrent(std::move(current));
    }
  }

  uint32_t flags = readOptions_ | kArchiveFileReferences;
  if (swapped_) flags |= kArchiveSwapped;
  if (deferred) flags |= kArchiveLoaderThread;
  object->SetPersistent(fromFile);
  // The table was checked against the data region, which lies inside the
  // source after the source offset.
  const uint32_t start = sourceOffset_ + entry->start;

  if (record != nullptr && !record->SameLayout()) {
    // A named read leaves fields that the file lacks as they are, so they need defined values
    // beforehand.
    object->Reset();
    // An object without bytes has nothing to find by name: it keeps the
    // values Reset gave it, at no cost. Once the file's budget is spent
    // (reported by the read that spent it) the others keep theirs too.
    if (entry->size != 0 && namedReadBudget_ != 0) {
      NamedFieldReader reader;
      reader.Init(record->Stored(), start, entry->size, flags);
      reader.SetLayoutMatch(&record->LayoutMatch());
      reader.LimitBudget(namedReadBudget_);
      // Read back after LimitBudget instead of being taken as equal to the file's budget, so that
      // only the steps really used are charged. With 1000 left in the file, 300 granted and 250
      // remaining, the file keeps 950.
      const uint64_t granted = reader.RemainingBudget();
      reader.Open(*pageSource_);
      ReadObjectByName(*object, reader);
      namedReadBudget_ = reader.IsBudgetExhausted() ? 0 : namedReadBudget_ - (granted - reader.RemainingBudget());
      const uint64_t consumed = ConsumedBytes(reader.Close(), start);
      const bool ranOut = reader.Stream().IsOutOfRange();
      // Using fewer bytes than stored is no error here, because stored fields that the object does
      // not ask for are passed over. The direct reads below demand the exact count.
      if (consumed > entry->size || ranOut) ReportSizeMismatch(*object, localId, consumed, entry->size, ranOut);
    }
    converted = convertedByName;
  } else if (!swapped_) {
    BinaryObjectReader reader(flags);
    reader.Open(*pageSource_, start, entry->size);
    // The companion files are attached on this path alone; named and swapped reads go without
    // them.
    reader.Stream().AttachDataImages(companions_[0], companions_[1], companions_[2]);
    object->TransferRead(reader);
    const uint64_t consumed = ConsumedBytes(reader.Close(), start);
    const bool ranOut = reader.Stream().IsOutOfRange();
    if (consumed != entry->size || ranOut) ReportSizeMismatch(*object, localId, consumed, entry->size, ranOut);
  } else {
    SwappedBinaryObjectReader reader(flags);
    reader.Open(*pageSource_, start, entry->size);
    object->TransferReadSwapped(reader);
    const uint64_t consumed = ConsumedBytes(reader.Close(), start);
    const bool ranOut = reader.Stream().IsOutOfRange();
    if (consumed != entry->size || ranOut) ReportSizeMismatch(*object, localId, consumed, entry->size, ranOut);
  }
  storedLayout = record != nullptr ? record->Stored() : nullptr;
  if ((readOptions_ & kArchiveBuiltinResources) != 0) object->SetObjectFlags(ObjectBase::kObjectFlagBits);
  return true;
}

bool ObjectStoreFile::CheckObjectRangesApart() const {
  // Each stored byte belongs to one object at most: objects that share bytes
  // would let a small file stand for many large objects.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // start, end
  // Empty objects own no bytes and are left out, so their start may lie inside another object's
  // range.
  ranges.reserve(objects_.size());
  for (const ObjectTableEntry& entry : objects_)
    if (entry.size != 0) ranges.emplace_back(entry.start, entry.start + entry.size);
  // Writers lay the objects out in table order: then the ranges need no sort.
  if (!std::is_sorted(ranges.begin(), ranges.end())) std::sort(ranges.begin(), ranges.end());
  // Once sorted by start, comparing neighbours is enough: while no pair overlaps, the ends ascend
  // with the starts. [0, 10) and [8, 20) fail because they share [8, 10); [0, 10) and [10, 20)
  // only touch and pass.
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      ReportFileError(FormatString("two of its objects share the bytes [%u, %u)", ranges[i].first,
                                   std::min(ranges[i].second, ranges[i - 1].second)));
      return false;
    }
  }
  return true;
}

}  // namespace orrery
