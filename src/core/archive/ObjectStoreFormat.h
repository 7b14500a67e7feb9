// The parts of an object-store file: a 20-byte header, a metadata block
// (field layouts of the stored classes, the object table, the table of other
// files that references point into) and the objects' bytes, in either byte
// order. Shared by the reader (ObjectStoreFile) and the content tool that
// writes these files.
//
// Header, big-endian words at the file's source offset:
//   0 metadata size, 4 file size, 8 format version, 12 data offset (format 9),
//   16 endianness byte (format 9: 0 little, 1 big), 17-19 reserved.
// Format 9: metadata at 20, objects in [data offset, file size).
// Older formats: the last metadata-size bytes of the file are the endianness
// byte and the metadata; objects in [0, file size - metadata size).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/text/LabeledString.h"
#include "core/archive/FieldLayoutNode.h"

namespace orrery {

inline constexpr uint32_t kObjectStoreHeaderSize = 20;
inline constexpr int32_t kObjectStoreCurrentFormat = 9;
// Metadata parts by format: the version text and the wide-ids flag from 7,
// the target platform from 8, external-file GUIDs and the trailing text from
// 5, the dropped text of external entries from 6.
inline constexpr int32_t kFormatWithVersionText = 7;
inline constexpr int32_t kFormatWithTargetPlatform = 8;
inline constexpr int32_t kFormatWithExternalGuids = 5;
inline constexpr int32_t kFormatWithExternalText = 6;
inline constexpr int32_t kFormatWithDataOffset = 9;

inline constexpr uint8_t kEndianLittle = 0;
inline constexpr uint8_t kEndianBig = 1;

// The target platforms a file may name; the reader refuses any other.
inline constexpr int32_t kAcceptedTargetPlatforms[] = {2, 3, 4, 5, 6, 7, 14, 16, 17, 19, 21, 22, 23, 24, 25};
// What the content tool writes unless told otherwise.
inline constexpr int32_t kDefaultTargetPlatform = 5;
bool IsAcceptedTargetPlatform(int32_t platform);

// Bytes of one object-table entry in the file (local id, start, size, type
// id, class id, skip flag); wide local ids take 4 bytes more.
inline constexpr uint32_t kObjectTableEntryBytes = 20;

// Where the objects of a file opened from memory or from a path are cached.
inline constexpr uint32_t kObjectStoreFileBlockSize = 7168;
inline constexpr uint32_t kObjectStoreMemoryBlockSize = 102400;

struct ObjectTableEntry {
  int32_t localId = 0;
  uint32_t start = 0;  // relative to the source: stored start + data offset
  uint32_t size = 0;
  int32_t typeId = 0;  // the key of the object's layout
  uint16_t classId = 0;
  uint16_t skip = 0;   // non-zero: never read
};

struct ExternalFileEntry {
  LabeledString path;
  int32_t type = 0;
  uint32_t guid[4] = {0, 0, 0, 0};
};

// The layouts of one type id: the one stored in the file and the one the
// program's class declares today (built on first use). sameLayout is
// recomputed whenever either is set; raw reading needs it.
class FieldLayoutTypeRecord {
 public:
  const FieldLayoutNode* Stored() const { return stored_.get(); }
  const FieldLayoutNode* Current() const { return current_.get(); }
  bool SameLayout() const { return sameLayout_; }
  void SetStored(std::unique_ptr<FieldLayoutNode> layout) {
    stored_ = std::move(layout);
    Recompute();
  }
  void SetCurrent(std::unique_ptr<FieldLayoutNode> layout) {
    current_ = std::move(layout);
    Recompute();
  }
  // What the objects of this type read by name found when they compared
  // their stored layout with their class's (a script behaviour's fields).
  StoredLayoutMatch& LayoutMatch() { return layoutMatch_; }

 private:
  void Recompute() { sameLayout_ = stored_ != nullptr && current_ != nullptr && *stored_ == *current_; }

  std::unique_ptr<FieldLayoutNode> stored_;
  std::unique_ptr<FieldLayoutNode> current_;
  bool sameLayout_ = false;
  StoredLayoutMatch layoutMatch_;
};

// What the header and metadata said, kept for tools and messages.
struct ObjectStoreFileInfo {
  uint32_t metadataSize = 0;
  uint32_t fileSize = 0;
  uint32_t formatVersion = 0;
  uint32_t dataOffset = 0;  // relative to the source offset
  uint32_t dataEnd = 0;     // relative to the source offset
  uint8_t endianness = kEndianLittle;
  uint32_t wideLocalIds = 0;
  LabeledString versionText;
};

}  // namespace orrery
