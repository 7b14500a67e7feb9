// Feeds arbitrary bytes to the archive readers as a stored field layout
// followed by an object's stored bytes.
//
// Input: one option byte (bit 0 byte-swapped, bit 1 an older layout format,
// bits 2-3 the block size, bit 4 file references), then one field-layout
// record, then the object's bytes. The layout is parsed; when it parses, the
// object is read by name twice (in stored order and in another order) and
// through both binary readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArchiveFuzzRecords.h"
#include "LayoutRecordInput.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/PageProviders.h"

using namespace orrery;

namespace {

template <class Record>
void ReadByName(const FieldLayoutNode& layout, ArchivePageSource& source, uint32_t size, uint32_t flags) {
  NamedFieldReader reader;
  reader.Init(&layout, 0, size, flags);
  reader.Open(source);
  Record record;
  if (reader.BeginField(kRootFieldName, fuzz::kFuzzRecordTypeName, nullptr) > 0) {
    record.Transfer(reader);
    reader.EndField();
  }
  reader.Close();
}

template <class Reader>
void ReadBinary(ArchivePageSource& source, uint32_t size, uint32_t flags) {
  Reader reader(flags);
  reader.Open(source, 0, size);
  fuzz::FuzzRecord record;
  record.Transfer(reader);
  reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  NamedFieldReader::RegisterPrimitiveConverters();
  NamedFieldReader::RegisterFieldNameAlias(fuzz::kFuzzRecordTypeName, "count", "number");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t format = (data[0] & 2) != 0 ? 3 : kFieldLayoutCurrentFormat;
  fuzz::LayoutRecordInput input;
  if (!input.Read(data, size, format)) return 0;
  const bool swapped = input.swapped;
  const uint32_t flags = (swapped ? kArchiveSwapped : 0) | ((input.options & 16) != 0 ? kArchiveFileReferences : 0);
  const FieldLayoutNode& layout = input.layout;

  // The layout tree's own operations.
  FieldLayoutNode copy(layout);
  if (!(copy == layout)) __builtin_trap();
  (void)layout.FindByPath("parts.items.item.label");

  const uint32_t objectSize = input.objectSize;
  MemoryBlockPageSource source = input.Source();

  ReadByName<fuzz::FuzzRecord>(layout, source, objectSize, flags);
  ReadByName<fuzz::FuzzRecordReordered>(layout, source, objectSize, flags);
  if (swapped) {
    ReadBinary<SwappedBinaryObjectReader>(source, objectSize, flags);
  } else {
    ReadBinary<BinaryObjectReader>(source, objectSize, flags);
  }
  return 0;
}
