// Reading a content bundle of about 100 MB of mixed assets (a third noise
// like compressed pictures, a third smooth float arrays like meshes, a third
// text like shaders; 100 object-store files of 1 MB), LZMA-compressed:
//   BundleOpenAndRead      our streamed reader handed the whole archive,
//                          the bundle made from it (every contained file
//                          opened in the object store) and every file's bytes
//                          read through the store, then unloaded
//   LzmaDecodeOneCall      the peer: liblzma decoding the same compressed
//                          payload into memory in one call
//   BundleStreamed64K      as BundleOpenAndRead, the archive handed over in
//                          64 KB pieces from a producer thread (a download)
// Goals: BundleOpenAndRead / LzmaDecodeOneCall <= 1.2,
// BundleStreamed64K / BundleOpenAndRead <= 1.1. The archive is written once
// to the temporary folder (LZMA level 1, which decodes like any level) and
// reused by later runs. Times are of the whole process (the reader decodes
// on a thread of its own), wall and processor time both reported.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/ContentBundles.h"
#include "content/ContentFiles.h"
#include "content/ContentToolStartup.h"
#include "content/ObjectStoreFileWriter.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/ContentArchiveFormat.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {
namespace {

constexpr int kFileCount = 100;
constexpr size_t kFileBytes = 1 << 20;
constexpr size_t kPieceBytes = 64 * 1024;
constexpr uint16_t kAssetClassId = 150;

// One asset file: a single object whose bytes are the asset's data.
std::vector<uint8_t> AssetFile(int index) {
  std::mt19937 random(static_cast<uint32_t>(index) * 7919u + 1);
  std::vector<uint8_t> data(kFileBytes);
  switch (index % 3) {
    case 0:  // noise, like compressed pictures
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      break;
    case 1: {  // smooth float arrays, like vertex positions and normals
      float* values = reinterpret_cast<float*>(data.data());
      float x = 0.0f;
      for (size_t i = 0; i < kFileBytes / sizeof(float); ++i) {
        x += static_cast<float>(random() % 1000) * 1e-4f - 0.05f;
        values[i] = (i % 3 == 0) ? x : static_cast<float>(i % 97) * 0.01f;
      }
      break;
    }
    default: {  // text, like shaders
      static const char* const kWords[] = {"pass ", "stage ", "color ", "texture ", "combine ", "lighting on; ",
                                           "{ ", "} ", "\n  ", "surface_map ", "gloss ", "= (0.5, 0.5, 1, 1); "};
      size_t at = 0;
      while (at < kFileBytes) {
        const char* word = kWords[random() % 12];
        for (const char* c = word; *c != '\0' && at < kFileBytes; ++c) data[at++] = static_cast<uint8_t>(*c);
      }
      break;
    }
  }
  ObjectStoreFileWriter writer;
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.typeId = kAssetClassId;
  entry.classId = kAssetClassId;
  entry.bytes = std::move(data);
  writer.AddObject(std::move(entry));
  ObjectStoreWriteSettings settings;
  settings.writeLayouts = false;
  std::vector<uint8_t> bytes;
  LabeledString error;
  if (!writer.Write(settings, bytes, error)) std::fprintf(stderr, "asset file: %s\n", error.CStr());
  return bytes;
}

struct BenchArchive {
  std::vector<uint8_t> archive;
  // The LZMA payload (13-byte header, then the coded data) and its decoded size.
  const uint8_t* lzma = nullptr;
  size_t lzmaSize = 0;
  uint32_t decodedSize = 0;
  size_t decodedFileBytes = 0;
};

const BenchArchive& Archive() {
  static const BenchArchive made = [] {
    EnsureContentObjectModel();
    BenchArchive bench;
    const std::string path = (std::filesystem::temp_directory_path() / "orrery_bench_bundle_v1.bundle").string();
    LabeledString error;
    if (!ReadContentFile(LabeledString(std::string_view(path)), bench.archive, error)) {
      std::vector<BundleContainedFile> files;
      files.push_back({std::string(kShortBundleMainPrefix) + "bench", AssetFile(-1)});
      for (int i = 0; i < kFileCount; ++i) files.push_back({"assets/asset" + std::to_string(i), AssetFile(i)});
      BundleWriteOptions options;
      options.lzmaLevel = 1;
      if (!WriteContentArchive(files, options, bench.archive, error) ||
          !WriteContentFile(LabeledString(std::string_view(path)), bench.archive.data(), bench.archive.size(), error))
        std::fprintf(stderr, "bench bundle: %s\n", error.CStr());
    }
    ContentArchiveHeader header;
    const uint8_t* cursor = bench.archive.data();
    ParseContentArchiveHeader(header, cursor, bench.archive.data() + bench.archive.size());
    bench.lzma = bench.archive.data() + header.headerSize;
    bench.lzmaSize = bench.archive.size() - header.headerSize;
    bench.decodedSize = static_cast<uint32_t>(bench.lzma[5]) | (static_cast<uint32_t>(bench.lzma[6]) << 8) |
                        (static_cast<uint32_t>(bench.lzma[7]) << 16) | (static_cast<uint32_t>(bench.lzma[8]) << 24);
    return bench;
  }();
  return made;
}

// Makes the bundle from a reader that has all its input, reads every
// contained file's bytes through the object store, and unloads it.
void OpenReadAndUnload(StreamedArchiveReader* reader, benchmark::State& state, std::vector<uint8_t>& scratch) {
  reader->WaitUntilConsumed();
  BundleAsset* bundle = CreateBundleFromArchive(reader, "bench");
  if (bundle == nullptr) {
    state.SkipWithError("the bundle did not open");
    return;
  }
  ObjectStoreManager* store = GetObjectStoreManager();
  size_t read = 0;
  for (const ArchiveFileEntry& entry : reader->CopyEntries()) {
    ObjectStoreFile* file = store->FindFile(entry.name);
    if (file == nullptr) continue;
    const uint32_t size = entry.end - entry.start;
    scratch.resize(size);
    ArchivePageSource::ReadRange(*file->PageSource(), scratch.data(), entry.start, size);
    read += size;
  }
  benchmark::DoNotOptimize(read);
  UnloadBundleFiles(bundle, true);
}

class StoreScope {
 public:
  StoreScope() : store_(new PlayerObjectStoreManager(0, 2)) {}
  ~StoreScope() { delete store_; }

 private:
  PlayerObjectStoreManager* store_;
};

void BundleOpenAndRead(benchmark::State& state) {
  const BenchArchive& bench = Archive();
  StoreScope store;
  std::vector<uint8_t> scratch;
  for (auto _ : state) {
    StreamedArchiveReader* reader = StreamedArchiveReader::Construct(nullptr, 0, 0);
    reader->Retain();
    reader->AppendData(bench.archive.data(), static_cast<uint32_t>(bench.archive.size()), true);
    OpenReadAndUnload(reader, state, scratch);
    reader->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench.decodedSize);
}

void BundleStreamed64K(benchmark::State& state) {
  const BenchArchive& bench = Archive();
  StoreScope store;
  std::vector<uint8_t> scratch;
  for (auto _ : state) {
    StreamedArchiveReader* reader = StreamedArchiveReader::Construct(nullptr, 0, 0);
    reader->Retain();
    std::thread producer([reader, &bench] {
      for (size_t at = 0; at < bench.archive.size(); at += kPieceBytes) {
        const size_t piece = std::min(kPieceBytes, bench.archive.size() - at);
        reader->AppendData(bench.archive.data() + at, static_cast<uint32_t>(piece), at + piece == bench.archive.size());
      }
    });
    producer.join();
    OpenReadAndUnload(reader, state, scratch);
    reader->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench.decodedSize);
}

void LzmaDecodeOneCall(benchmark::State& state) {
  const BenchArchive& bench = Archive();
  for (auto _ : state) {
    lzma_filter properties = {LZMA_FILTER_LZMA1, nullptr};
    lzma_properties_decode(&properties, nullptr, bench.lzma, 5);
    lzma_options_lzma options = *static_cast<lzma_options_lzma*>(properties.options);
    std::free(properties.options);
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = bench.decodedSize;
    options.ext_size_high = 0;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(bench.decodedSize);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) state.SkipWithError("liblzma refused the properties");
    stream.next_in = bench.lzma + 13;
    stream.avail_in = bench.lzmaSize - 13;
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) state.SkipWithError("liblzma did not decode the payload");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench.decodedSize);
}

BENCHMARK(BundleOpenAndRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(5);
BENCHMARK(LzmaDecodeOneCall)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BundleStreamed64K)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace orrery

BENCHMARK_MAIN();
