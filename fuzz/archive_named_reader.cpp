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
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/PageProviders.h"

using namespace orrery;

namespace {

struct BlockedBytes {
  BlockedBytes(const uint8_t* data, size_t size, uint32_t blockSize) {
    const size_t blockCount = (size + blockSize - 1) / blockSize;
    storage.resize(blockCount * blockSize);
    if (size != 0) std::memcpy(storage.data(), data, size);
    for (size_t i = 0; i < blockCount; ++i) blocks.push_back(storage.data() + i * blockSize);
  }
  std::vector<uint8_t> storage;
  std::vector<const uint8_t*> blocks;
};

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
  const uint8_t options = data[0];
  const bool swapped = (options & 1) != 0;
  const int32_t format = (options & 2) != 0 ? 3 : kFieldLayoutCurrentFormat;
  static const uint32_t kBlockSizes[4] = {4, 8, 16, 256};
  const uint32_t blockSize = kBlockSizes[(options >> 2) & 3];
  const uint32_t flags = (swapped ? kArchiveSwapped : 0) | ((options & 16) != 0 ? kArchiveFileReferences : 0);

  const uint8_t* cursor = data + 1;
  const uint8_t* end = data + size;
  FieldLayoutNode layout;
  if (ReadFieldLayoutRecord(cursor, end, format, swapped, layout) != FieldLayoutParseResult::kOk) return 0;

  // The layout tree's own operations.
  FieldLayoutNode copy(layout);
  if (!(copy == layout)) __builtin_trap();
  (void)layout.FindByPath("parts.items.item.label");

  const uint32_t objectSize = static_cast<uint32_t>(end - cursor);
  BlockedBytes blocked(cursor, objectSize, blockSize);
  MemoryBlockPageSource source(blocked.blocks, objectSize, blockSize);

  ReadByName<fuzz::FuzzRecord>(layout, source, objectSize, flags);
  ReadByName<fuzz::FuzzRecordReordered>(layout, source, objectSize, flags);
  if (swapped) {
    ReadBinary<SwappedBinaryObjectReader>(source, objectSize, flags);
  } else {
    ReadBinary<BinaryObjectReader>(source, objectSize, flags);
  }
  return 0;
}
