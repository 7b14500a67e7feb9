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
// them) and the class's fields followed by one the class no longer has
// (every field is then looked up by name).
//
// Counters: ns_per_object, and for ours x_csharp: its time per object over
// the median of the C# peer's repetitions (the rounds alternate them), so that the
// median of x_csharp over repetitions is the ratio of the medians. Goal:
// x_csharp <= 2. Each runs five repetitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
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

constexpr int64_t kIterations = 5;
constexpr int kRepetitions = 5;
BENCHMARK(CsharpConstructAndAssign)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedRead)->Unit(benchmark::kMillisecond)->Iterations(kIterations);
BENCHMARK(OurStoredFieldNamedReadOfAnotherLayout)->Unit(benchmark::kMillisecond)->Iterations(kIterations);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN(orrery::kRepetitions);
