#include "SettingsManagersTestSupport.h"

#include "content/ContentToolStartup.h"
#include "core/log/Log.h"
#include "core/objects/ClassList.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/NameLists.h"
#include "core/threads/ThreadIds.h"
#include "core/archive/ObjectArchiveOperations.h"

namespace orrery::testing {

void EnsureSettingsObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  // The player's whole class set, the shell's among it, as the content
  // tool's start-up registers it: the tests of this program share one
  // object model, and the content tool takes any registered model for a
  // whole one (a model of the shell's classes alone made it build
  // placeholders without fields for every later scene).
  EnsureContentObjectModel();
  SetLogFileSettingProvider(nullptr);
}

namespace {

ArchiveByteArray ToArray(const std::vector<uint8_t>& bytes) {
  ArchiveByteArray array;
  array.Reserve(static_cast<uint32_t>(bytes.size()));
  for (uint8_t byte : bytes) array.PushBack(byte);
  return array;
}

template <class Reader>
uint32_t ReadWith(ObjectBase& object, const std::vector<uint8_t>& bytes, uint32_t flags) {
  const ArchiveByteArray array = ToArray(bytes);
  ByteArrayPageSource source(array);
  Reader reader(flags);
  reader.Open(source, 0, array.Size());
  if constexpr (Reader::kIsSwapped) {
    object.TransferReadSwapped(reader);
  } else {
    object.TransferRead(reader);
  }
  return reader.Close();
}

}  // namespace

std::vector<uint8_t> WriteObjectBytes(ObjectBase& object) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer;
  writer.Open(sink);
  object.TransferWrite(writer);
  writer.Close();
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

uint32_t ReadObjectBytes(ObjectBase& object, const std::vector<uint8_t>& bytes) {
  return ReadWith<BinaryObjectReader>(object, bytes, 0);
}

uint32_t ReadObjectBytesSwapped(ObjectBase& object, const std::vector<uint8_t>& bytes) {
  return ReadWith<SwappedBinaryObjectReader>(object, bytes, kArchiveSwapped);
}

void ReadObjectBytesByName(ObjectBase& object, const FieldLayoutNode& layout, const std::vector<uint8_t>& bytes) {
  const ArchiveByteArray array = ToArray(bytes);
  ByteArrayPageSource source(array);
  NamedFieldReader reader;
  reader.Init(&layout, 0, array.Size(), 0);
  reader.Open(source);
  ReadObjectByName(object, reader);
  reader.Close();
}

}  // namespace orrery::testing
