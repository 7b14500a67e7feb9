// Loading stored script fields against C# code making the same objects:
// 10,000 objects of a class of 20 mixed fields (numbers, strings, vectors, a
// colour, a rotation, an array of 100 floats, a list of 10 strings) read
// from their stored bytes (the binary form of object-store files, one
// object after another in memory) into new, constructed script objects,
// against a C# method in the same process that constructs 10,000 objects
// and assigns them the same values.
//
// Ours in three forms: the native-order reader (the file's layout is the
// class's own), and the by-name reader, which is how levels built by the
// content tool are read (one reader per object over its stored bytes and
// the stored layout, with the comparison kept for the stored type, as the
// object-store file does), over two stored layouts: the class's own (the
// fields are then read in the class's order from where the layout puts
// them) and the class's fields followed by one the class no longer has.
// Three more stored layouts differ among the class's first fields: one the
// class no longer has stored between two of the class's fields, one of the
// class's fields missing (a field added to the class after the level was
// built: it keeps its constructed value), and two of the class's fields
// stored in the other order. The fields before the change are looked up by
// name, those after it (stored as the class lays them out) read in place.
//
// Counters: ns_per_object, and for ours x_csharp: its time per object over
// the median of the C# peer's repetitions (the rounds alternate them), so that the
// median of x_csharp over repetitions is the ratio of the medians. Goal:
// x_csharp <= 2. Each runs five repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "PeerMedian.h"
#include "ScriptBenchRuntime.h"
#include "core/archive/BinaryObjectReader.h"
#include "core/archive/BinaryObjectWriter.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/StoredNames.h"
#include "core/archive/PageProviders.h"
#include "script/ScriptFieldTransfer.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptStrings.h"

namespace orrery {
namespace {

constexpr int kObjects = 10000;

struct FieldFixture {
  ScriptClass* targetClass = nullptr;
  ScriptMethod* build = nullptr;
  ArchiveByteArray bytes{kLabelTempScratch};
  uint32_t objectBytes = 0;
  // The stored layout of one object (a root over the class's fields).
  FieldLayoutNode layout;
  StoredLayoutMatch match;
  // The same objects with an Int32 the class no longer has after its
  // fields.
  ArchiveByteArray retiredBytes{kLabelTempScratch};
  uint32_t retiredObjectBytes = 0;
  FieldLayoutNode retiredLayout;
  StoredLayoutMatch retiredMatch;
  // Layouts changed among the first fields (count, level, score: three
  // Int32s at bytes 0, 4 and 8, before any field of varying size).
  struct ChangedLayout {
    ArchiveByteArray bytes{kLabelTempScratch};
    uint32_t objectBytes = 0;
    FieldLayoutNode layout;
    StoredLayoutMatch match;
  };
  ChangedLayout retiredBetween;
  ChangedLayout newField;
  ChangedLayout newOrder;

  FieldFixture() {
    ScriptManager& manager = bench::StartBenchScripts();
    targetClass = manager.GetClassCache().Find(bench::kBenchNamespace, "FieldTarget");
    build = GetScriptRuntimeApi().ScriptApiClassGetMethod(targetClass, "Build", 1);
    ScriptObject* source = NewScriptObject(targetClass);
    ConstructScriptObject(source);
    ScriptObject* exception = nullptr;
    GetScriptRuntimeApi().ScriptApiInvokeMethod(GetScriptRuntimeApi().ScriptApiClassGetMethod(targetClass, "Fill", 0),
                                                source, nullptr, &exception);
    ArchiveByteArray one(kLabelTempScratch);
    {
      ByteArrayPageSink sink(one);
      BinaryObjectWriter writer(0);
      writer.Open(sink);
      TransferScriptFields(writer, source, targetClass, ScriptFieldOwner{});
      writer.Close();
    }
    objectBytes = one.Size();
    {
      FieldLayoutBuilder builder(layout, 0, nullptr, 0);
      builder.BeginField(kRootFieldName, kRecordTypeName, nullptr, 0);
      TransferScriptFields(builder, source, targetClass, ScriptFieldOwner{});
      builder.EndField();
    }
    NamedFieldReader::RegisterPrimitiveConverters();
    bytes.Reserve(objectBytes * kObjects);
    bytes.Resize(objectBytes * kObjects);
    for (int i = 0; i < kObjects; ++i) std::memcpy(bytes.Data() + static_cast<size_t>(i) * objectBytes, one.Data(), objectBytes);
    retiredLayout = layout;
    FieldLayoutNode* retired = retiredLayout.AddChild();
    retired->typeName = kInt32TypeName;
    retired->fieldName = "retired";
    retired->byteSize = 4;
    retiredObjectBytes = objectBytes + 4;
    retiredBytes.Reserve(retiredObjectBytes * kObjects);
    retiredBytes.Resize(retiredObjectBytes * kObjects);
    std::memset(retiredBytes.Data(), 0, retiredBytes.Size());
    for (int i = 0; i < kObjects; ++i)
      std::memcpy(retiredBytes.Data() + static_cast<size_t>(i) * retiredObjectBytes, one.Data(), objectBytes);

    const std::vector<uint8_t> object(one.Data(), one.Data() + objectBytes);
    // A retired Int32 between score and speed.
    std::vector<uint8_t> between(object.begin(), object.begin() + 12);
    between.insert(between.end(), 4, 0);
    between.insert(between.end(), object.begin() + 12, object.end());
    MakeChanged(retiredBetween, {0, 1, 2, -1, 3}, between);
    // No level: the class added it after the objects were stored.
    std::vector<uint8_t> missing(object.begin(), object.begin() + 4);
    missing.insert(missing.end(), object.begin() + 8, object.end());
    MakeChanged(newField, {0, 2}, missing);
    // level stored before count.
    std::vector<uint8_t> swapped(object.begin() + 4, object.begin() + 8);
    swapped.insert(swapped.end(), object.begin(), object.begin() + 4);
    swapped.insert(swapped.end(), object.begin() + 8, object.end());
    MakeChanged(newOrder, {1, 0, 2}, swapped);
  }

  // The stored layout whose first children are the class's children named
  // by `front` (-1: a retired Int32), then the class's children after the
  // highest named; kObjects copies of `object` as its bytes.
  void MakeChanged(ChangedLayout& changed, std::initializer_list<int> front, const std::vector<uint8_t>& object) {
    changed.layout.typeName = layout.typeName;
    changed.layout.fieldName = layout.fieldName;
    changed.layout.byteSize = -1;
    changed.layout.version = layout.version;
    changed.layout.metaFlags = layout.metaFlags;
    int highest = -1;
    for (int index : front) {
      FieldLayoutNode* child = changed.layout.AddChild();
      if (index < 0) {
        child->typeName = kInt32TypeName;
        child->fieldName = "retired";
        child->byteSize = 4;
        continue;
      }
      *child = layout.Child(static_cast<size_t>(index));
      highest = std::max(highest, index);
    }
    for (size_t index = static_cast<size_t>(highest + 1); index < layout.ChildCount(); ++index) {
      *changed.layout.AddChild() = layout.Child(index);
    }
    changed.objectBytes = static_cast<uint32_t>(object.size());
    changed.bytes.Reserve(changed.objectBytes * kObjects);
    changed.bytes.Resize(changed.objectBytes * kObjects);
    for (int i = 0; i < kObjects; ++i) {
      std::memcpy(changed.bytes.Data() + static_cast<size_t>(i) * changed.objectBytes, object.data(), object.size());
    }
  }
};

FieldFixture& Fixture() {
  static FieldFixture fixture;
  return fixture;
}

class ObjectClock {
 public:
  ObjectClock() : start_(std::chrono::steady_clock::now()) {}
  double NanosecondsPerObject(int64_t iterations) const {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    const double objects = static_cast<double>(iterations) * kObjects;
    return objects > 0 ? static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / objects
                       : 0.0;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

bench::PeerFigures gCsharpNs;

void Report(benchmark::State& state, double ns) {
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["ns_per_object"] = ns;
}

void CsharpConstructAndAssign(benchmark::State& state) {
  FieldFixture& fixture = Fixture();
  int32_t count = kObjects;
  void* arguments[1] = {&count};
  ObjectClock clock;
  for (auto _ : state) {
    ScriptObject* exception = nullptr;
    benchmark::DoNotOptimize(GetScriptRuntimeApi().ScriptApiInvokeMethod(fixture.build, nullptr, arguments, &exception));
  }
  const double ns = clock.NanosecondsPerObject(state.iterations());
  gCsharpNs.Add(ns, state.iterations());
  Report(state, ns);
}

void OurStoredFieldRead(benchmark::State& state) {
  FieldFixture& fixture = Fixture();
  const ScriptFieldOwner owner;
  ObjectClock clock;
  for (auto _ : state) {
    ByteArrayPageSource source(fixture.bytes);
    BinaryObjectReader reader(0);
    reader.Open(source, 0, fixture.bytes.Size());
    for (int i = 0; i < kObjects; ++i) {
      ScriptObject* object = NewScriptObject(fixture.targetClass);
      ConstructScriptObject(object);
      TransferScriptFields(reader, object, fixture.targetClass, owner);
      benchmark::DoNotOptimize(object);
    }
    reader.Close();
  }
  const double ours = clock.NanosecondsPerObject(state.iterations());
  Report(state, ours);
  state.counters["x_csharp"] = gCsharpNs.RatioOf(ours);
}

// One reader per object, as the object-store file reads objects by name.
void ReadByName(benchmark::State& state, const ArchiveByteArray& bytes, uint32_t objectBytes,
                const FieldLayoutNode& layout, StoredLayoutMatch& match) {
  FieldFixture& fixture = Fixture();
  const ScriptFieldOwner owner;
  ObjectClock clock;
  for (auto _ : state) {
    ByteArrayPageSource source(bytes);
    for (int i = 0; i < kObjects; ++i) {
      ScriptObject* object = NewScriptObject(fixture.targetClass);
      ConstructScriptObject(object);
      NamedFieldReader reader;
      reader.Init(&layout, static_cast<uint32_t>(i) * objectBytes, objectBytes, 0);
      reader.SetLayoutMatch(&match);
      reader.Open(source);
      if (reader.BeginField(kRootFieldName, kRecordTypeName, nullptr) != NamedFieldReader::kFieldAbsent) {
        TransferScriptFields(reader, object, fixture.targetClass, owner);
        reader.EndField();
      }
      reader.Close();
      benchmark::DoNotOptimize(object);
    }
  }
  const double ours = clock.NanosecondsPerObject(state.iterations());
  Report(state, ours);
  state.counters["x_csharp"] = gCsharpNs.RatioOf(ours);
}

void OurStoredFieldNamedRead(benchmark::State& state) {
  FieldFixture& fixture = Fixture();
  ReadByName(state, fixture.bytes, fixture.objectBytes, fixture.layout, fixture.match);
}

void OurStoredFieldNamedReadOfAnotherLayout(benchmark::State& state) {
  FieldFixture& fixture = Fixture();
  ReadByName(state, fixture.retiredBytes, fixture.retiredObjectBytes, fixture.retiredLayout, fixture.retiredMatch);
}

// One object read by name from the changed layout and written back in the
// class's own layout: the bytes of the filled object, but for `keptField`
// (a field the stored layout lacks, at that byte offset, -1 for none),
// which keeps what construction gave it.
bool ReadsAsTheFilledObject(FieldFixture::ChangedLayout& changed, int keptField) {
  FieldFixture& fixture = Fixture();
  ScriptObject* object = NewScriptObject(fixture.targetClass);
  ConstructScriptObject(object);
  ArchiveByteArray constructed(kLabelTempScratch);
  {
    ByteArrayPageSink sink(constructed);
    BinaryObjectWriter writer(0);
    writer.Open(sink);
    TransferScriptFields(writer, object, fixture.targetClass, ScriptFieldOwner{});
    writer.Close();
  }
  ByteArrayPageSource source(changed.bytes);
  NamedFieldReader reader;
  reader.Init(&changed.layout, 0, changed.objectBytes, 0);
  reader.Open(source);
  if (reader.BeginField(kRootFieldName, kRecordTypeName, nullptr) != NamedFieldReader::kFieldAbsent) {
    TransferScriptFields(reader, object, fixture.targetClass, ScriptFieldOwner{});
    reader.EndField();
  }
  reader.Close();
  ArchiveByteArray read(kLabelTempScratch);
  {
    ByteArrayPageSink sink(read);
    BinaryObjectWriter writer(0);
    writer.Open(sink);
    TransferScriptFields(writer, object, fixture.targetClass, ScriptFieldOwner{});
    writer.Close();
  }
  std::vector<uint8_t> expected(fixture.bytes.Data(), fixture.bytes.Data() + fixture.objectBytes);
  if (keptField >= 0) std::memcpy(expected.data() + keptField, constructed.Data() + keptField, 4);
  return read.Size() == expected.size() && std::memcmp(read.Data(), expected.data(), expected.size()) == 0;
}

void ReadChangedByName(benchmark::State& state, FieldFixture::ChangedLayout& changed, int keptField) {
  if (!ReadsAsTheFilledObject(changed, keptField)) {
    state.SkipWithError("the changed layout does not read back as the stored object");
    return;
  }
  ReadByName(state, changed.bytes, changed.objectBytes, changed.layout, changed.match);
}
void OurStoredFieldNamedReadRetiredBetween(benchmark::State& state) {
  ReadChangedByName(state, Fixture().retiredBetween, -1);
}
// level (bytes 4-7) is the field the stored objects lack.
void OurStoredFieldNamedReadNewField(benchmark::State& state) { ReadChangedByName(state, Fixture().newField, 4); }
void OurStoredFieldNamedReadNewOrder(benchmark::State& state) { ReadChangedByName(state, Fixture().newOrder, -1); }

constexpr int64_t kIterations = 5;
constexpr int kRepetitions = 5;
BENCHMARK(CsharpConstructAndAssign)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedReadOfAnotherLayout)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedReadRetiredBetween)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedReadNewField)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedReadNewOrder)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
