// Writes the seed corpus of the archive_named_reader fuzz target: the
// current layout and stored bytes of the fuzz record, under several option
// bytes, and the bytes of an older layout (fields renamed and reordered).
//
// Usage: archive_named_reader_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "ArchiveFuzzRecords.h"
#include "LayoutRecordInput.h"
#include "core/archive/FieldLayoutRecord.h"
#include "core/archive/PageProviders.h"

using namespace orrery;

namespace {

template <class Record>
std::vector<uint8_t> SeedOf(Record& record, uint8_t options) {
  FieldLayoutNode layout;
  BuildFieldLayoutOf(record, fuzz::kFuzzRecordTypeName, layout, 0);
  return fuzz::LayoutRecordSeed(options, layout, false,
                                fuzz::StoredBytes(options & 16 ? kArchiveFileReferences : 0,
                                                  [&](BinaryObjectWriter& writer) { record.Transfer(writer); }));
}

// An older form of the record: a field under its former name, others in
// another order and type.
struct OlderRecord {
  int16_t count = 12;
  LabeledString name = "older";
  float precise = 0.5f;
  std::vector<fuzz::FuzzPart> parts;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(name, "name");
    transfer.Transfer(count, "count");
    transfer.Transfer(parts, "parts");
    transfer.Transfer(precise, "precise");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];

  fuzz::FuzzRecord record;
  record.number = 1234;
  record.small = 7;
  record.flag = true;
  record.shortNumber = -12;
  record.mode = fuzz::FuzzMode::kOn;
  record.wide = 1ll << 40;
  record.single = 1.5f;
  record.precise = -0.25;
  record.name = "a stored name";
  record.values = {1, 2, 3, -4};
  record.bytes = {9, 8, 7};
  record.names = {LabeledString("one"), LabeledString(""), LabeledString("three is longer than fifteen")};
  fuzz::FuzzPart part;
  part.weight = 2.0f;
  part.label = "part";
  part.samples = {5, 6};
  record.parts = {part, part};
  record.target.instanceId = 8;
  record.owner.SetInstanceId(10);
  record.triple[1] = 99;
  record.raw = {1, 2, 3, 4, 5};
  record.shorts.PushBack(40000);
  record.shorts.PushBack(7);

  fuzz::FuzzRecord empty;
  OlderRecord older;
  older.parts = {part};

  bool ok = true;
  ok &= fuzz::WriteSeedFile(folder + "/current_native", SeedOf(record, 0x0C));
  ok &= fuzz::WriteSeedFile(folder + "/current_small_blocks", SeedOf(record, 0x00));
  ok &= fuzz::WriteSeedFile(folder + "/current_file_references", SeedOf(record, 0x14));
  ok &= fuzz::WriteSeedFile(folder + "/empty_record", SeedOf(empty, 0x04));
  ok &= fuzz::WriteSeedFile(folder + "/older_layout", SeedOf(older, 0x08));
  if (!ok) std::fprintf(stderr, "could not write the seeds into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
