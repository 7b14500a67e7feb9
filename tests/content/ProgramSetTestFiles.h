// Compute program sets for tests, made the way content makes them: a
// description built by the content tool into an object-store file and read
// back through the object store's reader, after which the set builds its
// device objects on the current device (as a loaded set does).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/InstanceIdTable.h"
#include "shader/compute/ShaderProgramSet.h"

namespace orrery::test {

struct ProgramSetDestroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using ProgramSetPtr = std::unique_ptr<ShaderProgramSet, ProgramSetDestroyer>;

// The bytes of a text as the hex string the content tool reads for a
// stored byte array.
inline std::string HexOf(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

// The object of that local id read from an object-store file (null when the
// file or the object does not read).
inline ProgramSetPtr ReadProgramSet(const std::vector<uint8_t>& bytes, int32_t localId = 1) {
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) {
    blocks.push_back(bytes.data() + offset);
  }
  ObjectStoreFile file;
  if (!file.OpenFromMemory("program set test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object) || object == nullptr) return nullptr;
  if (object->GetClassId() != ShaderProgramSet::kClassId) {
    DestroyObjectAndFree(object);
    return nullptr;
  }
  return ProgramSetPtr(static_cast<ShaderProgramSet*>(object));
}

// A file of one set (local id 1) whose fields are the given JSON object.
inline std::vector<uint8_t> BuildProgramSetFile(const std::string& fields,
                                                const ContentBuildOverrides& overrides = {}) {
  EnsureContentObjectModel();
  const std::string description =
      R"({"objects": [{"localId": 1, "class": "ShaderProgramSet", "fields": )" + fields + "}]}";
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

// A set built from the fields, read back and given its device objects as
// loading does.
inline ProgramSetPtr LoadProgramSet(const std::string& fields) {
  ProgramSetPtr set = ReadProgramSet(BuildProgramSetFile(fields));
  if (set != nullptr) set->AfterLoad(0);
  return set;
}

}  // namespace orrery::test
