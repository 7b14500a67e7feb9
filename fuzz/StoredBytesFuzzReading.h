// What the fuzz targets of one stored class share: the input's first byte
// picks the archive kind (0 the native binary reader, 1 the byte-swapped
// reader, 2 the named reader with the class's own layout, 3 the named reader
// with that layout claiming an older stored version, picked by the second
// byte, so that the conversions of older files run); the rest is the
// object's stored bytes. Include from one source file per program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/objects/ProduceObject.h"

namespace orrery::fuzz {

// Reads `object` from the fuzzed input; false when the input is too short or
// longer than `maxSize`. `olderVersions` is how many older stored versions
// (1 to olderVersions) the second byte picks from.
template <typename T>
bool ReadStoredBytesEveryWay(T& object, const uint8_t* data, size_t size, size_t maxSize,
                             const FieldLayoutNode& layout, int32_t olderVersions, uint32_t flags) {
  if (size < 2 || size > maxSize) return false;
  const uint8_t kind = data[0] % 4;
  const int32_t olderVersion = 1 + data[1] % olderVersions;
  ArchiveByteArray bytes(kLabelTempScratch);
  bytes.Reserve(static_cast<uint32_t>(size - 2));
  bytes.Resize(static_cast<uint32_t>(size - 2));
  if (size > 2) std::memcpy(bytes.Data(), data + 2, size - 2);
  ByteArrayPageSource source(bytes);
  if (kind == 0) {
    BinaryObjectReader reader(flags);
    reader.Open(source, 0, bytes.Size());
    object.TransferRead(reader);
    reader.Close();
  } else if (kind == 1) {
    SwappedBinaryObjectReader reader(flags | kArchiveSwapped);
    reader.Open(source, 0, bytes.Size());
    object.TransferReadSwapped(reader);
    reader.Close();
  } else {
    FieldLayoutNode older;
    const FieldLayoutNode* chosen = &layout;
    if (kind == 3) {
      older = layout;
      older.version = olderVersion;
      chosen = &older;
    }
    NamedFieldReader reader;
    reader.Init(chosen, 0, bytes.Size(), flags);
    reader.Open(source);
    object.Reset();
    ReadObjectByName(object, reader);
    reader.Close();
  }
  return true;
}

// T's stored layout as the named reader sees it, built once at start.
template <typename T>
FieldLayoutNode* BuildStoredLayout(uint32_t flags) {
  T* object = ProduceObjectOfClass<T>();
  auto* layout = new FieldLayoutNode();
  BuildObjectFieldLayout(*object, *layout, flags);
  DestroyObjectAndFree(object);
  return layout;
}

// The start of a target of T alone: the reports of refused inputs silenced
// (they are not the point here), the content tool's object model, and T's
// stored layout.
template <typename T>
FieldLayoutNode* StartStoredClassTarget(uint32_t flags) {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return BuildStoredLayout<T>(flags);
}

// One input through a fresh T: read every way, put through `exercise`,
// written again and destroyed.
template <typename T, typename Exercise>
void ReadExerciseAndWrite(const uint8_t* data, size_t size, size_t maxSize, const FieldLayoutNode& layout,
                          int32_t olderVersions, uint32_t flags, Exercise&& exercise) {
  T* object = ProduceObjectOfClass<T>();
  ReadStoredBytesEveryWay(*object, data, size, maxSize, layout, olderVersions, flags);
  exercise(*object);
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(*object, written, flags);
  DestroyObjectAndFree(object);
}

}  // namespace orrery::fuzz
