// What the tests of the global settings managers share: the object model
// started once per process the way core start-up does it (with the shell's
// classes in place of their placeholders), a manager made and put into its
// manager-table slot for one test, round trips through the archive kinds,
// and a builder of expected stored byte images in either byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/PageProviders.h"
#include "core/archive/TransferTraits.h"

namespace orrery::testing {

// Registers every class (the shell's real ones included), builds the
// tables, assigns message ids, sets up the manager table and runs the class
// init hooks; once per process. The log is then told to ask no settings
// (so that no test redirects the process's output to a log file).
void EnsureSettingsObjectModel();

// A manager of class T made through its class factory and placed in its
// manager-table slot; destroyed (and so taken out of the slot) at the end.
template <class T>
class ScopedManager {
 public:
  explicit ScopedManager(int32_t slot) {
    EnsureSettingsObjectModel();
    manager_ = ProduceObjectOfClass<T>();
    SetManagerByIndex(slot, manager_);
  }
  ~ScopedManager() {
    if (manager_ != nullptr) DestroyObjectAndFree(manager_);
  }
  ScopedManager(const ScopedManager&) = delete;
  ScopedManager& operator=(const ScopedManager&) = delete;

  T* operator->() const { return manager_; }
  T& operator*() const { return *manager_; }
  T* Get() const { return manager_; }

 private:
  T* manager_ = nullptr;
};

// An object made through its class factory, not placed anywhere.
template <class T>
class ScopedObject {
 public:
  ScopedObject() {
    EnsureSettingsObjectModel();
    object_ = ProduceObjectOfClass<T>();
  }
  ~ScopedObject() {
    if (object_ != nullptr) DestroyObjectAndFree(object_);
  }
  ScopedObject(const ScopedObject&) = delete;
  ScopedObject& operator=(const ScopedObject&) = delete;
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  T* object_ = nullptr;
};

// The object's binary form written by the binary writer.
std::vector<uint8_t> WriteObjectBytes(ObjectBase& object);
// Reads the object from bytes with the native or the byte-swapped reader;
// returns the bytes consumed.
uint32_t ReadObjectBytes(ObjectBase& object, const std::vector<uint8_t>& bytes);
uint32_t ReadObjectBytesSwapped(ObjectBase& object, const std::vector<uint8_t>& bytes);
// Reads the object by name from bytes stored under `layout`.
void ReadObjectBytesByName(ObjectBase& object, const FieldLayoutNode& layout, const std::vector<uint8_t>& bytes);

// The layout and bytes of a record written as an object of a class named
// `typeName` (older stored layouts are made this way).
template <class Record>
void WriteRecordAsObject(Record& record, const char* typeName, FieldLayoutNode& layout,
                         std::vector<uint8_t>& bytes) {
  BuildFieldLayoutOf(record, typeName, layout, 0);
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer;
  writer.Open(sink);
  record.Transfer(writer);
  writer.Close();
  bytes.assign(array.Data(), array.Data() + array.Size());
}

// An expected stored image, in native or swapped byte order.
class StoredImage {
 public:
  explicit StoredImage(bool swapped = false) : swapped_(swapped) {}

  template <class T>
  StoredImage& Put(T value) {
    if (swapped_) ByteSwapInPlace(value);
    const auto* start = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), start, start + sizeof(T));
    return *this;
  }
  StoredImage& Int(int32_t value) { return Put(value); }
  StoredImage& Float(float value) { return Put(value); }
  StoredImage& Byte(uint8_t value) { return Put(value); }
  // Length, bytes, padding to 4.
  StoredImage& String(const std::string& text) {
    Put(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return Align();
  }
  StoredImage& Align() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  bool swapped_;
  std::vector<uint8_t> bytes_;
};

}  // namespace orrery::testing
