// Reading an object-store file of 100,000 small objects: through the raw
// binary reader (the stored layout is the class's own) and through the named
// reader (the file was written with an older layout of the class), each
// compared with the peer of reading the same file's bytes into memory with
// one read call. Opening the file (header and metadata) is part of every
// iteration; the file stays in the operating system's cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"

namespace orrery {
namespace {

// Times reading every stored object back out of an object-store file. The first call of Files()
// builds two files holding the same values, one in the layout of BenchParticle and one in that of
// OlderParticle, and keeps their paths and sizes. Each read benchmark hands one of them to
// ReadEveryObject, which opens it anew in each iteration and reads ids 1 to kObjectCount. Files()
// is called before the timed loop, so building is not measured. Report counts the whole file as
// bytes for the peer and the readers alike, so their rates compare directly.
constexpr int32_t kObjectCount = 100000;

// A small stored object: 36 bytes.
class BenchParticle : public ContentObjectBase {
  ORRERY_DECLARE_OBJECT_CLASS(BenchParticle, ContentObjectBase, 237)
  ORRERY_DECLARE_TRANSFER(BenchParticle)
 public:
  BenchParticle(AllocationLabel label, ObjectCreationMode mode) : ContentObjectBase(label, mode) {}
  int32_t serial = 0;
  float x = 0, y = 0, z = 0;
  float weight = 0;
  uint8_t kind = 0;
  bool visible = false;
  ObjectRef next;
  int32_t group = 0;
};

template <class TransferFunction>
void BenchParticle::Transfer(TransferFunction& transfer) {
  // The order of these calls is the stored order, and the same function serves both the layout
  // description and the written bytes, so a field added or moved here changes the two together.
  Super::Transfer(transfer);
  transfer.Transfer(serial, "serial");
  transfer.Transfer(x, "x");
  transfer.Transfer(y, "y");
  transfer.Transfer(z, "z");
  transfer.Transfer(weight, "weight");
  transfer.Transfer(kind, "kind");
  transfer.Transfer(visible, "visible");
  // kind and visible take one byte each, which ends them at byte 22 counted from serial; the
  // padding brings next to byte 24.
  transfer.Align();
  transfer.Transfer(next, "next");
  transfer.Transfer(group, "group");
}

ORRERY_IMPLEMENT_TRANSFER(BenchParticle)
void BenchParticle::RegisterClass() { RegisterConcreteClass<BenchParticle>(); }

// The class as an older program stored it: no group, the weight as a
// double under its former place, the kind as a 32-bit number.
struct OlderParticle {
  int32_t serial = 0;
  double weight = 0;
  float x = 0, y = 0, z = 0;
  int32_t kind = 0;
  bool visible = false;
  ObjectRef next;
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The names match those in BenchParticle, since the named reader pairs stored fields with the
    // class's by name; weight sits second here and is eight bytes wide instead of four.
    transfer.Transfer(serial, "serial");
    transfer.Transfer(weight, "weight");
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(kind, "kind");
    transfer.Transfer(visible, "visible");
    // Counted from serial, visible ends at byte 29 here (4 + 8 + 12 + 4 + 1), so next starts at
    // 32.
    transfer.Align();
    transfer.Transfer(next, "next");
  }
};

template <class Write>
std::vector<uint8_t> Bytes(Write write) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(kArchiveFileReferences);
  writer.Open(sink);
  write(writer);
  writer.Close();
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

struct BenchFiles {
  std::string current;
  std::string older;
  uint64_t currentBytes = 0;
  uint64_t olderBytes = 0;
};

// Builds the whole file in memory, then writes it out. The second step runs only if the first
// succeeds, and size is set only when both do.
bool WriteFile(const std::string& path, const ObjectStoreFileWriter& writer, uint64_t& size) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!writer.Write({}, bytes, error) || !WriteContentFile(path.c_str(), bytes.data(), bytes.size(), error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.CStr());
    return false;
  }
  size = bytes.size();
  return true;
}

const BenchFiles& Files() {
  static const BenchFiles files = [] {
    // The object model and the class must be registered before ProduceObjectOfClass can make a
    // particle.
    EnsureContentObjectModel();
    BenchParticle::RegisterClass();
    BenchFiles made;
    made.current = "/tmp/orrery_bench_objectstore_current.assets";
    made.older = "/tmp/orrery_bench_objectstore_older.assets";
    BenchParticle* particle = ProduceObjectOfClass<BenchParticle>();
    FieldLayoutNode currentLayout;
    BuildObjectFieldLayout(*particle, currentLayout, kArchiveFileReferences | kArchiveCompareLayout);
    OlderParticle older;
    FieldLayoutNode olderLayout;
    // Named BenchParticle, and stored below under that class's id, so the file presents this
    // layout as another form of the same class.
    BuildFieldLayoutOf(older, "BenchParticle", olderLayout, 0);
    ObjectStoreFileWriter currentWriter;
    ObjectStoreFileWriter olderWriter;
    currentWriter.SetLayout(BenchParticle::kClassId, currentLayout);
    olderWriter.SetLayout(BenchParticle::kClassId, olderLayout);
    // One particle and one older struct are refilled for every id, so both files get equal values.
    // Id 123, for example, gives x 61.5, weight 4, kind 3, visible true and, in the current file
    // only, group 1; y, z and next keep their defaults.
    for (int32_t id = 1; id <= kObjectCount; ++id) {
      particle->serial = older.serial = id;
      particle->x = older.x = static_cast<float>(id) * 0.5f;
      particle->weight = static_cast<float>(id % 7);
      older.weight = id % 7;
      particle->kind = static_cast<uint8_t>(id % 5);
      older.kind = id % 5;
      particle->visible = older.visible = (id & 1) != 0;
      particle->group = id / 100;
      currentWriter.AddObject(ObjectStoreWriteEntry{
          id, BenchParticle::kClassId, BenchParticle::kClassId, false,
          Bytes([&](BinaryObjectWriter& writer) { particle->TransferWrite(writer); })});
      olderWriter.AddObject(ObjectStoreWriteEntry{
          id, BenchParticle::kClassId, BenchParticle::kClassId, false,
          Bytes([&](BinaryObjectWriter& writer) { older.Transfer(writer); })});
    }
    DestroyObjectAndFree(particle);
    WriteFile(made.current, currentWriter, made.currentBytes);
    WriteFile(made.older, olderWriter, made.olderBytes);
    return made;
  }();
  return files;
}

void Report(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kObjectCount);
}

// The peer: the same file's bytes into memory with one read call.
void BM_ReadFileBytesWithOneRead(benchmark::State& state) {
  const BenchFiles& files = Files();
  const std::string& path = state.range(0) == 0 ? files.current : files.older;
  const uint64_t size = state.range(0) == 0 ? files.currentBytes : files.olderBytes;
  std::vector<uint8_t> buffer(size);
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // Unbuffered, so fread does not go through a stdio buffer; the call has to come before the
    // first read on the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, size);
}

// Every object read as the object store reads it: produced through its
// factory, read, then destroyed (deferred: not registered).
void ReadEveryObject(benchmark::State& state, const std::string& path, uint64_t size, bool intoOneObject) {
  BenchParticle* reused = intoOneObject ? ProduceObjectOfClass<BenchParticle>() : nullptr;
  // 64 bits wide: the serials 1 to 100,000 add up to 5,000,050,000 in one iteration, already past
  // a 32-bit integer.
  int64_t checksum = 0;
  for (auto _ : state) {
    ObjectStoreFile file;
    CompanionDataFile* const none[3] = {nullptr, nullptr, nullptr};
    if (!file.OpenFromPath(path.c_str(), none, kObjectStoreFileBlockSize, 2, 0, 0)) {
      state.SkipWithError("the file does not open");
      break;
    }
    for (int32_t id = 1; id <= kObjectCount; ++id) {
      // Set again for each id: a null pointer makes ReadObject produce the object and hand it back
      // here, while a non-null one is reused for the read.
      ObjectBase* object = reused;
      const FieldLayoutNode* layout = nullptr;
      bool converted = false;
      file.ReadObject(id, 0, true, true, layout, converted, object);
      checksum += static_cast<BenchParticle*>(object)->serial;
      // Destroyed inside the timed loop, so the figures for new objects include destruction, and
      // only one such object is held at a time.
      if (!intoOneObject) DestroyObjectAndFree(object);
    }
  }
  benchmark::DoNotOptimize(checksum);
  if (reused != nullptr) DestroyObjectAndFree(reused);
  Report(state, size);
}

void BM_RawReadNewObjects(benchmark::State& state) {
  ReadEveryObject(state, Files().current, Files().currentBytes, false);
}
// Unlike BM_RawReadNewObjects, this leaves out producing and destroying an object per id, so the
// difference between them is the cost of those two.
void BM_RawReadIntoOneObject(benchmark::State& state) {
  ReadEveryObject(state, Files().current, Files().currentBytes, true);
}
void BM_NamedReadNewObjects(benchmark::State& state) {
  ReadEveryObject(state, Files().older, Files().olderBytes, false);
}
void BM_NamedReadIntoOneObject(benchmark::State& state) {
  ReadEveryObject(state, Files().older, Files().olderBytes, true);
}

BENCHMARK(BM_ReadFileBytesWithOneRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadNewObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadIntoOneObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamedReadNewObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamedReadIntoOneObject)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
