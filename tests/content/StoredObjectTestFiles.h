// Test files of one stored object: the object as the binary writer stores
// it, and an object-store file holding it in each of the ways the program
// reads stored objects back (native, byte-swapped, by name), or with its
// stored fields edited through the content tool's JSON form. Shared by the
// tests of every stored asset class.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentJson.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"

namespace orrery::test {

inline constexpr uint32_t kStoredFileFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

// How a stored object is read back: the native binary reader, the byte-
// swapped reader (a big-endian file) or the named reader (a file whose
// stored layout differs from the class's).
enum class StoredKind { kNative, kSwapped, kNamed };
inline constexpr StoredKind kAllStoredKinds[] = {StoredKind::kNative, StoredKind::kSwapped, StoredKind::kNamed};

inline const char* StoredKindName(StoredKind kind) {
  switch (kind) {
    case StoredKind::kNative: return "Native";
    case StoredKind::kSwapped: return "Swapped";
    case StoredKind::kNamed: return "Named";
  }
  return "?";
}

template <class T>
std::vector<uint8_t> StoredObjectBytes(T& object, uint32_t extraFlags = 0) {
  ArchiveByteArray array(kLabelTempScratch);
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(kStoredFileFlags | extraFlags);
  EXPECT_TRUE(writer.Open(sink));
  object.TransferWrite(writer);
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

// A file holding `object` at local id 1, stored as `kind` asks. The
// swapped form is written with `swappedWriteFlags` (classes whose raw
// blocks the writer itself turns need kArchiveSwapped) and then turned by
// the layout; the named form carries a field the class does not know,
// `unknownField`, so that the stored layout differs.
template <class T>
std::vector<uint8_t> WriteStoredObjectFile(T& object, StoredKind kind, const char* unknownField,
                                           uint32_t swappedWriteFlags) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(object, layout, kStoredFileFlags);
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(T::kClassId);
  entry.typeId = T::kClassId;
  entry.bytes = StoredObjectBytes(object);
  ObjectStoreWriteSettings settings;
  if (kind == StoredKind::kSwapped) {
    settings.bigEndian = true;
    if (swappedWriteFlags != 0) entry.bytes = StoredObjectBytes(object, swappedWriteFlags);
    LabeledString error;
    EXPECT_TRUE(SwapStoredBytes(layout, entry.bytes.data(), entry.bytes.size(), 0, true, error)) << error.CStr();
  } else if (kind == StoredKind::kNamed) {
    FieldLayoutNode* extra = layout.AddChild();
    extra->fieldName = unknownField;
    extra->typeName = kInt32TypeName;
    extra->byteSize = 4;
    if (layout.byteSize >= 0) layout.byteSize += 4;
    const uint32_t marker = 0x5A5A5A5A;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&marker);
    entry.bytes.insert(entry.bytes.end(), bytes, bytes + 4);
  }
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(settings, out, error)) << error.CStr();
  return out;
}

// A file holding `object` at local id 1 with its stored fields edited and,
// when given, `other` unchanged at local id 2.
template <class T>
std::vector<uint8_t> WriteEditedStoredObjectFile(T& object, const std::function<void(ContentJson&)>& edit, T* other) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(object, layout, kStoredFileFlags);
  const std::vector<uint8_t> native = StoredObjectBytes(object);
  ContentJson fields;
  size_t consumed = 0;
  StoredValueDecoder decoder(false, nullptr, 0);
  EXPECT_TRUE(decoder.DecodeObject(layout, native.data(), native.size(), fields, consumed)) << decoder.Error().CStr();
  edit(fields);
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(T::kClassId);
  entry.typeId = T::kClassId;
  StoredValueEncoder encoder(false, nullptr);
  EXPECT_TRUE(encoder.EncodeObject(layout, fields, entry.bytes)) << encoder.Error().CStr();
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  if (other != nullptr) {
    ObjectStoreWriteEntry second;
    second.localId = 2;
    second.classId = static_cast<uint16_t>(T::kClassId);
    second.typeId = T::kClassId;
    second.bytes = StoredObjectBytes(*other);
    writer.AddObject(std::move(second));
  }
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(ObjectStoreWriteSettings{}, out, error)) << error.CStr();
  return out;
}

}  // namespace orrery::test
