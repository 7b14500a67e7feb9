// Feeds arbitrary bytes to the content-bundle readers, whole and streamed.
// The first byte chooses how the rest is cut into pieces for the streamed
// reader (1 byte up to 1 MB); the rest is the archive:
//   - written to a file and opened in place (CreateBundleFromFile);
//   - handed to a streamed reader in those pieces, polled meanwhile, and
//     turned into a bundle (CreateBundleFromArchive); the reader's worker
//     runs on its own thread for one input in eight, on the producer's
//     thread for the others (a thread per input would make every run wait
//     for the scheduler);
//   - for one input in eight, handed whole to a bundle request
//     (BundleFromMemoryRequest, run at once without a loader).
// Every bundle that opens loads its main asset and all its assets, then is
// unloaded with them; each input gets a fresh object store, so nothing of
// one input is left for the next. Decoded payloads are capped at 8 MB (the
// player's cap is 2 GB), so that a small input cannot take the time limit
// by asking for gigabytes of zeros.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/archive/NamedFieldReader.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectModelStartup.h"
#include "core/threads/ThreadIds.h"
#include "objectstore/SceneServices.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "objectstore/PlayerObjectStoreManager.h"
#include "objectstore/content/ArchiveDataStage.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"
#include "objectstore/content/StreamedArchiveReader.h"

using namespace orrery;

namespace {

constexpr uint32_t kFuzzDecodeLimit = 8u << 20;
constexpr size_t kMaxAssetsPerBundle = 64;

std::string& BundlePath() {
  static std::string path;
  return path;
}

bool Start() {
  // Every damaged bundle is reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  // The object model with the object store's classes (the bundle classes
  // among them); the classes of higher layers stay placeholders, read by
  // the same reader. Nothing above the object store is linked, so that the
  // fuzzer walks only the code that reads bundles.
  SetMainThreadId(GetCurrentThreadId());
  InstallSceneServices();
  RegisterAllClasses();
  BuildObjectModelTables();
  RunClassInitHooks();
  if (!HasInstanceIdMap()) CreateInstanceIdMap();
  NamedFieldReader::RegisterPrimitiveConverters();
  SetArchiveDecodeLimit(kFuzzDecodeLimit);
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  BundlePath() = (base / ("orrery-bundle-fuzz-" + std::to_string(::getpid()) + ".bundle")).string();
  return true;
}

// What an opened bundle offers, then its unloading with everything loaded.
void UseAndUnload(BundleAsset* bundle) {
  if (bundle == nullptr) return;
  bundle->GetMainAsset();
  ClassIdAssetFilter anything(ObjectBase::kClassId);
  std::vector<ObjectBase*> assets;
  const BundleAsset::EntryRange range{0, std::min(bundle->GetContainer().size(), kMaxAssetsPerBundle)};
  bundle->CollectAssets(range, anything, assets, false);
  bundle->ContainsName("Anything");
  UnloadBundleFiles(bundle, true);
}

void ReadWhole(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(BundlePath().c_str(), "wb");
  if (file == nullptr) return;
  if (size != 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  UseAndUnload(CreateBundleFromFile(LabeledString(std::string_view(BundlePath()))));
}

void ReadStreamed(const uint8_t* data, size_t size, uint8_t cut, bool threaded) {
  const uint32_t checksum = cut & 0x80 ? 0x12345678u : 0u;
  StreamedArchiveReader* reader = threaded ? StreamedArchiveReader::Construct(nullptr, 0, checksum)
                                           : StreamedArchiveReader::ConstructWithoutThread(nullptr, 0, checksum);
  reader->Retain();
  // Piece sizes from a small generator seeded by the first byte: from
  // single bytes up to whole megabytes. This thread is the producer (a
  // download's transfer thread in the player) and polls between pieces, as
  // the main thread would between frames.
  const size_t largest = size_t{1} << (cut % 21);
  uint32_t state = 0x9E3779B9u ^ cut;
  size_t at = 0;
  while (at < size) {
    state = state * 1664525u + 1013904223u;
    const size_t piece = std::min(size - at, 1 + static_cast<size_t>(state >> 8) % largest);
    reader->AppendData(data + at, static_cast<uint32_t>(piece), at + piece == size);
    at += piece;
    if ((state & 0xF000) == 0) {
      reader->Poll();
      reader->GetProgress();
    }
  }
  if (size == 0) reader->AppendData(nullptr, 0, true);
  reader->WaitUntilConsumed();
  reader->IsReady();
  if (reader->HasHeader()) {
    for (int32_t level = -1; level <= static_cast<int32_t>(reader->GetHeader().levels.size()); ++level)
      reader->GetLevelProgress(level);
  }
  if (reader->GetStage() != nullptr) UseAndUnload(CreateBundleFromArchive(reader, "fuzz input"));
  reader->Release();
}

void ReadThroughRequest(const uint8_t* data, size_t size) {
  BundleFromMemoryRequest* request = BundleFromMemoryRequest::Create(data, static_cast<uint32_t>(size));
  request->GetProgress();
  UseAndUnload(ResolveBundleAsset(request->GetBundleId()));
  request->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size == 0) return 0;
  const uint8_t cut = data[0];
  ++data;
  --size;
  std::vector<InstanceId> before;
  FindObjectIdsOfClass(ObjectBase::kClassId, &before, false);
  auto* store = new PlayerObjectStoreManager(0, 2);
  ReadWhole(data, size);
  // The streamed reader runs its worker on its own thread for one input in
  // eight (each such input waits for a thread to be scheduled); the others
  // run the same passes on this thread. The request (whole, from memory, on
  // a thread) also takes one input in eight.
  static uint32_t serial = 0;
  ++serial;
  ReadStreamed(data, size, cut, serial % 8 == 0);
  if (serial % 8 == 4) ReadThroughRequest(data, size);
  // Everything a bundle loaded went with its unloading; whatever is left
  // (nothing, unless the unloading missed something) goes before the store.
  std::vector<InstanceId> after;
  FindObjectIdsOfClass(ObjectBase::kClassId, &after, false);
  const std::set<InstanceId> kept(before.begin(), before.end());
  for (InstanceId id : after)
    if (kept.count(id) == 0) DestroyObjectAndFree(FindObjectByIdLocked(id));
  delete store;
  return 0;
}
