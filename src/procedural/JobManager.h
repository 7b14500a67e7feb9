// SEAM (the generation job manager is built by its own issue): the calls the
// generated materials, textures and package assets make of the manager,
// each with the least body that keeps its answer for a material the manager
// never linked. Until the manager exists no material has an engine handle
// from it, so nothing is ever queued, busy or in one of its lists.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

class GeneratedMaterial;
class GeneratedTexture;
class GeneratorPackageAsset;
struct GeneratedInputValue;

class JobManager {
 public:
  // Every material of the asset leaves the manager's lists: there are none.
  static void RemovePackage(GeneratorPackageAsset* asset);
  // The texture's material leaves every generation list: there are none.
  static void RemoveMaterialOfTexture(GeneratedTexture* texture);
  // A change for a material without an engine handle is applied at once
  // (GeneratedMaterial::SetInputValue).
  static void QueueInputChange(GeneratedMaterial* material, std::string_view name, const GeneratedInputValue& value);
  // Nothing is linked or generated yet: no request is recorded.
  static void RequestGenerationAndTrim(GeneratedMaterial* material);
  // Never busy: nothing is pending, queued, current or finished.
  static bool IsMaterialBusy(const GeneratedMaterial* material);
  // Nothing is queued.
  static void CancelQueued();
  // The processing mode is stored (1 at start) and has no worker to steer.
  static int32_t GetProcessingMode();
  static void SetProcessingMode(int32_t mode);
};

}  // namespace orrery
