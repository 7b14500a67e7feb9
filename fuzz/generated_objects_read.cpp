// Feeds arbitrary bytes to the readers of the generated-material classes:
// the first byte's low two bits pick the archive kind (see
// StoredBytesFuzzReading.h) and its next bits the class (184 the package
// asset, 185 the generated material, 186 the generated texture); the rest is
// the object's stored bytes. A read object runs its after-load steps on the
// null device (a texture uploads its stored pixels or its placeholder, a
// material reports inputs shown as images that are not image inputs), its
// inputs are read and set through the script-facing calls, a texture takes a
// generated image, and the object is written again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/generator/GeneratorEngine.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layouts[3] = {
      fuzz::StartStoredClassTarget<GeneratorPackageAsset>(kFlags),
      fuzz::BuildStoredLayout<GeneratedMaterial>(kFlags),
      fuzz::BuildStoredLayout<GeneratedTexture>(kFlags),
  };
  static const bool device = (SetRenderDevice(new NullRenderDevice), true);
  (void)device;
  if (size < 2 || size > kMaxInput) return 0;
  switch ((data[0] >> 2) % 3) {
    case 0:
      fuzz::ReadExerciseAndWrite<GeneratorPackageAsset>(data, size, kMaxInput, *layouts[0], 1, kFlags,
                                                        ExercisePackage);
      break;
    case 1:
      fuzz::ReadExerciseAndWrite<GeneratedMaterial>(data, size, kMaxInput, *layouts[1], 2, kFlags, ExerciseMaterial);
      break;
    default:
      fuzz::ReadExerciseAndWrite<GeneratedTexture>(data, size, kMaxInput, *layouts[2], 1, kFlags, ExerciseTexture);
      break;
  }
  return 0;
}
