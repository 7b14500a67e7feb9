// Assembles object-store files (src/core/archive/ObjectStoreFormat.h):
// the header, the metadata in the file's byte order and the objects' bytes,
// each object starting on a multiple of 8 from the file's start. The program
// itself only reads these files; this writer belongs to the content tool.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/archive/StoredNames.h"

namespace orrery {

struct ObjectStoreWriteSettings {
  int32_t format = kObjectStoreCurrentFormat;  // 5 to 9
  bool bigEndian = false;
  bool writeLayouts = true;
  LabeledString versionText{kObjectStoreVersionText};
  int32_t targetPlatform = kDefaultTargetPlatform;
  bool wideLocalIds = false;
};

struct ObjectStoreWriteEntry {
  int32_t localId = 0;
  int32_t typeId = 0;
  uint16_t classId = 0;
  bool skip = false;
  std::vector<uint8_t> bytes;  // in the file's byte order; empty for a skipped entry
};

// Where the parts of a written file ended up, for tools and tests.
struct ObjectStoreWriteReport {
  uint32_t metadataSize = 0;
  uint32_t dataOffset = 0;
  std::map<int32_t, uint32_t> objectStarts;  // local id -> start relative to the data offset
};

class ObjectStoreFileWriter {
 public:
  // The layout stored for a type id (replacing an earlier one).
  void SetLayout(int32_t typeId, const FieldLayoutNode& layout) { layouts_[typeId] = layout; }
  void AddObject(ObjectStoreWriteEntry entry) { objects_.push_back(std::move(entry)); }
  void AddExternalFile(const ExternalFileEntry& entry) { externalFiles_.push_back(entry); }

  // False (with the reason) for settings the format cannot carry or for two
  // objects with the same local id.
  bool Write(const ObjectStoreWriteSettings& settings, std::vector<uint8_t>& out, LabeledString& error,
             ObjectStoreWriteReport* report = nullptr) const;

 private:
  std::map<int32_t, FieldLayoutNode> layouts_;
  std::vector<ObjectStoreWriteEntry> objects_;
  std::vector<ExternalFileEntry> externalFiles_;
};

}  // namespace orrery
