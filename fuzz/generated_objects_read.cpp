// Feeds arbitrary bytes to the readers of the generated-material classes:
// the first byte's low two bits pick the archive kind (see
// StoredBytesFuzzReading.h) and its next bits the class (184 the package
// asset, 185 the generated material, 186 the generated texture); the rest is
// the object's stored bytes. A read object runs its after-load steps on the
// null device (a texture uploads its stored pixels or its placeholder, a
// material reports inputs shown as images that are not image inputs), its
// inputs are read and set through the script-facing calls, a texture takes a
// generated image, and the object is written again.
//
// Class value 3 links a material with a package of its own and generates it
// through the job manager's functions on the calling thread: the bytes after
// the first two are a 16-bit little-endian length L, L bytes of a package
// image and then the material's stored bytes. The material gets one
// generated texture per output its inputs name (at most three; output 100
// when they name none), is registered for linking, and the worker's turns
// (a link batch of that material alone, then its generation pass) run here,
// with the stand-in generator under a small size cap; a changed input and
// one more pass follow, and the finished images are uploaded to the null
// device by a Collect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "core/time/RealtimeClock.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"
#include "procedural/generator/GeneratorEngine.h"
#include "procedural/generator/StandInGenerator.h"
#include "render/device/RenderDeviceFrontEnd.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;
constexpr size_t kMaxInput = 1u << 20;

void ExercisePackage(GeneratorPackageAsset& asset) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  asset.GetData(data, size);
  volatile uint8_t sink = 0;
  if (size != 0) sink = sink + data[0] + data[size - 1];
  (void)sink;
}

void ExerciseMaterial(GeneratedMaterial& material) {
  material.AfterLoad(2);
  std::vector<std::string> names;
  {
    PlatformMutexLock hold(GeneratedInputLock());
    for (const GeneratedMaterialInput& input : material.Inputs()) {
      if (names.size() < 16) names.emplace_back(input.name.View());
    }
  }
  material.ImageSlots().resize(2);
  const float value[4] = {12.7f, -3.2f, 3e9f, -1e30f};
  for (const std::string& name : names) {
    float out[4];
    material.GetVector(name, out);
    (void)material.GetBool(name);
    (void)material.GetChoiceIndex(name);
    material.SetVector(name, value);
    material.SetChoiceIndex(name, 1);
    material.SetTexture(name, nullptr);
    material.SetInputCached(name, true);
  }
  material.ClearInputCaching();
  material.ReleaseEngineHandle();
}

void ExerciseTexture(GeneratedTexture& texture) {
  texture.AfterLoad(2);
  static std::vector<uint8_t> pixels(4 * 8 * 8 * 2, 0x40);
  generator::EngineOutputImage image{};
  image.pixels = pixels.data();
  image.width = 8;
  image.height = 4;
  image.mipCount = 0;
  texture.UploadResult(image);
  texture.UploadResult(image);
  texture.ForgetUpload();
}

// A clock that moves a second at every reading: each Collect passes the
// link timer's threshold.
double seconds = 1000.0;
const RealtimeClock kSteppingClock{[](void*) { return seconds += 1.0; }, [](double, void*) {}, nullptr};

void LinkAndGenerate(const uint8_t* data, size_t size, const FieldLayoutNode& layout) {
  if (size < 4) return;
  const size_t length = std::min<size_t>(size_t{data[2]} | size_t{data[3]} << 8, size - 4);
  std::vector<uint8_t> stored = {data[0], data[1]};
  stored.insert(stored.end(), data + 4 + length, data + size);

  JobManager::CreateSingletonWithoutWorker();
  if (JobManager::EngineContext() != nullptr) generator::StandInSetSizeCaps(JobManager::EngineContext(), 7, 1u << 16);
  auto* package = ProduceObjectOfClass<GeneratorPackageAsset>();
  package->Reset();
  for (size_t i = 0; i < length; ++i) package->MutablePackageData().PushBack(data[4 + i]);
  auto* material = ProduceObjectOfClass<GeneratedMaterial>();
  std::vector<GeneratedTexture*> textures;
  if (fuzz::ReadStoredBytesEveryWay(*material, stored.data(), stored.size(), kMaxInput, layout, 2, kFlags)) {
    std::set<uint32_t> outputs;
    std::string first;
    {
      PlatformMutexLock hold(GeneratedInputLock());
      for (const GeneratedMaterialInput& input : material->Inputs()) {
        if (first.empty()) first.assign(input.name.View());
        for (uint32_t uid : input.affectedOutputs) {
          if (outputs.size() < 3) outputs.insert(uid);
        }
      }
    }
    if (outputs.empty()) outputs.insert(100);
    material->TextureRefs().clear();
    for (uint32_t uid : outputs) {
      auto* texture = ProduceObjectOfClass<GeneratedTexture>();
      texture->Reset();
      texture->SetOutputUid(uint64_t{uid} << 32 | uid);
      // The first texture ARGB, the others DXT5; their usage from the
      // second byte.
      texture->SetFormatChoice(textures.empty() ? 1 : 0);
      texture->SetUsage(static_cast<int32_t>(data[1] & 7));
      texture->RefreshFormat();
      textures.push_back(texture);
      material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    }
    material->PackageRef().instanceId = package->GetInstanceId();
    material->SetLoadBehaviour(1);
    material->ResolveTextures(false);
    if (!material->IsFailed()) {
      JobManager::RegisterForLinking(material);
      JobManager::Collect(false);
      JobManager::WorkerTurn();
      JobManager::WorkerTurn();
      if (!first.empty()) {
        const float value[4] = {0.75f, -2.0f, 1e20f, 0.5f};
        material->SetVector(first, value);
        material->SetChoiceIndex(first, 0);
      }
      material->RebuildTextures();
      JobManager::WorkerTurn();
      JobManager::Collect(false);
    }
    ArchiveByteArray written(kLabelTempScratch);
    WriteObjectToMemory(*material, written, kFlags);
  }
  DestroyObjectAndFree(material);
  for (GeneratedTexture* texture : textures) DestroyObjectAndFree(texture);
  DestroyObjectAndFree(package);
  JobManager::DestroySingleton();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layouts[3] = {
      fuzz::StartStoredClassTarget<GeneratorPackageAsset>(kFlags),
      fuzz::BuildStoredLayout<GeneratedMaterial>(kFlags),
      fuzz::BuildStoredLayout<GeneratedTexture>(kFlags),
  };
  static const bool device = (SetRenderDevice(new NullRenderDevice), SetRealtimeClock(&kSteppingClock), true);
  (void)device;
  if (size < 2 || size > kMaxInput) return 0;
  switch ((data[0] >> 2) % 4) {
    case 0:
      fuzz::ReadExerciseAndWrite<GeneratorPackageAsset>(data, size, kMaxInput, *layouts[0], 1, kFlags,
                                                        ExercisePackage);
      break;
    case 1:
      fuzz::ReadExerciseAndWrite<GeneratedMaterial>(data, size, kMaxInput, *layouts[1], 2, kFlags, ExerciseMaterial);
      break;
    case 2:
      fuzz::ReadExerciseAndWrite<GeneratedTexture>(data, size, kMaxInput, *layouts[2], 1, kFlags, ExerciseTexture);
      break;
    default:
      LinkAndGenerate(data, size, *layouts[1]);
      break;
  }
  return 0;
}
