// Copies of an object's stored state in memory, through the same transfer
// operations that read and write files: the binary form is written into a
// byte array and read back from it. Copies carry archive flag 0x4000, so
// the links that place an object in the hierarchy stay as they are, and
// references travel as instance ids. Main thread only.
#pragma once

#include <cstdint>

#include "core/archive/PageProviders.h"

namespace orrery {

class ObjectBase;

// Replaces the array's contents with the object's binary form. False (with
// an error report) when the written size cannot be kept.
bool WriteObjectToMemory(ObjectBase& object, ArchiveByteArray& bytes, uint32_t flags);
// Reads the object's fields from the array. False (with an error report)
// when the read ran past the end of the array; the object keeps what was
// read (zeros past the end).
bool ReadObjectFromMemory(ObjectBase& object, const ArchiveByteArray& bytes, uint32_t flags);
// Makes the stored fields of target equal to those of source (two objects
// of the same class), then calls target's AfterLoad(4). Refused with an
// error, leaving target unchanged, when the classes differ or when objects
// of a variable layout have different layouts.
bool CopyObjectData(ObjectBase& source, ObjectBase& target);

}  // namespace orrery
