/*
 * Moves an object's fields through a byte array: one function writes the binary form, one reads it
 * back, and the copy chains both between two objects of one class, with the same flags on each
 * side. Both halves compare the position reached with the array's size, and the copy succeeds only
 * if both do.
 */
#include "core/archive/ObjectMemoryCopy.h"

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"

namespace orrery {

namespace {

// The temporary buffer of CopyObjectData.
constexpr AllocationLabel kLabelObjectCopy = kLabelTempScratch;

}  // namespace

bool WriteObjectToMemory(ObjectBase& object, ArchiveByteArray& bytes, uint32_t flags) {
  bytes.Release();
  ByteArrayPageSink sink(bytes);
  BinaryObjectWriter writer(flags);
  bool ok = writer.Open(sink);
  uint32_t written = 0;
  if (ok) {
    object.TransferWrite(writer);
    // Taken before Close, to be compared with what the array holds once writing has ended: 120
    // bytes written but 64 kept is a failure.
    written = writer.Position();
    ok = writer.Close();
  }
  if (!ok || bytes.Size() != written) {
    ORRERY_ERROR(FormatString("Writing an object of class %s into memory kept %u of its %u bytes",
                              GetClassNameById(object.GetClassId()).CStr(), bytes.Size(), written).CStr());
    return false;
  }
  return true;
}

bool ReadObjectFromMemory(ObjectBase& object, const ArchiveByteArray& bytes, uint32_t flags) {
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader(flags);
  reader.Open(source, 0, bytes.Size());
  object.TransferRead(reader);
  const uint32_t end = reader.Close();
  // Only an overrun fails; a read that stops early, say at 90 of 100 bytes, passes.
  if (end > bytes.Size() || reader.Stream().IsOutOfRange()) {
    ORRERY_ERROR(FormatString("Reading an object of class %s from memory went past the end of its %u bytes",
                              GetClassNameById(object.GetClassId()).CStr(), bytes.Size()).CStr());
    return false;
  }
  return true;
}

bool CopyObjectData(ObjectBase& source, ObjectBase& target) {
  if (source.GetClassId() != target.GetClassId()) {
    ORRERY_ERROR(FormatString("An object of class %s cannot take the fields of an object of class %s",
                              GetClassNameById(target.GetClassId()).CStr(),
                              GetClassNameById(source.GetClassId()).CStr()).CStr());
    return false;
  }
  if (source.HasVariableLayout()) {
    FieldLayoutNode sourceLayout;
    FieldLayoutNode targetLayout;
    BuildObjectFieldLayout(source, sourceLayout, kArchiveSkipHierarchy);
    BuildObjectFieldLayout(target, targetLayout, kArchiveSkipHierarchy);
    // Equal class ids do not settle it here: the fields can differ from object to object, and the
    // binary copy does not match them by name.
    if (!(sourceLayout == targetLayout)) {
      ORRERY_ERROR(FormatString("Two objects of class %s have different fields and cannot be copied",
                                GetClassNameById(source.GetClassId()).CStr()).CStr());
      return false;
    }
  }
  ArchiveByteArray buffer(kLabelObjectCopy);
  const bool written = WriteObjectToMemory(source, buffer, kArchiveSkipHierarchy);
  const bool read = ReadObjectFromMemory(target, buffer, kArchiveSkipHierarchy);
  // Comes after the read, so that the hook works on the copied fields.
  target.AfterLoad(kAfterLoadCreatedAtRuntime);
  buffer.Release();
  return written && read;
}

}  // namespace orrery
